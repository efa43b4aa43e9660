// The likelihood of a run: how probable the case data are under its
// predictions.
#pragma once

#include "common/global.hpp"
#include "model/predictions.hpp"
#include "numerics/parameters.hpp"

// The likelihood of the case data DATA_INC under the predictions of a run
// made for the chain's point `parameters`: every caller scores a run here.
// The counts of every fitted year and band under negative binomials of size
// OVERDISP (below), or, for the age-distribution fit (-fitinc 0) with
// DISTRIBUTION_LIKELIHOOD, each year's band counts under the distribution it
// names with concentration OVERDISP (distribution_likelihood.hpp).
long double run_likelihood(const Predictions &predictions, const ChainPoint &parameters);

// Probability of the observed counts inc_data[f][b][0] of every fitted year
// of the calendar
// and band under negative binomials of size n and probabilities p_model[f][b],
// as a product in extended precision, year-major and band-minor.
long double compute_likelihood_neg_binomial_ONE_SHOT(const int inc_data[][NAGES_FIT][2], double n,
                                                     double **p_model);

// One factor of that product. A size that is not a positive number, or a p that
// is not a probability, gives 0; no cases where none are expected (p = 1)
// gives 1.
double negative_binomial_term(unsigned int k, double p, double n);
