// The likelihood of a run: how probable the case data are under its
// predictions.
#pragma once

#include <vector>

#include "common/global.hpp"
#include "common/model_inputs.hpp"
#include "model/predictions.hpp"
#include "numerics/parameters.hpp"

// The likelihood of the case data `cases` under the predictions of a run
// made for the point `parameters` (Model::likelihood calls it): the counts
// of every fitted year and band under negative binomials of size OVERDISP
// (below), or, for the age-distribution fit (-fitinc 0) with a
// distribution likelihood, each year's band counts under the distribution
// it names with concentration OVERDISP (distribution_likelihood.hpp).
long double run_likelihood(const Predictions &predictions, const ChainPoint &parameters,
                           const CaseData &cases, const Observation &observation);

// Probability of the observed counts inc_data[f][b][0] of the first
// nyears_fit fitted years and every band under negative binomials of size n
// and probabilities p_model[f][b], as a product in extended precision,
// year-major and band-minor.
long double compute_likelihood_neg_binomial_ONE_SHOT(const int inc_data[][NAGES_FIT][2], double n,
                                                     const double *const *p_model,
                                                     int nyears_fit);

// The log of that product as a sum in extended precision: finite wherever
// every term is positive, however small the product.
long double neg_binomial_log_likelihood(const int inc_data[][NAGES_FIT][2], double n,
                                        const double *const *p_model, int nyears_fit);

// The log of the same negative binomials taken from their means
// means[f][b] (negative_binomial_log_pmf): exact at every size, where p
// keeps no digit of a mean that is small beside n.
long double neg_binomial_log_likelihood_of_means(const int inc_data[][NAGES_FIT][2], double n,
                                                 const double *const *means, int nyears_fit);

// The log likelihood of the case data, as run_likelihood scores them, summed
// in logs: -inf only where a prediction makes the data impossible. The
// negative binomial form of the incidence fit reads the predictions' means.
long double run_log_likelihood(const Predictions &predictions, const ChainPoint &parameters,
                               const CaseData &cases, const Observation &observation);

// The terms run_log_likelihood adds, in its order: for the negative
// binomials one per fitted year and band (per_year = NAGES_FIT), for the
// distribution likelihood one per fitted year (per_year = 1); year f's
// terms are values[f * per_year ...]. Their sum in extended precision, in
// that order, is the log likelihood to the bit.
struct LogLikelihoodTerms {
  int years = 0;
  int per_year = 0;
  std::vector<double> values;
};
void run_log_likelihood_terms(const Predictions &predictions, const ChainPoint &parameters,
                              const CaseData &cases, const Observation &observation,
                              LogLikelihoodTerms &terms);

// One factor of that product. A size that is not a positive number, or a p that
// is not a probability, gives 0; no cases where none are expected (p = 1)
// gives 1.
double negative_binomial_term(unsigned int k, double p, double n);

// The log of that factor, computed as a log (log Pochhammer symbol, log p,
// log1p(-p)), so that it stays finite where the factor underflows: -inf
// where the factor is 0.
double negative_binomial_log_term(unsigned int k, double p, double n);
