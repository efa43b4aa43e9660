// The prior of each parameter: a density on the parameter's own scale. The
// default is flat on the parameter's box (at least 0, UNDERREP at most 1),
// the prior every chain had before priors could be set.
#pragma once

#include <array>

#include "numerics/parameters.hpp"

// The families of R's density functions, with their parameters in R's order.
enum class PriorFamily : int {
  FLAT,       // flat on the box; no parameters
  UNIFORM,    // MIN MAX
  NORMAL,     // MEAN SD
  LOGNORMAL,  // MEANLOG SDLOG
  GAMMA,      // SHAPE RATE
  BETA,       // SHAPE1 SHAPE2
};

struct ParameterPrior {
  PriorFamily family = PriorFamily::FLAT;
  double p1 = 0.0;
  double p2 = 0.0;
};

using Priors = std::array<ParameterPrior, NPARAMS>;

// The log of the prior density of parameter k at x, on the parameter's own
// scale (no Jacobian): -inf outside the box or outside the family's support.
double log_prior_density(const ParameterPrior &prior, int k, double x);

// The sum over the parameters that move (moves[k]) of their log prior
// densities at `x`; held parameters add nothing.
double log_prior(const Priors &priors, const std::array<bool, NPARAMS> &moves, const ChainPoint &x);
