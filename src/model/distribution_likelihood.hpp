// The likelihood of the age-distribution fit (-fitinc 0) under
// DISTRIBUTION_LIKELIHOOD: each fitted year's observed counts of its bands
// scored against the model's band shares, by a Dirichlet-multinomial of
// concentration OVERDISP or by a multinomial. UNDERREP plays no part: the
// shares of a year do not depend on the fraction reported.
#pragma once

#include "common/global.hpp"

// log P(k_0..k_{m-1}) of one year's counts k under a multinomial with
// probabilities `share` (concentration <= 0 or not finite: the multinomial) or
// a Dirichlet-multinomial with parameters concentration * share. The shares
// are normalised over the m bands first. -inf when a band with counts has no
// share, when no share is positive, or when a concentration is not a number.
double distribution_log_probability(const int *counts, const double *share, int m,
                                    double concentration);

// log P of the counts data[f][b][0] of fitted year f's first nbands[f]
// bands given its shares p_model[f][b]: one year's term of the log
// likelihood below (concentration as there).
double distribution_year_log_probability(DistributionLikelihood kind,
                                         const int data[][NAGES_FIT][2], const int *nbands, int f,
                                         double concentration, const double *const *p_model);

// The product over the fitted years f of the probability of the counts
// data[f][b][0] of the first nbands[f] bands given the shares p_model[f][b],
// in extended precision; `concentration` goes to the Dirichlet-multinomial
// only.
long double distribution_likelihood(DistributionLikelihood kind, const int data[][NAGES_FIT][2],
                                    const int *nbands, int nyears_fit, double concentration,
                                    const double *const *p_model);

// The log of that product: the sum whose exponential it is.
long double distribution_log_likelihood(DistributionLikelihood kind,
                                        const int data[][NAGES_FIT][2], const int *nbands,
                                        int nyears_fit, double concentration,
                                        const double *const *p_model);
