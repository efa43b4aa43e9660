#include "chain/likelihood.hpp"

#include <gsl/gsl_randist.h>

#include <cmath>

#include "chain/distribution_likelihood.hpp"
#include "common/calendar.hpp"

double negative_binomial_term(unsigned int k, double p, double n) {
  if (!(n > 0.0) || !std::isfinite(n)) return 0.0;
  if (!(p >= 0.0 && p <= 1.0)) return 0.0;
  // GSL evaluates 0 * log(0) here and returns NaN; the probability is 1.
  if (k == 0 && p == 1.0) return 1.0;
  return gsl_ran_negative_binomial_pdf(k, p, n);
}

long double run_likelihood(const Predictions &predictions, const ChainPoint &parameters) {
  // The likelihoods' signatures take the rows as a table they could write;
  // they only read them.
  double **rows = const_cast<Predictions &>(predictions).rows();
  const double size = parameters[P_OVERDISP];  // or concentration
  if (FIT_INC == 0 && DISTRIBUTION_LIKELIHOOD != DistributionLikelihood::NONE)
    return distribution_likelihood(DISTRIBUTION_LIKELIHOOD, DATA_INC, NBANDS_DATA_INC,
                                   predictions.years(), size, rows);
  return compute_likelihood_neg_binomial_ONE_SHOT(DATA_INC, size, rows);
}

long double compute_likelihood_neg_binomial_ONE_SHOT(const int inc_data[][NAGES_FIT][2], double n,
                                                     double **p_model) {
  long double l_nb = 1.0L;
  for (int f = 0; f < CALENDAR.nyears_fit(); ++f)
    for (int b = 0; b < NAGES_FIT; ++b) {
      const auto k = static_cast<unsigned int>(inc_data[f][b][0]);
      l_nb = l_nb * static_cast<long double>(negative_binomial_term(k, p_model[f][b], n));
    }
  return l_nb;
}
