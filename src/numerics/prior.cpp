/*
 * Evaluates the log prior density of a parameter and describes the families a parameter file can
 * name. A density is computed in stages: the parameter's box is checked first, then the flat and
 * infinite cases, and what remains goes to the formula of the family. The density helpers rely on
 * that order, since they do not test for negative or infinite x themselves.
 */
#include "numerics/prior.hpp"

#include <gsl/gsl_sf_gamma.h>

#include <charconv>
#include <cmath>

namespace {

// A NaN fails the first comparison, so it counts as outside the box for any parameter.
bool within_box(int k, double x) { return x >= 0.0 && (k != P_UNDERREP || x <= 1.0); }

double upper_bound(int k) { return k == P_UNDERREP ? 1.0 : HUGE_VAL; }

const PriorFamilyInfo FAMILIES[] = {
    {PriorFamily::NORMAL, "normal", {"MEAN", "SD"}, {false, true}},
    {PriorFamily::LOGNORMAL, "lognormal", {"MEANLOG", "SDLOG"}, {false, true}},
    {PriorFamily::GAMMA, "gamma", {"SHAPE", "RATE"}, {true, true}},
    {PriorFamily::BETA, "beta", {"SHAPE1", "SHAPE2"}, {true, true}},
    {PriorFamily::UNIFORM, "uniform", {"MIN", "MAX"}, {false, false}},
};

// log(sqrt(2 pi)), as R's M_LN_SQRT_2PI.
constexpr double LOG_SQRT_2PI = 0.918938533204672741780329736406;

double log_normal_density(double z, double sd) { return -(LOG_SQRT_2PI + 0.5 * z * z + std::log(sd)); }

// At an end of the support of x^(a - 1): +inf below a = 1, log(factor) at
// a = 1, -inf above.
double at_support_end(double a, double log_factor) {
  if (a < 1.0) return HUGE_VAL;
  if (a == 1.0) return log_factor;
  return -HUGE_VAL;
}

double log_gamma_density(double x, double shape, double rate) {
  if (x == 0.0) return at_support_end(shape, std::log(rate));
  return shape * std::log(rate) + (shape - 1.0) * std::log(x) - rate * x - gsl_sf_lngamma(shape);
}

double log_beta_density(double x, double a, double b) {
  // Parameters other than UNDERREP have no upper end to their box, so x above 1 can arrive here,
  // where log1p(-x) would be a NaN.
  if (x > 1.0) return -HUGE_VAL;
  // At 0 the density is b (1 - x)^(b - 1) x^(a - 1) / ..., b alone when a = 1.
  if (x == 0.0) return at_support_end(a, std::log(b));
  // The two shapes swap roles at 1. With a = 2 and b = 1 the density is 2x, which is 2 there, so
  // the result is log 2.
  if (x == 1.0) return at_support_end(b, std::log(a));
  return (a - 1.0) * std::log(x) + (b - 1.0) * std::log1p(-x) - gsl_sf_lnbeta(a, b);
}

// The fewest digits that read back to `x`.
std::string shortest(double x) {
  // The shortest form of a double takes at most 24 characters, so the conversion cannot run out of
  // room.
  char text[40];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text, x);
  return std::string(text, end.ptr);
}

}  // namespace

std::span<const PriorFamilyInfo> prior_families() { return FAMILIES; }

const PriorFamilyInfo *prior_family_info(PriorFamily family) {
  for (const PriorFamilyInfo &f : FAMILIES)
    if (f.family == family) return &f;
  return nullptr;
}

double log_prior_density(const ParameterPrior &prior, int k, double x) {
  if (!within_box(k, x)) return -HUGE_VAL;
  // Comes before the test for infinity, so a flat prior gives 0 even at an infinite value of a
  // parameter without an upper bound.
  if (prior.family == PriorFamily::FLAT) return 0.0;
  // Every family's density is 0 at infinity.
  if (std::isinf(x)) return -HUGE_VAL;
  const double p1 = prior.p1, p2 = prior.p2;
  switch (prior.family) {
    case PriorFamily::UNIFORM:
      // The width is that of the whole range, not of the part inside the box: MIN -1 and MAX 1
      // give -log 2 at x = 0.5.
      return x >= p1 && x <= p2 ? -std::log(p2 - p1) : -HUGE_VAL;
    case PriorFamily::NORMAL:
      return log_normal_density((x - p1) / p2, p2);
    case PriorFamily::LOGNORMAL:
      if (x == 0.0) return -HUGE_VAL;
      // The last term is the 1 / x that turns a normal density of log(x) into a density of x.
      return log_normal_density((std::log(x) - p1) / p2, p2) - std::log(x);
    case PriorFamily::GAMMA:
      return log_gamma_density(x, p1, p2);
    case PriorFamily::BETA:
      return log_beta_density(x, p1, p2);
    case PriorFamily::FLAT:
      break;
  }
  return 0.0;
}

double log_prior(const Priors &priors, const std::array<bool, NPARAMS> &moves, const ChainPoint &x) {
  double sum = 0.0;
  for (int k = 0; k < NPARAMS; ++k)
    if (moves[k]) sum += log_prior_density(priors[k], k, x[k]);
  return sum;
}

bool sets_a_prior(const Priors &priors) {
  for (const ParameterPrior &p : priors)
    if (p.family != PriorFamily::FLAT) return true;
  return false;
}

bool prior_has_mass(const ParameterPrior &prior, int k) {
  if (prior.family != PriorFamily::UNIFORM) return true;
  // Strict, so a single shared point is no mass: a range of -1 to 0 gives 0 < 0. For UNDERREP, 0.5
  // to 2 is cut to 0.5 to 1 and passes.
  return std::fmax(prior.p1, 0.0) < std::fmin(prior.p2, upper_bound(k));
}

std::string prior_value_text(const ParameterPrior &prior) {
  const PriorFamilyInfo *info = prior_family_info(prior.family);
  if (info == nullptr) return "flat";
  return std::string(info->name) + "\t" + shortest(prior.p1) + "\t" + shortest(prior.p2);
}
