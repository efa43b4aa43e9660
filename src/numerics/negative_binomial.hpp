// The negative binomial log probability in terms of its mean and its size,
// the parametrisation in which it stays exact as the size grows: a size of
// 1e17 with a mean of 0.5 is a Poisson of mean 0.5 to 17 digits, while the
// probability parameter p = 1 - mean / (mean + size) rounds to 1 there and
// loses every digit of the mean.
#pragma once

// log P(K = k) for a negative binomial of mean `mean` and size `size`:
//   lgamma(k + n) - lgamma(n) - lgamma(k + 1) + n log(n / (n + m))
//     + k log(m / (n + m)),
// with a relative error of a few units of 1e-15 at every size (up to the
// largest doubles) and never above 0. -inf where the count is impossible (a
// count above 0 of mean 0) and where the mean is not a non-negative finite
// number or the size not a positive finite one.
double negative_binomial_log_pmf(unsigned int k, double mean, double size);
