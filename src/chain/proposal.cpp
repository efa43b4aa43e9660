#include "chain/proposal.hpp"

#include <gsl/gsl_randist.h>

#include <cmath>

namespace {

constexpr ChainPoint LOWER = {0.0, 0.0, 0.0, 0.0};
constexpr ChainPoint UPPER = {HUGE_VAL, HUGE_VAL, HUGE_VAL, 1.0};

}  // namespace

bool within_bounds(const ChainPoint &p) {
  for (int k = 0; k < NPARAMS; ++k)
    if (!(p[k] >= LOWER[k] && p[k] <= UPPER[k])) return false;
  return true;
}

double propose_within_bounds(double current, double sd, int k, gsl_rng *rng) {
  double candidate = -1.0;
  do {
    const double step = gsl_ran_gaussian(rng, 1.0) * sd;
    candidate = step + current;
  } while (candidate < LOWER[k] || candidate > UPPER[k]);
  return candidate;
}
