#include "model/distribution_likelihood.hpp"

#include <gsl/gsl_sf_gamma.h>

#include <cmath>
#include <limits>

#include "numerics/log_gamma_ratio.hpp"

namespace {

// From this concentration on, the log Pochhammer symbols of the
// Dirichlet-multinomial are taken beside the logs of their arguments, which
// they nearly cancel: GSL's lose hundreds of log units near 1e16, where the
// probability should be the multinomial's. Below it they are exact to about
// 1e-12 and kept as they are, so that the likelihoods there keep their bits.
constexpr double LARGE_CONCENTRATION = 1e6;

}  // namespace

double distribution_log_probability(const int *counts, const double *share, int m,
                                    double concentration) {
  constexpr double NONE = -std::numeric_limits<double>::infinity();
  if (std::isnan(concentration)) return NONE;
  const bool dirichlet = concentration > 0.0 && std::isfinite(concentration);
  double total_share = 0.0;
  double n = 0.0;
  for (int b = 0; b < m; ++b) {
    if (!(share[b] >= 0.0) || !std::isfinite(share[b])) return NONE;
    total_share += share[b];
    n += counts[b];
  }
  if (!(total_share > 0.0)) return NONE;
  // The multinomial coefficient n! / prod k_b!.
  double log_p = std::lgamma(n + 1.0);
  // With c = concentration and a_b = c p_b, log (a_b)_k - k log a_b summed
  // over the bands less log (c)_n - n log c: the multinomial's k log p_b and
  // what the Dirichlet adds to it, apart.
  const bool large = dirichlet && concentration >= LARGE_CONCENTRATION;
  // Ratios of gamma functions as GSL's log Pochhammer symbols, which keep
  // their precision where the gamma functions themselves are huge.
  if (large)
    log_p -= log_gamma_ratio_over_power(concentration, n);
  else if (dirichlet)
    log_p -= gsl_sf_lnpoch(concentration, n);
  for (int b = 0; b < m; ++b) {
    const double k = counts[b];
    log_p -= std::lgamma(k + 1.0);
    if (k == 0.0) continue;  // a band without counts adds nothing, whatever its share
    const double p = share[b] / total_share;
    if (p == 0.0) return NONE;
    if (large) {
      log_p += k * std::log(p) + log_gamma_ratio_over_power(concentration * p, k);
    } else if (dirichlet) {
      const double a = concentration * p;
      log_p += gsl_sf_lnpoch(a, k);
    } else {
      log_p += k * std::log(p);
    }
  }
  return log_p;
}

long double distribution_likelihood(DistributionLikelihood kind, const int data[][NAGES_FIT][2],
                                    const int *nbands, int nyears_fit, double concentration,
                                    const double *const *p_model) {
  return expl(
      distribution_log_likelihood(kind, data, nbands, nyears_fit, concentration, p_model));
}

double distribution_year_log_probability(DistributionLikelihood kind,
                                         const int data[][NAGES_FIT][2], const int *nbands, int f,
                                         double concentration, const double *const *p_model) {
  const double c = kind == DistributionLikelihood::DIRICHLET_MULTINOMIAL ? concentration : 0.0;
  int counts[NAGES_FIT];
  for (int b = 0; b < nbands[f]; ++b) counts[b] = data[f][b][0];
  return distribution_log_probability(counts, p_model[f], nbands[f], c);
}

long double distribution_log_likelihood(DistributionLikelihood kind,
                                        const int data[][NAGES_FIT][2], const int *nbands,
                                        int nyears_fit, double concentration,
                                        const double *const *p_model) {
  long double log_l = 0.0L;
  for (int f = 0; f < nyears_fit; ++f)
    log_l += distribution_year_log_probability(kind, data, nbands, f, concentration, p_model);
  return log_l;
}
