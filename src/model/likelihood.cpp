#include "model/likelihood.hpp"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_sf_gamma.h>

#include <cmath>

#include "model/distribution_likelihood.hpp"
#include "numerics/negative_binomial.hpp"

namespace {

// The sum in extended precision, year-major and band-minor, of the log
// terms log_term(k, prediction) of the observed counts k of every cell.
template <typename LogTerm>
long double sum_of_log_terms(const int inc_data[][NAGES_FIT][2], const double *const *predictions,
                             int nyears_fit, LogTerm log_term) {
  long double log_l = 0.0L;
  for (int f = 0; f < nyears_fit; ++f)
    for (int b = 0; b < NAGES_FIT; ++b)
      log_l += log_term(static_cast<unsigned int>(inc_data[f][b][0]), predictions[f][b]);
  return log_l;
}

}  // namespace

double negative_binomial_term(unsigned int k, double p, double n) {
  if (!(n > 0.0) || !std::isfinite(n)) return 0.0;
  if (!(p >= 0.0 && p <= 1.0)) return 0.0;
  // GSL evaluates 0 * log(0) here and returns NaN; the probability is 1.
  if (k == 0 && p == 1.0) return 1.0;
  return gsl_ran_negative_binomial_pdf(k, p, n);
}

double negative_binomial_log_term(unsigned int k, double p, double n) {
  constexpr double NONE = -HUGE_VAL;
  if (!(n > 0.0) || !std::isfinite(n)) return NONE;
  if (!(p >= 0.0 && p <= 1.0)) return NONE;
  if (k == 0) return n * std::log(p);  // 0 where p = 1
  if (p == 1.0) return NONE;
  const double kk = static_cast<double>(k);
  // log C(k + n - 1, k) = log[(n)_k / k!], then n log p + k log(1 - p).
  return gsl_sf_lnpoch(n, kk) - std::lgamma(kk + 1.0) + n * std::log(p) + kk * std::log1p(-p);
}

long double run_likelihood(const Predictions &predictions, const ChainPoint &parameters,
                           const CaseData &cases, const Observation &observation) {
  const double size = parameters[P_OVERDISP];  // or concentration
  if (observation.fit_inc == 0 && observation.distribution != DistributionLikelihood::NONE)
    return distribution_likelihood(observation.distribution, cases.counts, cases.nbands,
                                   predictions.years(), size, predictions.rows());
  return compute_likelihood_neg_binomial_ONE_SHOT(cases.counts, size, predictions.rows(),
                                                  predictions.years());
}

long double run_log_likelihood(const Predictions &predictions, const ChainPoint &parameters,
                               const CaseData &cases, const Observation &observation) {
  const double size = parameters[P_OVERDISP];
  if (observation.fit_inc == 0 && observation.distribution != DistributionLikelihood::NONE)
    return distribution_log_likelihood(observation.distribution, cases.counts, cases.nbands,
                                       predictions.years(), size, predictions.rows());
  if (observation.fit_inc == 1 && observation.neg_bin == 1)
    return neg_binomial_log_likelihood_of_means(cases.counts, size, predictions.mean_rows(),
                                                predictions.years());
  return neg_binomial_log_likelihood(cases.counts, size, predictions.rows(), predictions.years());
}

long double neg_binomial_log_likelihood_of_means(const int inc_data[][NAGES_FIT][2], double n,
                                                 const double *const *means, int nyears_fit) {
  return sum_of_log_terms(inc_data, means, nyears_fit, [n](unsigned k, double mean) {
    return negative_binomial_log_pmf(k, mean, n);
  });
}

long double neg_binomial_log_likelihood(const int inc_data[][NAGES_FIT][2], double n,
                                        const double *const *p_model, int nyears_fit) {
  return sum_of_log_terms(inc_data, p_model, nyears_fit, [n](unsigned k, double p) {
    return negative_binomial_log_term(k, p, n);
  });
}

long double compute_likelihood_neg_binomial_ONE_SHOT(const int inc_data[][NAGES_FIT][2], double n,
                                                     const double *const *p_model,
                                                     int nyears_fit) {
  long double l_nb = 1.0L;
  for (int f = 0; f < nyears_fit; ++f)
    for (int b = 0; b < NAGES_FIT; ++b) {
      const auto k = static_cast<unsigned int>(inc_data[f][b][0]);
      l_nb = l_nb * static_cast<long double>(negative_binomial_term(k, p_model[f][b], n));
    }
  return l_nb;
}
