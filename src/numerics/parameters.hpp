// The chain's parameters as values: a point, a covariance over them, their
// names and positions, and the Cholesky factor that Gaussian steps need.
#pragma once

#include <array>
#include <vector>

#include "common/global.hpp"

// A point of the chain, in the order of the trace: BETA, ALPHA, OVERDISP, UNDERREP.
using ChainPoint = std::array<double, NPARAMS>;
// A covariance (or its lower Cholesky factor) over the parameters, row-major.
using ChainMatrix = std::array<std::array<double, NPARAMS>, NPARAMS>;

// Position of each parameter in a ChainPoint, the trace and the proposal file.
enum Param : int { P_BETA = 0, P_ALPHA = 1, P_OVERDISP = 2, P_UNDERREP = 3 };

// The parameters' names as the trace, the summaries and the proposal file spell them.
inline constexpr const char *PARAMETER_NAMES[NPARAMS] = {"BETA", "ALPHA", "OVERDISP", "UNDERREP"};

// The scale a chain's steps are taken on: the parameters' own, or the
// unconstrained one (log of BETA, ALPHA and OVERDISP, logit of UNDERREP),
// whose coordinates are named as below.
enum class StepScale : int { ORIGINAL, UNCONSTRAINED };
inline constexpr const char *UNCONSTRAINED_NAMES[NPARAMS] = {"log(BETA)", "log(ALPHA)",
                                                             "log(OVERDISP)", "logit(UNDERREP)"};

// A multivariate t over the unconstrained coordinates: `df` degrees of
// freedom, a location and a scale matrix S (the covariance is df / (df - 2) S
// for df > 2). A parameter whose row and column of S are zero is held.
struct TDistribution {
  double df = 0.0;
  ChainPoint location{};
  ChainMatrix scale{};
};

// A mixture of multivariate t's over the same parameters, one component per
// mode of the posterior: component k is drawn with probability weights[k].
// The weights are positive and sum to 1 (within rounding).
struct TMixture {
  std::vector<double> weights;
  std::vector<TDistribution> components;
};

// The lower Cholesky factor of `covariance` over the parameters whose
// variance is positive (GSL's gsl_linalg_cholesky_decomp1); the rows and
// columns of the others are zero in both. Returns false, leaving `factor`
// unspecified, when that part is not positive definite, not finite or not
// symmetric. GSL's error handler is not called.
bool cholesky_factor(const ChainMatrix &covariance, ChainMatrix &factor);

// The parameters a chain moves: those of positive variance in the proposal
// covariance `covariance` when it starts from one (not nullptr), otherwise
// those of positive width; the others are held at their start values.
std::array<bool, NPARAMS> moving_parameters(const ChainPoint &widths,
                                            const ChainMatrix *covariance);
