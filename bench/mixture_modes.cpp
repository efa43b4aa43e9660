// Independence chains on a posterior of two modes, from one t and from a t
// mixture with a component on each mode. The posterior, on the log / logit
// scale, is 0.3 N(lower, D) + 0.7 N(upper, D) with D diagonal, the modes
// SEPARATION standard deviations apart in log BETA and log ALPHA; its
// share of mass above the midpoint of log BETA is 0.7. The proposals:
//   one      one t (df 5) whose covariance is the posterior's, at its mean;
//   mixture  two t's (df 5) at the modes, 1.2 times the modes' widths,
//            weighted 1 : 1 (not the posterior's 3 : 7).
// Chains start at the lower mode and at the upper one in turn. Prints one
// line per state: separation, proposal, chain, iteration, log BETA, and 1
// when log BETA lies above the midpoint (else 0), tab-separated.
// Usage: mixture_modes [iterations] [chains] [seed]
#include <gsl/gsl_rng.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chain/sampler.hpp"
#include "reference/two_mode_target.hpp"

namespace {

constexpr ChainPoint LOWER = {-0.7, -4.6, 1.6, 0.0};
constexpr ChainPoint SD = {0.2, 0.2, 0.3, 0.3};
constexpr double UPPER_WEIGHT = 0.7;
constexpr double DF = 5.0;

struct Target : TwoModeTarget {
  explicit Target(double separation) {
    lower = upper = LOWER;
    upper[0] += separation * SD[0];
    upper[1] += separation * SD[1];
    sd = SD;
    upper_weight = UPPER_WEIGHT;
  }
  double midpoint() const { return 0.5 * (lower[0] + upper[0]); }

  // One t whose covariance df / (df - 2) S is the posterior's, at its mean.
  TMixture one_t() const {
    TDistribution t{.df = DF};
    ChainMatrix cov;
    moments(t.location, cov);
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j) t.scale[i][j] = cov[i][j] * (DF - 2.0) / DF;
    return single_component(t);
  }

  TMixture mixture() const {
    TMixture mix{{1.0, 1.0}, {}};
    for (const ChainPoint *mode : {&lower, &upper}) {
      TDistribution t{.df = DF, .location = *mode};
      for (int k = 0; k < NPARAMS; ++k) t.scale[k][k] = std::pow(1.2 * SD[k], 2);
      mix.components.push_back(t);
    }
    return mix;
  }
};

void run_chain(const Target &target, double separation, const char *name, const TMixture &q,
               int chain_index, int iterations, gsl_rng *rng) {
  const SamplerOptions options{.exact = true, .independence = true, .t_proposal = q};
  const ChainPoint start =
      target.transform.from_unconstrained(chain_index % 2 == 0 ? target.lower : target.upper);
  Chain chain(start, ChainPoint{}, options);
  chain.start(expl(target.log_density(start)), target.log_density(start));
  for (int isim = 1; isim <= iterations; ++isim) {
    const ChainPoint c = chain.propose(rng);
    const long double l = target.log_density(c);
    chain.decide(isim, c, expl(l), l, rng);
    const double y = target.transform.to_unconstrained(chain.current())[0];
    std::printf("%g\t%s\t%d\t%d\t%.9g\t%d\n", separation, name, chain_index, isim, y,
                y > target.midpoint() ? 1 : 0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int chains = argc > 2 ? std::atoi(argv[2]) : 4;
  const unsigned long seed = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
  gsl_rng *rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, seed);
  std::printf("separation\tproposal\tchain\titeration\tlog_beta\tupper\n");
  for (double separation : {3.0, 5.0, 8.0}) {
    const Target target(separation);
    for (int c = 0; c < chains; ++c) {
      run_chain(target, separation, "one", target.one_t(), c, iterations, rng);
      run_chain(target, separation, "mixture", target.mixture(), c, iterations, rng);
    }
  }
  gsl_rng_free(rng);
  return 0;
}
