// The seed infections of a run: the ages drawn, and the starting population
// they are seeded into.
#pragma once

#include <gsl/gsl_rng.h>

#include <array>

#include "common/global.hpp"

// The ages at which a run seeds its infections, one draw each.
using SeedAges = std::array<int, NINITIALINFECTIONS>;

// Draws the seeding ages of a run from `rng`: uniform on 0..NAGES-1.
SeedAges draw_seed_ages(gsl_rng *rng);

// Gives ages 1..NAGES-1 of y 200000 susceptibles each and seeds an infection
// at each of `ages`; age 0 is left as passed. Throws FitError when a seed
// leaves a negative count of susceptibles.
void seed_state(const SeedAges &ages, double *y);
