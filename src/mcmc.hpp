// The fit: the negative binomial likelihood of a run and the Metropolis chain.
#pragma once

#include "global.hpp"

// Probability of the observed counts inc_data[f][b][0] of every fitted year
// and band under negative binomials of size n and probabilities p_model[f][b],
// as a product in extended precision, year-major and band-minor.
long double compute_likelihood_neg_binomial_ONE_SHOT(const int inc_data[][NAGES_FIT][2], double n,
                                                     double **p_model);

// One factor of that product. A size that is not a positive number, or a p that
// is not a probability, gives 0; no cases where none are expected (p = 1)
// gives 1.
double negative_binomial_term(unsigned int k, double p, double n);

// Refuses, with a message and exit status 1, start values outside the bounds
// that proposals must meet, proposal widths that are negative or not numbers,
// and a removal rate GAMMA that is negative or not finite. Checks nothing when
// the chain has no iteration.
void check_chain_settings();

// Runs NSIM iterations of the chain from the start values (with RESUME, from
// its checkpoint), writing sigmas and the trace mcmcprogress under
// <prefix>output_files, and after every iteration its checkpoint and progress
// line. Only one process at a time runs the chain of a directory.
void mcmc();
