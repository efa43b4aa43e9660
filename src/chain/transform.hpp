// The scale a chain takes its steps on. On the parameters' own scale the
// steps are cut by the box (BETA, ALPHA, OVERDISP at least 0, UNDERREP in
// [0, 1]); on the unconstrained scale (log for the first three, logit for
// UNDERREP) every step lands inside, and a skewed posterior such as
// OVERDISP's looks more like a Gaussian. The flat prior on the box becomes
// a density on the unconstrained scale, the Jacobian dx/dy, which the exact
// rule multiplies into the ratio.
#pragma once

#include "numerics/parameters.hpp"

class ParameterTransform {
 public:
  // The identity: steps on the parameters' own scale.
  ParameterTransform() = default;
  // Log / logit for the parameters that move (moves[k]); held ones keep
  // their value and their own scale.
  explicit ParameterTransform(const std::array<bool, NPARAMS> &moves);

  bool identity() const { return transformed_ == std::array<bool, NPARAMS>{}; }
  bool transformed(int k) const { return transformed_[k]; }

  ChainPoint to_unconstrained(const ChainPoint &x) const;
  ChainPoint from_unconstrained(const ChainPoint &y) const;
  // The log of the ratio of the Jacobians dx/dy at `candidate` and at
  // `current` (0 for the identity), in extended precision.
  long double log_jacobian_ratio(const ChainPoint &candidate, const ChainPoint &current) const;
  // dx/dy of parameter k at x: x for log, x (1 - x) for logit, 1 untransformed.
  double derivative(int k, double x) const;

 private:
  std::array<bool, NPARAMS> transformed_{};
};
