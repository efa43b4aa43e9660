// The acceptance rules: whether a chain moves from its state to a candidate,
// given the two likelihoods and a uniform variate.
#pragma once

// Whether a chain moves from a state of likelihood `current` to one of
// likelihood `candidate` for the uniform variate u: exp(log10 Lc - log10 Lcur) >= u.
bool accept_candidate(long double candidate, long double current, double u);

// The Metropolis rule on log densities: log Lc - log Lcur + log J + log P >
// log u, J the ratio of the transform's Jacobians at the candidate and the
// state (log J = 0 on the parameters' own scale) and P the ratio of their
// prior densities on the parameters' own scale (log P = 0 for flat priors).
// A candidate of log likelihood -inf is never taken; a finite one always
// leaves a state of -inf; -inf to -inf rejects.
bool accept_candidate_exact(long double log_candidate, long double log_current, double u,
                            long double log_jacobian_ratio = 0.0L,
                            long double log_prior_ratio = 0.0L);
