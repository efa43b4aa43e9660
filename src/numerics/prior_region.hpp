// The region of the unconstrained scale (log BETA, log ALPHA, log OVERDISP,
// logit UNDERREP) where a global search spreads its first points: for each
// moving parameter, the central quantiles of its prior; where the prior is
// flat on (0, inf) it gives no region, so a width around the start is taken
// on the log scale instead. A flat UNDERREP is the uniform on (0, 1).
#pragma once

#include <array>

#include "numerics/parameters.hpp"
#include "numerics/prior.hpp"

struct PriorRegion {
  ChainPoint lower{};  // on the unconstrained scale; equal to upper where held
  ChainPoint upper{};
};

// The prior's quantiles `tail` and 1 - `tail` of each moving parameter (a
// normal truncated to the parameter's box, as the prior is), transformed;
// a flat prior on (0, inf) gives start +- flat_width. Held parameters keep
// the start at both ends.
PriorRegion prior_region(const Priors &priors, const std::array<bool, NPARAMS> &moves,
                         const ChainPoint &start, double tail, double flat_width);
