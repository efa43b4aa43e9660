// The Laplace approximation of a log density at its mode: the Hessian by
// central finite differences, its points evaluated on a few threads at once,
// and the scale matrix of a proposal, scale x (-Hessian)^-1.
#pragma once

#include <array>

#include "numerics/finite_difference.hpp"
#include "numerics/parameters.hpp"
#include "parallel/mode_search.hpp"

struct LaplaceFit {
  ChainPoint steps{};              // of the finite differences
  ChainMatrix hessian{};           // zero in the rows and columns of held coordinates
  bool positive_definite = false;  // -hessian, over the moving coordinates
  ChainMatrix scale_matrix{};      // scale x (-hessian)^-1 when it is; zero otherwise
  double log_density = 0.0;        // at the mode
  int evaluations = 0;
  ChainMatrix inverse{};  // (-hessian)^-1 when it is positive definite; zero otherwise
  double log_det_negative_hessian = 0.0;  // over the moving coordinates, when it is
};

// A fit's Laplace approximation of the log integral of exp(log density):
// log p + (d / 2) log(2 pi) - log det(-H) / 2 over its d moving coordinates.
double laplace_log_evidence(const LaplaceFit &fit, const std::array<bool, NPARAMS> &moves);

// The fit at `mode` over the moving coordinates: a first pass of the
// diagonal chooses the steps (StepRule), then the Hessian's points, each
// pass on at most `threads` threads.
LaplaceFit laplace_at(const LogDensity &log_density, const ChainPoint &mode,
                      const std::array<bool, NPARAMS> &moves, const StepRule &rule, double scale,
                      int threads);
