/*
 * Fits a Gaussian to a log density around a given mode in two passes of evaluations: the first
 * sets the difference steps, the second fills the Hessian. The negated Hessian is then inverted
 * and factored for the proposal scale and the determinant. The evidence function reads only the
 * finished fit, so it needs one marked positive definite.
 */
#include "parallel/laplace.hpp"

#include <cmath>

#include "numerics/positive_definite.hpp"
#include "parallel/task_threads.hpp"

namespace {

// The values at points[first ..], into values[first ..].
void evaluate(const LogDensity &log_density, const std::vector<ChainPoint> &points, size_t first,
              std::vector<double> &values, int threads) {
  // Resizing keeps what is already there, so with first = 1 a value the caller put at index 0
  // survives.
  values.resize(points.size());
  run_tasks(static_cast<int>(points.size() - first), threads,
            [&](int i, int slot) { values[first + i] = log_density(points[first + i], slot); });
}

}  // namespace

LaplaceFit laplace_at(const LogDensity &log_density, const ChainPoint &mode,
                      const std::array<bool, NPARAMS> &moves, const StepRule &rule, double scale,
                      int threads) {
  ChainPoint pilot{};
  for (double &h : pilot) h = rule.pilot;
  std::vector<double> pilot_values;
  evaluate(log_density, diagonal_points(mode, moves, pilot), 0, pilot_values, threads);
  LaplaceFit fit;
  fit.steps = curvature_steps(pilot_values, moves, rule);
  std::vector<double> values{pilot_values[0]};  // the mode's value is known
  const std::vector<ChainPoint> points = hessian_points(mode, moves, fit.steps);
  evaluate(log_density, points, 1, values, threads);
  // The second pass skips the mode, hence the minus one.
  fit.evaluations = static_cast<int>(pilot_values.size() + points.size() - 1);
  fit.log_density = values[0];
  fit.hessian = hessian_from_values(values, moves, fit.steps);

  ChainMatrix negative{};
  bool curved = true;  // every moving coordinate curves down
  for (int i = 0; i < NPARAMS; ++i) {
    for (int j = 0; j < NPARAMS; ++j) negative[i][j] = -fit.hessian[i][j];
    // Held coordinates have a zero diagonal and must not count against the fit; a NaN diagonal
    // fails the comparison.
    if (moves[i]) curved = curved && negative[i][i] > 0.0;
  }
  ChainMatrix inverse;
  fit.positive_definite = curved && invert_positive_definite(negative, inverse);
  if (!fit.positive_definite) return fit;
  fit.inverse = inverse;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j) fit.scale_matrix[i][j] = scale * inverse[i][j];
  ChainMatrix factor;
  cholesky_factor(negative, factor);  // accepted above, by the inversion
  // The determinant is the squared product of the factor's diagonal: entries 2 and 3 give 2(log 2
  // + log 3) = log 36.
  for (int k = 0; k < NPARAMS; ++k)
    if (moves[k]) fit.log_det_negative_hessian += 2.0 * std::log(factor[k][k]);
  return fit;
}

double laplace_log_evidence(const LaplaceFit &fit, const std::array<bool, NPARAMS> &moves) {
  int d = 0;
  for (const bool m : moves) d += m;
  return fit.log_density + 0.5 * d * std::log(2.0 * M_PI) - 0.5 * fit.log_det_negative_hessian;
}
