/*
 * Fills every point with `lower`, then overwrites its moving coordinates from one GSL Sobol
 * generator whose dimension is the number of moving parameters.
 */
#include "numerics/space_filling.hpp"

#include <gsl/gsl_qrng.h>

#include <memory>

std::vector<ChainPoint> sobol_design(const ChainPoint &lower, const ChainPoint &upper,
                                     const std::array<bool, NPARAMS> &moves, int count) {
  unsigned d = 0;
  for (const bool m : moves) d += m;
  std::vector<ChainPoint> points(count, lower);
  if (d == 0) return points;
  const std::unique_ptr<gsl_qrng, void (*)(gsl_qrng *)> q(gsl_qrng_alloc(gsl_qrng_sobol, d),
                                                         gsl_qrng_free);
  double u[NPARAMS];
  for (ChainPoint &p : points) {
    gsl_qrng_get(q.get(), u);
    // k walks all parameters, i only the moving ones: if just 0 and 2 move, u[1] goes to p[2].
    for (int k = 0, i = 0; k < NPARAMS; ++k)
      if (moves[k]) {
        p[k] = lower[k] + u[i] * (upper[k] - lower[k]);
        ++i;
      }
  }
  return points;
}
