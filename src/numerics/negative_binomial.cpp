#include "numerics/negative_binomial.hpp"

#include <gsl/gsl_sf_gamma.h>
#include <gsl/gsl_sf_log.h>

#include <algorithm>
#include <cmath>

namespace {

// From this size on, log Gamma(n + k) - log Gamma(n) comes from Stirling's
// series, whose remainder after the z^-9 term is below 1e-20 there.
constexpr double STIRLING_FROM = 100.0;

// The remainder of Stirling's series, log Gamma(z) - [(z - 1/2) log z - z +
// log(2 pi) / 2], for z >= STIRLING_FROM.
double stirling_remainder(double z) {
  const double w = 1.0 / (z * z);
  return (1.0 / 12.0 - w * (1.0 / 360.0 - w * (1.0 / 1260.0 - w * (1.0 / 1680.0 - w / 1188.0)))) /
         z;
}

// log[Gamma(a + x) / Gamma(a)] - x log a for a and a + x from
// STIRLING_FROM on, small where a >> |x|, computed without subtracting two
// large logs. With y = x / a, Stirling's series gives
//   (a + x - 1/2) log1p(y) - x + remainders
//   = a [log1p(y) - y] + (a y - x) + (x - 1/2) log1p(y) + remainders,
// where log1p(y) - y is taken whole and a y - x is the rounding of y.
double log_gamma_ratio_over_power(double a, double x) {
  const double y = x / a;
  return a * gsl_sf_log_1plusx_mx(y) + std::fma(a, y, -x) + (x - 0.5) * std::log1p(y) +
         (stirling_remainder(a + x) - stirling_remainder(a));
}

// log Gamma(k + n) - log Gamma(k + 1) for a size n below STIRLING_FROM: close
// to (n - 1) log k for k >> n, where GSL's log Pochhammer symbol loses ten
// digits.
double log_gamma_ratio_small_size(double k, double n) {
  if (k + 1.0 < STIRLING_FROM) return gsl_sf_lnpoch(k + 1.0, n - 1.0);
  return (n - 1.0) * std::log(k + 1.0) + log_gamma_ratio_over_power(k + 1.0, n - 1.0);
}

}  // namespace

double negative_binomial_log_pmf(unsigned int k, double mean, double size) {
  constexpr double NONE = -HUGE_VAL;
  if (!(size > 0.0) || !std::isfinite(size)) return NONE;
  if (!(mean >= 0.0) || !std::isfinite(mean)) return NONE;
  // n log(n / (n + m)) = -n log1p(m / n): exact however small m / n is.
  const double zero_term = -size * std::log1p(mean / size);
  if (k == 0) return std::min(zero_term, 0.0);
  if (mean == 0.0) return NONE;
  const double kk = static_cast<double>(k);
  double log_pmf;
  if (size >= STIRLING_FROM) {
    // log Gamma(k + n) - log Gamma(n) + k log(m / (n + m))
    //   = [that - k log n] + k log m - k log1p(m / n).
    log_pmf = log_gamma_ratio_over_power(size, kk) - std::lgamma(kk + 1.0) + kk * std::log(mean) -
              (size + kk) * std::log1p(mean / size);
  } else {
    // A small size: log Gamma(k + n) - log Gamma(k + 1) as one difference,
    // and log(m / (n + m)) = -log1p(n / m), exact where m >> n.
    log_pmf = log_gamma_ratio_small_size(kk, size) - std::lgamma(size) + zero_term -
              kk * std::log1p(size / mean);
  }
  // A probability is at most 1; rounding must not make it more.
  return std::min(log_pmf, 0.0);
}
