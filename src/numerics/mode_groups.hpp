// Which ends of a search for maxima are the same mode.
#pragma once

#include <array>
#include <vector>

#include "numerics/parameters.hpp"

// The mode of each end, numbered 1, 2, ... from the highest value down: the
// ends are taken from the highest value (of two equal, the earlier end
// first), and each joins the first mode whose highest end lies within
// `tolerance` of it in every moving coordinate, or else begins a new mode.
std::vector<int> group_modes(const std::vector<ChainPoint> &ends, const std::vector<double> &values,
                             const std::array<bool, NPARAMS> &moves, double tolerance);
