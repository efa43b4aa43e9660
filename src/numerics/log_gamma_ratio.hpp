// Ratios of gamma functions at large arguments, where each log-gamma is huge
// and their difference small: log Gamma(a + x) - log Gamma(a) loses every
// digit to cancellation (and GSL's log Pochhammer symbol ten of them) once a
// is near 1e15, while the probabilities built on it should only tend to
// their limits.
#pragma once

// log Gamma(a + x) - log Gamma(a) - x log a, for a > 0 and a + x > 0: small
// where a >> |x|, and exact to a few units of 1e-16 relative to the terms it
// stands for, x log a included.
double log_gamma_ratio_over_power(double a, double x);
