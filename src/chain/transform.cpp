/*
 * Carries points between the parameters' own scale and the scale of the steps, and supplies the
 * slope and Jacobian of that change. A parameter whose flag in transformed_ is unset passes
 * through unchanged and adds nothing to the Jacobian ratio.
 */
#include "chain/transform.hpp"

#include <cmath>

ParameterTransform::ParameterTransform(const std::array<bool, NPARAMS> &moves)
    : transformed_(moves) {}

// A transformed value on its bound maps to an infinity: log 0 is -inf, and UNDERREP at 1 gives
// +inf.
ChainPoint ParameterTransform::to_unconstrained(const ChainPoint &x) const {
  ChainPoint y = x;
  for (int k = 0; k < NPARAMS; ++k)
    if (transformed_[k]) y[k] = k == P_UNDERREP ? std::log(x[k] / (1.0 - x[k])) : std::log(x[k]);
  return y;
}

ChainPoint ParameterTransform::from_unconstrained(const ChainPoint &y) const {
  ChainPoint x = y;
  for (int k = 0; k < NPARAMS; ++k)
    if (transformed_[k]) x[k] = k == P_UNDERREP ? 1.0 / (1.0 + std::exp(-y[k])) : std::exp(y[k]);
  return x;
}

double ParameterTransform::derivative(int k, double x) const {
  if (!transformed_[k]) return 1.0;
  // For UNDERREP at 0.2 the slope is 0.2 * 0.8 = 0.16.
  return k == P_UNDERREP ? x * (1.0 - x) : x;
}

namespace {

// log dx/dy at x: log x for log, log x + log(1 - x) for logit.
long double log_derivative(int k, double x) {
  const long double lx = logl(static_cast<long double>(x));
  // log1pl keeps the digits that forming 1 - x first would lose for small x.
  return k == P_UNDERREP ? lx + log1pl(-static_cast<long double>(x)) : lx;
}

}  // namespace

long double ParameterTransform::log_jacobian_ratio(const ChainPoint &candidate,
                                                   const ChainPoint &current) const {
  long double log_ratio = 0.0L;
  for (int k = 0; k < NPARAMS; ++k)
    if (transformed_[k]) log_ratio += log_derivative(k, candidate[k]) - log_derivative(k, current[k]);
  return log_ratio;
}
