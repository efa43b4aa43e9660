#include "chain/transform.hpp"

#include <cmath>

ParameterTransform::ParameterTransform(const std::array<bool, NPARAMS> &moves)
    : transformed_(moves) {}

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
  return k == P_UNDERREP ? x * (1.0 - x) : x;
}

long double ParameterTransform::jacobian_ratio(const ChainPoint &candidate,
                                               const ChainPoint &current) const {
  long double ratio = 1.0L;
  for (int k = 0; k < NPARAMS; ++k)
    if (transformed_[k])
      ratio *= static_cast<long double>(derivative(k, candidate[k])) /
               static_cast<long double>(derivative(k, current[k]));
  return ratio;
}
