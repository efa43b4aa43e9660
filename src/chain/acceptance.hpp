// The acceptance rules: whether a chain moves from its state to a candidate,
// given the two likelihoods and a uniform variate.
#pragma once

// Whether a chain moves from a state of likelihood `current` to one of
// likelihood `candidate` for the uniform variate u: exp(log10 Lc - log10 Lcur) >= u.
bool accept_candidate(long double candidate, long double current, double u);

// The Metropolis rule on the likelihood ratio: u < Lc / Lcur, the ratio in
// extended precision (a positive Lc over Lcur = 0 accepts, 0 / 0 rejects).
bool accept_candidate_exact(long double candidate, long double current, double u);

// The same rule for steps taken on a transformed scale: u < (Lc / Lcur) J,
// J the ratio of the transform's Jacobians at the candidate and the state.
bool accept_candidate_exact(long double candidate, long double current, double u,
                            long double jacobian_ratio);
