// The prior of each parameter: a density on the parameter's own scale. The
// default is flat on the parameter's box (at least 0, UNDERREP at most 1),
// the prior every chain had before priors could be set.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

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

// A family a parameter file can name: its name as R's d* functions have it
// (dnorm is "normal"), its two parameters' names, and which of them are
// scales, which must be above 0.
struct PriorFamilyInfo {
  PriorFamily family;
  const char *name;
  const char *parameters[2];
  bool scale[2];
};

// The five families of a parameter file (FLAT, the default, is not one of them).
std::span<const PriorFamilyInfo> prior_families();

// The entry of `family`, or nullptr for FLAT.
const PriorFamilyInfo *prior_family_info(PriorFamily family);

// The log of the prior density of parameter k at x, on the parameter's own
// scale (no Jacobian): -inf outside the box or outside the family's support.
// Inside, the values of R's d*(log = TRUE), including at the support's ends
// (dgamma(0, 1, r) is log r, dbeta(0, a < 1, b) is +inf).
double log_prior_density(const ParameterPrior &prior, int k, double x);

// The sum over the parameters that move (moves[k]) of their log prior
// densities at `x`; held parameters add nothing.
double log_prior(const Priors &priors, const std::array<bool, NPARAMS> &moves, const ChainPoint &x);

// Whether any of `priors` is not the flat default.
bool sets_a_prior(const Priors &priors);

// Whether the prior of parameter k puts mass inside the parameter's box:
// every family does but a uniform whose range meets the box in a point or
// not at all.
bool prior_has_mass(const ParameterPrior &prior, int k);

// The prior as a parameter file's value: "gamma<TAB>2<TAB>0.5" (each number
// in the fewest digits that read back to it); "flat" for FLAT.
std::string prior_value_text(const ParameterPrior &prior);
