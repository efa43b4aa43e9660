// A posterior of two modes for the independence sampler's tests and
// benchmark: on the log / logit scale, (1 - w) N(lower, D) + w N(upper, D),
// D diagonal with the standard deviations `sd`, carried to the parameters'
// own scale with its Jacobian.
#pragma once

#include <cmath>

#include "chain/transform.hpp"
#include "chain/proposal.hpp"
#include "numerics/parameters.hpp"

struct TwoModeTarget {
  ChainPoint lower{};
  ChainPoint upper{};
  ChainPoint sd{};
  double upper_weight = 0.5;
  ParameterTransform transform{std::array<bool, NPARAMS>{true, true, true, true}};

  // The posterior's mean and covariance on the log / logit scale.
  void moments(ChainPoint &mean, ChainMatrix &cov) const {
    const double w[] = {1.0 - upper_weight, upper_weight};
    const ChainPoint *m[] = {&lower, &upper};
    mean = {};
    cov = {};
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < NPARAMS; ++i) {
        mean[i] += w[c] * (*m[c])[i];
        for (int j = 0; j < NPARAMS; ++j)
          cov[i][j] += w[c] * ((i == j ? sd[i] * sd[i] : 0.0) + (*m[c])[i] * (*m[c])[j]);
      }
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j) cov[i][j] -= mean[i] * mean[j];
  }

  // The log density of y(x) less log J(x), up to a constant; -inf outside
  // the open box.
  long double log_density(const ChainPoint &x) const {
    if (!within_bounds(x) || x[P_UNDERREP] <= 0.0 || x[P_UNDERREP] >= 1.0) return -HUGE_VALL;
    for (int k = 0; k < 3; ++k)
      if (x[k] <= 0.0) return -HUGE_VALL;
    const ChainPoint y = transform.to_unconstrained(x);
    long double q_lower = 0.0L, q_upper = 0.0L;
    for (int k = 0; k < NPARAMS; ++k) {
      q_lower += std::pow((y[k] - lower[k]) / sd[k], 2);
      q_upper += std::pow((y[k] - upper[k]) / sd[k], 2);
    }
    long double log_j = 0.0L;
    for (int k = 0; k < 3; ++k) log_j += logl(x[k]);
    log_j += logl(x[P_UNDERREP]) + log1pl(-static_cast<long double>(x[P_UNDERREP]));
    // Both terms from the larger, so that neither underflows far from the modes.
    const long double a = logl(1.0L - upper_weight) - 0.5L * q_lower,
                      b = logl(static_cast<long double>(upper_weight)) - 0.5L * q_upper;
    const long double m = a > b ? a : b;
    return m + logl(expl(a - m) + expl(b - m)) - log_j;
  }
};
