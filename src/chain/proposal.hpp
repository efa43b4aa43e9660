// How a chain draws its candidates: the box the parameters live in and the
// Gaussian steps taken from the current state.
#pragma once

#include <gsl/gsl_rng.h>

#include "numerics/parameters.hpp"

// Whether every parameter lies within its bounds: at least 0, UNDERREP at most 1.
bool within_bounds(const ChainPoint &p);

// Draws g * sd + current until the value lies within the bounds of parameter k.
double propose_within_bounds(double current, double sd, int k, gsl_rng *rng);
