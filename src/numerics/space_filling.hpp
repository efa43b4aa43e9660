// A space-filling design over a box: the first points of GSL's Sobol
// sequence in the moving coordinates, mapped onto [lower, upper]. The
// sequence is fixed, so the design needs no seed and does not depend on the
// threads that later evaluate it.
#pragma once

#include <array>
#include <vector>

#include "numerics/parameters.hpp"

// `count` points: point i takes the i-th Sobol point (the sequence's first,
// the box's centre, included) in the moving coordinates, lower[k] where
// nothing moves.
std::vector<ChainPoint> sobol_design(const ChainPoint &lower, const ChainPoint &upper,
                                     const std::array<bool, NPARAMS> &moves, int count);
