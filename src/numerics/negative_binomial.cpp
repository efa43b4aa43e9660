#include "numerics/negative_binomial.hpp"

#include <gsl/gsl_sf_gamma.h>

#include <algorithm>
#include <cmath>

#include "numerics/log_gamma_ratio.hpp"

namespace {

// Sizes from which log Gamma(k + n) - log Gamma(n) is taken beside k log n
// (log_gamma_ratio_over_power), which it nearly cancels.
constexpr double LARGE_SIZE = 100.0;

// log Gamma(k + n) - log Gamma(k + 1) for a size n below LARGE_SIZE: close
// to (n - 1) log k for k >> n, where GSL's log Pochhammer symbol loses ten
// digits.
double log_gamma_ratio_small_size(double k, double n) {
  if (k + 1.0 < LARGE_SIZE) return gsl_sf_lnpoch(k + 1.0, n - 1.0);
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
  if (size >= LARGE_SIZE) {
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
