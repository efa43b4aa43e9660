#include "numerics/prior.hpp"

#include <cmath>

namespace {

bool within_box(int k, double x) { return x >= 0.0 && (k != P_UNDERREP || x <= 1.0); }

}  // namespace

double log_prior_density(const ParameterPrior &prior, int k, double x) {
  if (!within_box(k, x)) return -HUGE_VAL;
  switch (prior.family) {
    case PriorFamily::FLAT:
      return 0.0;
    default:
      break;
  }
  return -HUGE_VAL;
}

double log_prior(const Priors &priors, const std::array<bool, NPARAMS> &moves, const ChainPoint &x) {
  double sum = 0.0;
  for (int k = 0; k < NPARAMS; ++k)
    if (moves[k]) sum += log_prior_density(priors[k], k, x[k]);
  return sum;
}
