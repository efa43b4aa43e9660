/*
 * Scores a run's predictions against the case counts, either as a product of probabilities or as a
 * sum of log terms. Both forms first ask scores_distribution whether the counts are scored a year
 * at a time or band by band. The log side goes through one visitor that hands out the terms in a
 * fixed order; one caller adds them and another stores them, so the total and the stored terms
 * come from the same values.
 */
#include "model/likelihood.hpp"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_sf_gamma.h>

#include <cmath>

#include "model/distribution_likelihood.hpp"
#include "numerics/negative_binomial.hpp"

namespace {

// Hands visit(f, b, term) the log terms log_term(k, prediction) of the
// observed counts k of every cell, year-major and band-minor: the order in
// which the log likelihood adds them.
template <typename LogTerm, typename Visit>
void visit_cell_terms(const int inc_data[][NAGES_FIT][2], const double *const *predictions,
                      int nyears_fit, LogTerm log_term, Visit visit) {
  // Every band of each year is visited, whatever nbands says, so each prediction row needs
  // NAGES_FIT entries. Counts must not be negative: the cast would turn -1 into the largest
  // unsigned value.
  for (int f = 0; f < nyears_fit; ++f)
    for (int b = 0; b < NAGES_FIT; ++b)
      visit(f, b, log_term(static_cast<unsigned int>(inc_data[f][b][0]), predictions[f][b]));
}

// Their sum in extended precision, in that order.
template <typename LogTerm>
long double sum_of_log_terms(const int inc_data[][NAGES_FIT][2], const double *const *predictions,
                             int nyears_fit, LogTerm log_term) {
  long double log_l = 0.0L;
  visit_cell_terms(inc_data, predictions, nyears_fit, log_term,
                   [&log_l](int, int, double term) { log_l += term; });
  return log_l;
}

// Any other fit_inc is scored by negative binomials even when a distribution is set.
// run_log_likelihood_terms sizes its rows by this same test, so it must agree with the branch
// visit_run_log_terms takes.
bool scores_distribution(const Observation &observation) {
  return observation.fit_inc == 0 && observation.distribution != DistributionLikelihood::NONE;
}

// Hands visit(f, b, term) every term of a run's log likelihood in the order
// run_log_likelihood adds them: a cell's for the negative binomials, a
// year's (b = 0) for the distribution likelihood.
template <typename Visit>
void visit_run_log_terms(const Predictions &predictions, const ChainPoint &parameters,
                         const CaseData &cases, const Observation &observation, Visit visit) {
  const double size = parameters[P_OVERDISP];
  const int years = predictions.years();
  if (scores_distribution(observation)) {
    for (int f = 0; f < years; ++f)
      visit(f, 0, distribution_year_log_probability(observation.distribution, cases.counts,
                                                    cases.nbands, f, size, predictions.rows()));
    return;
  }
  // The means are read for this pair of settings alone; every other negative binomial run,
  // including fit_inc 0 with distribution NONE, reads the probabilities below.
  if (observation.fit_inc == 1 && observation.neg_bin == 1) {
    visit_cell_terms(cases.counts, predictions.mean_rows(), years,
                     [size](unsigned k, double mean) { return negative_binomial_log_pmf(k, mean, size); },
                     visit);
    return;
  }
  visit_cell_terms(cases.counts, predictions.rows(), years,
                   [size](unsigned k, double p) { return negative_binomial_log_term(k, p, size); },
                   visit);
}

}  // namespace

double negative_binomial_term(unsigned int k, double p, double n) {
  // The negated comparison also turns away NaN, for which n > 0.0 is false.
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
  // Returning here also keeps k = 0 with p = 1 from reaching 0 * log1p(-1), which is NaN. With p =
  // 0 the result is -inf.
  if (k == 0) return n * std::log(p);  // 0 where p = 1
  if (p == 1.0) return NONE;
  // For k = 3, p = 0.5, n = 2: (2)_3 = 2 * 3 * 4 = 24, over 3! gives 4, and 4 * 0.25 * 0.125 =
  // 0.125, so the result is log 0.125, about -2.079.
  const double kk = static_cast<double>(k);
  // log C(k + n - 1, k) = log[(n)_k / k!], then n log p + k log(1 - p).
  return gsl_sf_lnpoch(n, kk) - std::lgamma(kk + 1.0) + n * std::log(p) + kk * std::log1p(-p);
}

long double run_likelihood(const Predictions &predictions, const ChainPoint &parameters,
                           const CaseData &cases, const Observation &observation) {
  const double size = parameters[P_OVERDISP];  // or concentration
  if (scores_distribution(observation))
    return distribution_likelihood(observation.distribution, cases.counts, cases.nbands,
                                   predictions.years(), size, predictions.rows());
  // Reads the probabilities even where run_log_likelihood reads the means, so the log of this
  // value need not match that sum bit for bit.
  return compute_likelihood_neg_binomial_ONE_SHOT(cases.counts, size, predictions.rows(),
                                                  predictions.years());
}

long double run_log_likelihood(const Predictions &predictions, const ChainPoint &parameters,
                               const CaseData &cases, const Observation &observation) {
  long double log_l = 0.0L;
  visit_run_log_terms(predictions, parameters, cases, observation,
                      [&log_l](int, int, double term) { log_l += term; });
  return log_l;
}

void run_log_likelihood_terms(const Predictions &predictions, const ChainPoint &parameters,
                              const CaseData &cases, const Observation &observation,
                              LogLikelihoodTerms &terms) {
  terms.years = predictions.years();
  terms.per_year = scores_distribution(observation) ? 1 : NAGES_FIT;
  // Replaces whatever an earlier call left, so one terms object can serve several runs.
  terms.values.assign(static_cast<size_t>(terms.years) * static_cast<size_t>(terms.per_year), 0.0);
  visit_run_log_terms(predictions, parameters, cases, observation,
                      [&terms](int f, int b, double term) {
                        // With 4 terms a year, year 2 and band 1 would land at 2 * 4 + 1 = 9; with
                        // one term a year the index is f itself.
                        terms.values[static_cast<size_t>(f * terms.per_year + b)] = term;
                      });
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
  // Starting at 1 means that no fitted years give 1. One zero factor, or an underflow, holds the
  // product at 0 from there on, where the log sum can still be finite.
  long double l_nb = 1.0L;
  for (int f = 0; f < nyears_fit; ++f)
    for (int b = 0; b < NAGES_FIT; ++b) {
      const auto k = static_cast<unsigned int>(inc_data[f][b][0]);
      l_nb = l_nb * static_cast<long double>(negative_binomial_term(k, p_model[f][b], n));
    }
  return l_nb;
}
