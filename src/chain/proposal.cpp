/*
 * Draws a chain's candidates in two ways and saves or restores what they need. GaussianProposal
 * steps from the current point, either parameter by parameter with its widths or jointly through
 * factor_ once a covariance has been factored; joint_ picks between them. TProposal draws the
 * moving parameters around a fixed location, and its log_density() scores a point with the same
 * factor and the constant prepared in the constructor. Both restore into a temporary first, so
 * that a failed restore changes nothing.
 */
#include "chain/proposal.hpp"

#include <gsl/gsl_randist.h>

#include <cmath>
#include <numbers>

#include "common/fit_error.hpp"

namespace {

constexpr ChainPoint LOWER = {0.0, 0.0, 0.0, 0.0};
constexpr ChainPoint UPPER = {HUGE_VAL, HUGE_VAL, HUGE_VAL, 1.0};

}  // namespace

bool within_bounds(const ChainPoint &p) {
  // The negated test makes a NaN, which fails both comparisons, count as outside.
  for (int k = 0; k < NPARAMS; ++k)
    if (!(p[k] >= LOWER[k] && p[k] <= UPPER[k])) return false;
  return true;
}

// The current value must lie within the bounds when sd is 0, as the loop would otherwise repeat
// the same value without end. Even then a variate is consumed, so a held parameter still advances
// the generator.
double propose_within_bounds(double current, double sd, int k, gsl_rng *rng) {
  double candidate = -1.0;
  do {
    const double step = gsl_ran_gaussian(rng, 1.0) * sd;
    candidate = step + current;
  } while (candidate < LOWER[k] || candidate > UPPER[k]);
  return candidate;
}

GaussianProposal::GaussianProposal(const ChainPoint &widths) : widths_(widths) {
  for (int k = 0; k < NPARAMS; ++k) covariance_[k][k] = widths_[k] * widths_[k];
}

GaussianProposal::GaussianProposal(const ChainPoint &widths, const ChainMatrix &covariance)
    : widths_(widths), joint_(1), covariance_(covariance) {
  if (!cholesky_factor(covariance_, factor_))
    throw FitError("sampler: the start covariance is not positive definite\n");
}

ChainPoint GaussianProposal::draw(const ChainPoint &current, bool redraw, gsl_rng *rng) const {
  if (joint_ != 0) {
    ChainPoint candidate = draw_joint(current, rng);
    if (redraw)
      while (!within_bounds(candidate)) candidate = draw_joint(current, rng);
    return candidate;
  }
  ChainPoint candidate;
  // Every parameter is settled before the next one is drawn.
  for (int k = 0; k < NPARAMS; ++k) {
    if (!redraw)
      candidate[k] = gsl_ran_gaussian(rng, 1.0) * widths_[k] + current[k];
    else
      candidate[k] = propose_within_bounds(current[k], widths_[k], k, rng);
  }
  return candidate;
}

ChainPoint GaussianProposal::draw_joint(const ChainPoint &current, gsl_rng *rng) const {
  double mean[NPARAMS], lower[NPARAMS * NPARAMS];
  ChainPoint candidate;
  for (int i = 0; i < NPARAMS; ++i) {
    // GSL wants the factor as one flat row-major block, so element (i, j) goes to i * NPARAMS + j.
    // The result view writes straight into candidate.
    mean[i] = current[i];
    for (int j = 0; j < NPARAMS; ++j) lower[i * NPARAMS + j] = factor_[i][j];
  }
  gsl_vector_const_view mu = gsl_vector_const_view_array(mean, NPARAMS);
  gsl_matrix_const_view l = gsl_matrix_const_view_array(lower, NPARAMS, NPARAMS);
  gsl_vector_view result = gsl_vector_view_array(candidate.data(), NPARAMS);
  gsl_ran_multivariate_gaussian(rng, &mu.vector, &l.matrix, &result.vector);
  return candidate;
}

bool GaussianProposal::adopt(const ChainMatrix &covariance) {
  // Factoring into a local keeps covariance_, factor_ and joint_ in step with each other when the
  // factorisation fails.
  ChainMatrix factor;
  if (!cholesky_factor(covariance, factor)) return false;
  covariance_ = covariance;
  factor_ = factor;
  joint_ = 1;
  return true;
}

void GaussianProposal::save_covariance(StateRecord &record, const std::string &prefix) const {
  put_matrix(record, prefix + "_covariance", covariance_);
  put_matrix(record, prefix + "_factor", factor_);
}

