#include "numerics/prior_region.hpp"

#include <gsl/gsl_cdf.h>

#include <cmath>

namespace {

// The quantile p of the prior of parameter k on the parameter's own scale.
double prior_quantile(const ParameterPrior &prior, int k, double p) {
  const double a = prior.p1, b = prior.p2;
  switch (prior.family) {
    case PriorFamily::UNIFORM: {
      // The density is the uniform's on its range within the box.
      const double low = std::fmax(a, 0.0), high = k == P_UNDERREP ? std::fmin(b, 1.0) : b;
      return low + p * (high - low);
    }
    case PriorFamily::NORMAL: {
      // Truncated to the box: the quantile of the mass that lies inside it.
      const double below = gsl_cdf_gaussian_P(-a, b);
      const double above = k == P_UNDERREP ? gsl_cdf_gaussian_Q(1.0 - a, b) : 0.0;
      return a + gsl_cdf_gaussian_Pinv(below + p * (1.0 - below - above), b);
    }
    case PriorFamily::LOGNORMAL:
      return gsl_cdf_lognormal_Pinv(p, a, b);
    case PriorFamily::GAMMA:
      return gsl_cdf_gamma_Pinv(p, a, 1.0 / b);
    case PriorFamily::BETA:
      return gsl_cdf_beta_Pinv(p, a, b);
    case PriorFamily::FLAT:
      break;
  }
  return p;  // a flat UNDERREP: the uniform on (0, 1)
}

double unconstrained(int k, double x) {
  return k == P_UNDERREP ? std::log(x / (1.0 - x)) : std::log(x);
}

}  // namespace

PriorRegion prior_region(const Priors &priors, const std::array<bool, NPARAMS> &moves,
                         const ChainPoint &start, double tail, double flat_width) {
  PriorRegion region{start, start};
  for (int k = 0; k < NPARAMS; ++k) {
    if (!moves[k]) continue;
    if (priors[k].family == PriorFamily::FLAT && k != P_UNDERREP) {
      region.lower[k] = start[k] - flat_width;
      region.upper[k] = start[k] + flat_width;
      continue;
    }
    region.lower[k] = unconstrained(k, prior_quantile(priors[k], k, tail));
    region.upper[k] = unconstrained(k, prior_quantile(priors[k], k, 1.0 - tail));
  }
  return region;
}
