// How the offset t0 of the forgetting adaptation's gain c / (t0 + i)^(2/3)
// shapes its scale, on a 4-D Gaussian with one correlation of 0.99 whose
// optimal random walk is the start proposal (log scale 0 is right):
//   - from the right scale, the median over replicates of the largest
//     |log scale| over iterations 1-50 (how far the first steps throw it);
//   - from steps 20 times too narrow or too wide, the median |log scale| of
//     the scale frozen after N iterations (the covariance is learnt from the
//     states, so the right scale is again near 1), and the median acceptance
//     rate of the 2,000 frozen iterations that follow (0.234 is the aim);
//   - from a start 50 standard deviations off in every parameter (UNDERREP
//     8) with widths a third of the target's, the median iteration at which
//     the chain first comes within a log density of -10 of the mode (4,000:
//     never), where the first large steps of the scale help.
// Usage: gain_offset [replicates]
#include <gsl/gsl_rng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "chain/sampler.hpp"

namespace {

constexpr ChainPoint MEAN = {10.0, 10.0, 10.0, 0.5};
constexpr ChainPoint SD = {1.0, 1.0, 1.0, 0.05};
constexpr double RHO = 0.99;

ChainMatrix target_covariance() {
  ChainMatrix c{};
  for (int k = 0; k < NPARAMS; ++k) c[k][k] = SD[k] * SD[k];
  c[0][1] = c[1][0] = RHO * SD[0] * SD[1];
  return c;
}

long double log_density(const ChainPoint &x) {
  const double a = (x[0] - MEAN[0]) / SD[0], b = (x[1] - MEAN[1]) / SD[1];
  double q = (a * a - 2 * RHO * a * b + b * b) / (1 - RHO * RHO);
  for (int k = 2; k < NPARAMS; ++k) q += std::pow((x[k] - MEAN[k]) / SD[k], 2);
  return -0.5L * q;
}

Chain make_chain(double offset, double wrong, int n) {
  SamplerOptions options{.exact = true, .adapt_iterations = n, .from_covariance = true,
                         .forgetting = true};
  options.forgetting_settings.gain_offset = offset;
  options.start_covariance = target_covariance();
  for (auto &row : options.start_covariance)
    for (double &v : row) v *= 2.38 * 2.38 / NPARAMS * wrong * wrong;
  return Chain(MEAN, SD, options);
}

// Iterations 1 .. n - 1; `largest` gets the largest |log scale| over 1 .. 50.
double walk(Chain &chain, int n, gsl_rng *rng, double *largest) {
  chain.start(expl(log_density(chain.current())), log_density(chain.current()));
  *largest = 0.0;
  for (int isim = 1; isim < n; ++isim) {
    const ChainPoint c = chain.propose(rng);
    const long double l = chain.needs_run(c) ? log_density(c) : -INFINITY;
    chain.decide(isim, c, expl(l), l, rng);
    if (isim <= 50) *largest = std::max(*largest, std::fabs(std::log(chain.adaptive_scale())));
  }
  return std::fabs(std::log(chain.adaptive_scale()));
}

// The first iteration at which a chain started far off comes within a log
// density of -10, or n when none does.
int arrival(double offset, int n, gsl_rng *rng) {
  SamplerOptions options{.exact = true, .adapt_iterations = n, .forgetting = true};
  options.forgetting_settings.gain_offset = offset;
  ChainPoint start, widths;
  for (int k = 0; k < NPARAMS; ++k) {
    start[k] = MEAN[k] + 50 * SD[k];
    widths[k] = SD[k] / 3;
  }
  start[P_UNDERREP] = MEAN[P_UNDERREP] - 8 * SD[P_UNDERREP];
  Chain chain(start, widths, options);
  chain.start(expl(log_density(start)), log_density(start));
  for (int isim = 1; isim < n; ++isim) {
    const ChainPoint c = chain.propose(rng);
    const long double l = chain.needs_run(c) ? log_density(c) : -INFINITY;
    chain.decide(isim, c, expl(l), l, rng);
    if (chain.log_likelihood() > -10.0L) return isim;
  }
  return n;
}

// The acceptance rate of iterations first .. first + n - 1 of a frozen chain.
double frozen_acceptance(Chain &chain, int first, int n, gsl_rng *rng) {
  int accepted = 0;
  for (int isim = first; isim < first + n; ++isim) {
    const ChainPoint c = chain.propose(rng);
    const long double l = chain.needs_run(c) ? log_density(c) : -INFINITY;
    if (chain.decide(isim, c, expl(l), l, rng)) ++accepted;
  }
  return static_cast<double>(accepted) / n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 200;
  gsl_rng *rng = gsl_rng_alloc(gsl_rng_mt19937);
  std::printf(
      "t0\tmax|log s| 1-50\t|log s| frozen at 500: x1/20\tx20\tat 3000: x1/20\tx20\t"
      "acceptance after 500: x1/20\tx20\tfar start: arrival\n");
  for (double offset : {0.0, 3.0, 9.0, 27.0, 64.0, 125.0}) {
    std::vector<double> early;
    std::vector<double> frozen[4], accepted[2], arrived;
    gsl_rng_set(rng, 1);
    for (int r = 0; r < reps; ++r) {
      double largest = 0.0;
      Chain right = make_chain(offset, 1.0, 51);
      walk(right, 51, rng, &largest);
      early.push_back(largest);
      arrived.push_back(arrival(offset, 4000, rng));
      int slot = 0;
      for (int n : {500, 3000})
        for (double wrong : {0.05, 20.0}) {
          Chain c = make_chain(offset, wrong, n);
          frozen[slot].push_back(walk(c, n, rng, &largest));
          if (n == 500) accepted[slot].push_back(frozen_acceptance(c, n, 2000, rng));
          ++slot;
        }
    }
    std::printf("%g\t%.2f\t\t%.2f\t%.2f\t%.2f\t%.2f\t%.3f\t%.3f\t%.0f\n", offset,
                median(early), median(frozen[0]), median(frozen[1]), median(frozen[2]),
                median(frozen[3]), median(accepted[0]), median(accepted[1]), median(arrived));
  }
  gsl_rng_free(rng);
}