bool GaussianProposal::restore(const StateRecord &record, const std::string &prefix,
                               const ChainPoint &widths, bool joint) {
  // The factor is read back rather than computed again, and the caller supplies the widths and the
  // kind of step, which save_covariance() does not write.
  GaussianProposal read;
  if (!get_matrix(record, prefix + "_covariance", read.covariance_) ||
      !get_matrix(record, prefix + "_factor", read.factor_))
    return false;
  read.widths_ = widths;
  read.joint_ = joint ? 1 : 0;
  *this = read;
  return true;
}

TProposal::TProposal(const TDistribution &t) : t_(t) {
  if (!(std::isfinite(t_.df) && t_.df > 0.0))
    throw FitError("sampler: the t proposal's degrees of freedom are not a number above 0\n");
  for (double y : t_.location)
    if (!std::isfinite(y)) throw FitError("sampler: the t proposal's location is not finite\n");
  if (!cholesky_factor(t_.scale, factor_))
    throw FitError("sampler: the t proposal's scale matrix is not positive definite\n");
  long double log_det_factor = 0.0L;
  // Held parameters are left out of both the dimension and the determinant: their zero variance
  // would bring in the log of 0.
  for (int k = 0; k < NPARAMS; ++k)
    if (t_.scale[k][k] > 0.0) {
      ++moving_;
      log_det_factor += logl(static_cast<long double>(factor_[k][k]));
    }
  // With df = 1, one moving parameter and a factor of 1, the constant is 0 - log(pi) / 2 - log(pi)
  // / 2 = -log(pi), the Cauchy density's 1 / pi at its centre.
  const long double nu = t_.df, d = moving_;
  log_constant_ = lgammal((nu + d) / 2.0L) - lgammal(nu / 2.0L) -
                  d / 2.0L * logl(nu * std::numbers::pi_v<long double>) - log_det_factor;
}

ChainPoint TProposal::draw(const ChainPoint &current, gsl_rng *rng) const {
  double z[NPARAMS] = {};
  for (int k = 0; k < NPARAMS; ++k)
    if (t_.scale[k][k] > 0.0) z[k] = gsl_ran_gaussian(rng, 1.0);
  const double w = gsl_ran_chisq(rng, t_.df);
  // One s is shared by all the moving parameters, which makes the draw a joint t rather than
  // separate ones. With w = df / 4, s is 0.5 and the whole step doubles.
  const double s = std::sqrt(w / t_.df);
  ChainPoint y = current;
  for (int i = 0; i < NPARAMS; ++i) {
    if (t_.scale[i][i] == 0.0) continue;
    double lz = 0.0;
    for (int j = 0; j <= i; ++j) lz += factor_[i][j] * z[j];
    y[i] = t_.location[i] + lz / s;
  }
  return y;
}

long double TProposal::log_density(const ChainPoint &y) const {
  // q = |u|^2, L u = y - location, by forward substitution over the moving rows.
  long double u[NPARAMS] = {};
  long double q = 0.0L;
  for (int i = 0; i < NPARAMS; ++i) {
    if (t_.scale[i][i] == 0.0) continue;
    long double r = static_cast<long double>(y[i]) - t_.location[i];
    // For L with rows (2, 0) and (1, 1) and y - location = (2, 3), u is (1, 2) and q is 5. Held
    // rows leave their u at 0 and so add nothing here.
    for (int j = 0; j < i; ++j) r -= static_cast<long double>(factor_[i][j]) * u[j];
    u[i] = r / factor_[i][i];
    q += u[i] * u[i];
  }
  const long double nu = t_.df;
  return log_constant_ - (nu + moving_) / 2.0L * log1pl(q / nu);
}

void TProposal::save(StateRecord &record, const std::string &prefix) const {
  record.put_doubles(prefix + "_t_df", &t_.df, 1);
  record.put_doubles(prefix + "_t_location", t_.location.data(), NPARAMS);
  put_matrix(record, prefix + "_t_scale", t_.scale);
}

bool TProposal::restore(const StateRecord &record, const std::string &prefix) {
  TDistribution t;
  if (!record.get_doubles(prefix + "_t_df", &t.df, 1) ||
      !record.get_doubles(prefix + "_t_location", t.location.data(), NPARAMS) ||
      !get_matrix(record, prefix + "_t_scale", t.scale))
    return false;
  // The constructor derives the factor, the dimension and the constant again from the three saved
  // entries; its exception comes before the assignment, so the old proposal survives.
  try {
    *this = TProposal(t);
  } catch (const FitError &) {
    return false;
  }
  return true;
}
