#include "model/seeding.hpp"

#include <cstdio>

#include "common/fit_error.hpp"
#include "model/population_state.hpp"

namespace {

constexpr double INITIAL_SUSCEPTIBLES = 200000.0;  // per age group 1..NAGES-1

}  // namespace

SeedAges draw_seed_ages(gsl_rng *rng) {
  SeedAges ages;
  for (int &a : ages) a = static_cast<int>(gsl_rng_uniform_int(rng, NAGES));
  return ages;
}

void seed_state(const SeedAges &ages, double *y) {
  for (int a = 1; a < NAGES; ++a) {
    cell(y, a, MATERNAL) = 0.0;
    cell(y, a, SUSCEPTIBLE) = INITIAL_SUSCEPTIBLES;
    cell(y, a, INFECTED) = 0.0;
    cell(y, a, REMOVED) = 0.0;
    cell(y, a, NEW_INFECTIONS) = 0.0;
  }
  for (const int a : ages) {
    if (cell(y, a, SUSCEPTIBLE) >= 1.0) {  // an empty age (age 0) seeds nothing
      cell(y, a, SUSCEPTIBLE) -= 1.0;
      cell(y, a, INFECTED) += 1.0;
      cell(y, a, NEW_INFECTIONS) += 1.0;  // the seed is a new infection of the first year
    }
    if (cell(y, a, SUSCEPTIBLE) < 0.0) {
      char what[96];
      std::snprintf(what, sizeof what, "Error: after initial conditions: y[1+iage*NEPICLASSES] %e\n",
                    cell(y, a, SUSCEPTIBLE));
      throw RunFailed(what);
    }
  }
}
