#include "numerics/log_gamma_ratio.hpp"

#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_sf_log.h>

#include <cmath>

namespace {

// From this argument on, Stirling's series, whose remainder after the z^-9
// term is below 1e-20 there.
constexpr double STIRLING_FROM = 99.0;

// The remainder of Stirling's series, log Gamma(z) - [(z - 1/2) log z - z +
// log(2 pi) / 2], for z >= STIRLING_FROM.
double stirling_remainder(double z) {
  const double w = 1.0 / (z * z);
  return (1.0 / 12.0 - w * (1.0 / 360.0 - w * (1.0 / 1260.0 - w * (1.0 / 1680.0 - w / 1188.0)))) /
         z;
}

}  // namespace

double log_gamma_ratio_over_power(double a, double x) {
  if (a < STIRLING_FROM || a + x < STIRLING_FROM) return gsl_sf_lnpoch(a, x) - x * std::log(a);
  // With y = x / a, Stirling's series gives
  //   (a + x - 1/2) log1p(y) - x + remainders
  //   = a [log1p(y) - y] + (a y - x) + (x - 1/2) log1p(y) + remainders,
  // where log1p(y) - y is taken whole and a y - x is the rounding of y.
  const double y = x / a;
  return a * gsl_sf_log_1plusx_mx(y) + std::fma(a, y, -x) + (x - 0.5) * std::log1p(y) +
         (stirling_remainder(a + x) - stirling_remainder(a));
}
