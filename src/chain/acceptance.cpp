#include "chain/acceptance.hpp"

#include <cmath>

bool accept_candidate(long double candidate, long double current, double u) {
  const long double a = expl(log10l(candidate) - log10l(current));
  return a >= static_cast<long double>(u);
}

bool accept_candidate_exact(long double candidate, long double current, double u) {
  return static_cast<long double>(u) < candidate / current;
}

bool accept_candidate_exact(long double candidate, long double current, double u,
                            long double jacobian_ratio) {
  return static_cast<long double>(u) < candidate / current * jacobian_ratio;
}
