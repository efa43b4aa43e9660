#include "chain/proposal.hpp"

#include <gsl/gsl_randist.h>

#include <cmath>

#include "common/fit_error.hpp"

namespace {

constexpr ChainPoint LOWER = {0.0, 0.0, 0.0, 0.0};
constexpr ChainPoint UPPER = {HUGE_VAL, HUGE_VAL, HUGE_VAL, 1.0};

}  // namespace

bool within_bounds(const ChainPoint &p) {
  for (int k = 0; k < NPARAMS; ++k)
    if (!(p[k] >= LOWER[k] && p[k] <= UPPER[k])) return false;
  return true;
}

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
  GaussianProposal read;
  if (!get_matrix(record, prefix + "_covariance", read.covariance_) ||
      !get_matrix(record, prefix + "_factor", read.factor_))
    return false;
  read.widths_ = widths;
  read.joint_ = joint ? 1 : 0;
  *this = read;
  return true;
}
