/*
 * Decides whether a chain moves, by comparing likelihoods against a uniform draw in long double.
 */
#include "chain/acceptance.hpp"

#include <cmath>

bool accept_candidate(long double candidate, long double current, double u) {
  const long double a = expl(log10l(candidate) - log10l(current));
  return a >= static_cast<long double>(u);
}

// Staying in logs avoids exponentiating; u = 0 gives log u = -inf, which every finite sum exceeds.
bool accept_candidate_exact(long double log_candidate, long double log_current, double u,
                            long double log_jacobian_ratio, long double log_prior_ratio) {
  // -inf - -inf is NaN, which compares false.
  return log_candidate - log_current + log_jacobian_ratio + log_prior_ratio >
         logl(static_cast<long double>(u));
}
