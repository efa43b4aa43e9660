// The chain's decisions driven by cheap targets instead of model runs: the
// exact rule samples a bounded correlated Gaussian, the default rule its
// flattened power L^0.434, the adaptive proposal learns the target's
// covariance, parameters held at a bound stay there, and a chain's state
// survives copying and saving.
#include "chain/sampler.hpp"

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chain/mixture_proposal.hpp"
#include "chain/state_record.hpp"
#include "common/fit_error.hpp"
#include "reference/two_mode_target.hpp"

namespace {

constexpr double LOG10_E = 0.43429448190325182765;

struct RngDeleter {
  void operator()(gsl_rng *r) const { gsl_rng_free(r); }
};
using Rng = std::unique_ptr<gsl_rng, RngDeleter>;

Rng make_rng(unsigned long seed) {
  Rng r(gsl_rng_alloc(gsl_rng_mt19937));
  gsl_rng_set(r.get(), seed);
  return r;
}

// A Gaussian density (unnormalised) restricted to the chain's box, raised to
// a power: the likelihood the chain sees.
class Target {
 public:
  Target(const ChainPoint &mean, const ChainPoint &sd, const ChainMatrix &correlation)
      : mean_(mean) {
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j) cov_[i][j] = sd[i] * sd[j] * correlation[i][j];
    double a[NPARAMS * NPARAMS];
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j) a[i * NPARAMS + j] = cov_[i][j];
    gsl_matrix_view m = gsl_matrix_view_array(a, NPARAMS, NPARAMS);
    if (gsl_linalg_cholesky_decomp1(&m.matrix) != GSL_SUCCESS) std::abort();
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j) factor_[i * NPARAMS + j] = j <= i ? a[i * NPARAMS + j] : 0;
    gsl_linalg_cholesky_invert(&m.matrix);
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j) precision_[i][j] = a[i * NPARAMS + j];
  }

  long double likelihood(const ChainPoint &x) const {
    if (!within_bounds(x)) return 0.0L;
    long double q = 0.0L;
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j)
        q += (x[i] - mean_[i]) * precision_[i][j] * (x[j] - mean_[j]);
    return expl(-0.5L * q);
  }

  // Independent draws of the target by rejection from the Gaussian.
  std::vector<ChainPoint> exact_draws(int n, gsl_rng *rng) const {
    gsl_vector_const_view mu = gsl_vector_const_view_array(mean_.data(), NPARAMS);
    gsl_matrix_const_view l = gsl_matrix_const_view_array(factor_, NPARAMS, NPARAMS);
    std::vector<ChainPoint> draws;
    while (static_cast<int>(draws.size()) < n) {
      ChainPoint x;
      gsl_vector_view v = gsl_vector_view_array(x.data(), NPARAMS);
      gsl_ran_multivariate_gaussian(rng, &mu.vector, &l.matrix, &v.vector);
      if (within_bounds(x)) draws.push_back(x);
    }
    return draws;
  }

  const ChainPoint &mean() const { return mean_; }
  const ChainMatrix &covariance() const { return cov_; }

 private:
  ChainPoint mean_;
  ChainMatrix cov_{}, precision_{};
  double factor_[NPARAMS * NPARAMS] = {};
};

constexpr ChainMatrix CORRELATION = {
    {{1.0, 0.8, -0.3, 0.0}, {0.8, 1.0, 0.0, 0.4}, {-0.3, 0.0, 1.0, 0.2}, {0.0, 0.4, 0.2, 1.0}}};
constexpr ChainPoint SD = {0.05, 0.03, 0.2, 0.04};
// Far from every bound: the cut removes nothing that matters.
const Target INSIDE({1.0, 0.5, 2.0, 0.5}, SD, CORRELATION);
// BETA and ALPHA pressed against 0 and UNDERREP against 1.
const Target CUT(
    {0.02, 0.01, 2.0, 0.97}, {0.03, 0.02, 0.2, 0.05},
    {{{1.0, 0.6, 0.0, 0.0}, {0.6, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, -0.3}, {0.0, 0.0, -0.3, 1.0}}});

// Runs iterations first .. last - 1 of `chain` on `target` raised to
// `power`; returns the states after each decision.
std::vector<ChainPoint> advance(Chain &chain, const Target &target, int first, int last,
                                gsl_rng *rng, double power = 1.0) {
  const auto score = [&](const ChainPoint &x) {
    const long double l = target.likelihood(x);
    return power == 1.0 ? l : powl(l, power);
  };
  std::vector<ChainPoint> states;
  for (int isim = first; isim < last; ++isim) {
    const ChainPoint candidate = chain.propose(rng);
    chain.decide(isim, candidate, chain.needs_run(candidate) ? score(candidate) : 0.0L, rng);
    states.push_back(chain.current());
  }
  return states;
}

// A chain of n iterations: the start scored, then iterations 1 .. n - 1.
std::vector<ChainPoint> run(Chain &chain, const Target &target, int n, gsl_rng *rng,
                            double power = 1.0) {
  const long double l = target.likelihood(chain.current());
  chain.start(power == 1.0 ? l : powl(l, power));
  return advance(chain, target, 1, n, rng, power);
}

// The largest difference between two covariances, in units of the target's
// standard deviations.
double covariance_error(const ChainMatrix &a, const ChainMatrix &b) {
  double worst = 0.0;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j)
      worst = std::max(worst, std::fabs(a[i][j] - b[i][j]) / (SD[i] * SD[j]));
  return worst;
}

// Mean and covariance of draws, with the standard errors of batch means
// (the draws of a chain are correlated).
struct Moments {
  ChainPoint mean{}, mean_se{};
  ChainMatrix cov{}, cov_se{};
};

Moments moments(const std::vector<ChainPoint> &x, size_t skip, int batches) {
  const size_t per = (x.size() - skip) / batches;
  Moments m;
  std::vector<ChainPoint> batch_mean(batches, ChainPoint{});
  for (int b = 0; b < batches; ++b)
    for (size_t t = 0; t < per; ++t)
      for (int i = 0; i < NPARAMS; ++i) batch_mean[b][i] += x[skip + b * per + t][i] / per;
  for (int i = 0; i < NPARAMS; ++i) {
    double s = 0, s2 = 0;
    for (int b = 0; b < batches; ++b) s += batch_mean[b][i];
    m.mean[i] = s / batches;
    for (int b = 0; b < batches; ++b) s2 += std::pow(batch_mean[b][i] - m.mean[i], 2);
    m.mean_se[i] = std::sqrt(s2 / (batches - 1) / batches);
  }
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j) {
      std::vector<double> bc(batches, 0.0);
      for (int b = 0; b < batches; ++b)
        for (size_t t = 0; t < per; ++t) {
          const ChainPoint &p = x[skip + b * per + t];
          bc[b] += (p[i] - m.mean[i]) * (p[j] - m.mean[j]) / per;
        }
      double s = 0, s2 = 0;
      for (double v : bc) s += v;
      m.cov[i][j] = s / batches;
      for (double v : bc) s2 += std::pow(v - m.cov[i][j], 2);
      m.cov_se[i][j] = std::sqrt(s2 / (batches - 1) / batches);
    }
  return m;
}

// Every mean and covariance of `got` within 4.5 standard errors (its own
// and the reference's) of `want`.
void expect_moments(const Moments &got, const ChainPoint &mean, const ChainMatrix &cov,
                    const Moments *reference = nullptr) {
  for (int i = 0; i < NPARAMS; ++i) {
    const double se = std::hypot(got.mean_se[i], reference ? reference->mean_se[i] : 0.0);
    EXPECT_NEAR(got.mean[i], mean[i], 4.5 * se) << "mean " << i;
    for (int j = 0; j <= i; ++j) {
      const double se2 = std::hypot(got.cov_se[i][j], reference ? reference->cov_se[i][j] : 0.0);
      EXPECT_NEAR(got.cov[i][j], cov[i][j], 4.5 * se2) << "covariance " << i << " " << j;
    }
  }
}

TEST(AcceptCandidateExact, Table) {
  struct Case {
    long double candidate, current;
    double u;
    bool accepted;
  };
  const Case cases[] = {
      {0.5L, 1.0L, 0.49, true},  // the plain ratio, not its power 0.434
      {0.5L, 1.0L, 0.51, false},
      {0.1L, 1.0L, 0.099, true},  // the default rule would accept up to 0.37
      {0.1L, 1.0L, 0.2, false},
      {2.0L, 1.0L, 0.999999, true},        // more likely: always
      {1e-3001L, 1e-3000L, 0.0999, true},  // far below the double range
      {1e-3001L, 1e-3000L, 0.1001, false},
      {0.3L, 0.3L, 0.999999, true},  // equal: u < 1 always
      {0.0L, 0.5L, 0.0, false},      // a ratio of 0 is never above u
      {0.5L, 0.0L, 0.999999, true},  // leaving a state of likelihood 0
      {1e-4000L, 0.0L, 0.0, true},
      {0.0L, 0.0L, 0.0, false},  // 0 / 0
      {0.0L, 0.0L, 0.5, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(accept_candidate_exact(logl(c.candidate), logl(c.current), c.u), c.accepted)
        << "log10 candidate " << static_cast<double>(log10l(c.candidate)) << " log10 current "
        << static_cast<double>(log10l(c.current)) << " u " << c.u;
  // In logs, far below the extended range, where both likelihoods are 0 as
  // products: log(0.1) = -2.3026, with and without the log Jacobian.
  struct LogCase {
    long double candidate, current, log_jacobian;
    double u;
    bool accepted;
  };
  const LogCase log_cases[] = {
      {-1.0e6L - 2.30L, -1.0e6L, 0.0L, 0.1, true},
      {-1.0e6L - 2.31L, -1.0e6L, 0.0L, 0.1, false},
      {-1.0e6L - 3.30L, -1.0e6L, 1.0L, 0.1, true},   // the Jacobian counts
      {-1.0e6L - 2.30L, -1.0e6L, -0.01L, 0.1, false},
      {-1.0e6L, -HUGE_VALL, 0.0L, 0.999999, true},  // out of an impossible state
      {-HUGE_VALL, -1.0e6L, 5.0L, 0.0, false},      // never into one
  };
  for (const LogCase &c : log_cases)
    EXPECT_EQ(accept_candidate_exact(c.candidate, c.current, c.u, c.log_jacobian), c.accepted)
        << "log candidate " << static_cast<double>(c.candidate) << " log current "
        << static_cast<double>(c.current) << " log J " << static_cast<double>(c.log_jacobian)
        << " u " << c.u;
}

TEST(WithinBounds, Table) {
  struct Case {
    ChainPoint p;
    bool inside;
  };
  const Case cases[] = {
      {{0.0, 0.0, 0.0, 0.0}, true}, {{1e9, 1e9, 1e9, 1.0}, true}, {{-1e-300, 1, 1, 0.5}, false},
      {{1, -0.1, 1, 0.5}, false},   {{1, 1, -2, 0.5}, false},     {{1, 1, 1, 1.0000001}, false},
      {{1, 1, 1, -0.5}, false},     {{NAN, 1, 1, 0.5}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(within_bounds(c.p), c.inside)
        << c.p[0] << " " << c.p[1] << " " << c.p[2] << " " << c.p[3];
}

TEST(CholeskyFactor, FactorsThePartThatMoves) {
  struct Case {
    const char *name;
    ChainMatrix covariance;
    bool ok;
  };
  const Case cases[] = {
      {"correlated", INSIDE.covariance(), true},
      {"diagonal", {{{4, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 9, 0}, {0, 0, 0, 0.25}}}, true},
      {"two held", {{{4, 0, 1, 0}, {0, 0, 0, 0}, {1, 0, 9, 0}, {0, 0, 0, 0}}}, true},
      {"all held", ChainMatrix{}, true},
      {"not positive definite", {{{1, 2, 0, 0}, {2, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, false},
      {"negative variance", {{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, false},
      {"not symmetric", {{{1, 0.5, 0, 0}, {0.4, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, false},
      {"held but correlated",
       {{{1, 0.5, 0, 0}, {0.5, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
       false},
      {"not a number", {{{NAN, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, false},
      {"infinite", {{{1, 0, 0, 0}, {0, INFINITY, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChainMatrix l;
    ASSERT_EQ(cholesky_factor(c.covariance, l), c.ok);
    if (!c.ok) continue;
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j) {
        double product = 0.0;
        for (int k = 0; k < NPARAMS; ++k) product += l[i][k] * l[j][k];
        EXPECT_NEAR(product, c.covariance[i][j], 1e-14 * (1 + std::fabs(c.covariance[i][j])));
        if (j > i || c.covariance[i][i] == 0.0) {
          EXPECT_EQ(l[i][j], 0.0);
        }
      }
  }
}

// The exact rule, with independent steps of fixed widths, samples the
// target itself: its mean and covariance, even where the bounds cut it.
TEST(ExactRule, SamplesTheTargetInsideTheBox) {
  auto rng = make_rng(11);
  Chain chain(INSIDE.mean(), SD, {.exact = true});
  const Moments m = moments(run(chain, INSIDE, 400000, rng.get()), 2000, 50);
  expect_moments(m, INSIDE.mean(), INSIDE.covariance());
}

TEST(ExactRule, SamplesTheTargetCutByTheBounds) {
  auto rng = make_rng(12);
  const Moments reference = moments(CUT.exact_draws(200000, rng.get()), 0, 50);
  Chain chain({0.05, 0.03, 2.0, 0.95}, {0.03, 0.02, 0.2, 0.05}, {.exact = true});
  const Moments m = moments(run(chain, CUT, 400000, rng.get()), 2000, 50);
  expect_moments(m, reference.mean, reference.cov, &reference);
  // The cut moves the mean well away from the Gaussian's: the check has teeth.
  EXPECT_GT(m.mean[0] - CUT.mean()[0], 10 * m.mean_se[0]);
  EXPECT_GT(CUT.mean()[3] - m.mean[3], 10 * m.mean_se[3]);
}

// The default rule accepts on exp(log10 Lc - log10 Lcur) = (Lc / Lcur)^0.434:
// it samples the target raised to that power, a covariance 2.3 times wider.
TEST(DefaultRule, SamplesTheTargetToThePower0434) {
  auto rng = make_rng(13);
  Chain chain(INSIDE.mean(), SD);
  const Moments m = moments(run(chain, INSIDE, 400000, rng.get()), 2000, 50);
  ChainMatrix widened;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j) widened[i][j] = INSIDE.covariance()[i][j] / LOG10_E;
  expect_moments(m, INSIDE.mean(), widened);
  // The exact rule on the likelihood to that power gives the same draws.
  auto rng2 = make_rng(14);
  Chain exact(INSIDE.mean(), SD, {.exact = true});
  expect_moments(moments(run(exact, INSIDE, 400000, rng2.get(), LOG10_E), 2000, 50), INSIDE.mean(),
                 widened);
}

// Adaptive Metropolis from widths a tenth of the target's: the frozen
// proposal is (2.38^2 / 4) times the target's covariance (plus the small
// diagonal), and the frozen chain samples the target.
TEST(AdaptiveProposal, LearnsTheTargetCovarianceAndFreezes) {
  auto rng = make_rng(15);
  ChainPoint widths;
  for (int k = 0; k < NPARAMS; ++k) widths[k] = SD[k] / 10;
  const int n = 30000;
  Chain chain({1.05, 0.52, 1.8, 0.48}, widths, {.exact = true, .adapt_iterations = n});
  run(chain, INSIDE, 1000, rng.get());
  const double early = covariance_error(chain.chain_covariance(), INSIDE.covariance());
  advance(chain, INSIDE, 1000, n - 1, rng.get());
  EXPECT_EQ(chain.frozen_at(), 0);  // one state short of n
  advance(chain, INSIDE, n - 1, n, rng.get());
  ASSERT_EQ(chain.frozen_at(), n);

  const double scale = 2.38 * 2.38 / 4;
  ChainMatrix frozen = chain.proposal_covariance(), learnt;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j)
      learnt[i][j] =
          frozen[i][j] / scale - (i == j ? HaarioAdaptation::DIAGONAL_SHARE * widths[i] * widths[i] : 0.0);
  const double late = covariance_error(learnt, INSIDE.covariance());
  EXPECT_LT(late, 0.1);
  EXPECT_LT(late, early / 2) << "early " << early;

  // Frozen, the chain is an ordinary Metropolis chain: it neither moves its
  // proposal nor misses the target.
  const Moments m = moments(advance(chain, INSIDE, n, n + 200000, rng.get()), 0, 50);
  EXPECT_EQ(chain.proposal_covariance(), frozen);
  expect_moments(m, INSIDE.mean(), INSIDE.covariance());
}

// Before the adaptation has states enough, the proposal is the widths'.
TEST(AdaptiveProposal, StartsWithTheWidths) {
  auto rng = make_rng(16);
  Chain chain(INSIDE.mean(), SD, {.exact = true, .adapt_iterations = 400});
  ChainMatrix widths{};
  for (int k = 0; k < NPARAMS; ++k) widths[k][k] = SD[k] * SD[k];
  run(chain, INSIDE, 100, rng.get());  // iteration 100 still proposes with the widths
  EXPECT_EQ(chain.proposal_covariance(), widths);
  advance(chain, INSIDE, 100, 101, rng.get());
  EXPECT_NE(chain.proposal_covariance(), widths);
  EXPECT_NE(chain.proposal_covariance()[0][1], 0.0);
}

// A start covariance (a proposal file's) serves from the first iteration:
// the joint steps have its covariance.
TEST(StartCovariance, StepsHaveItsCovariance) {
  auto rng = make_rng(17);
  Chain chain(INSIDE.mean(), SD,
              {.exact = true, .from_covariance = true, .start_covariance = INSIDE.covariance()});
  std::vector<ChainPoint> steps;
  for (int t = 0; t < 100000; ++t) {
    const ChainPoint c = chain.propose(rng.get());
    ChainPoint step;
    for (int k = 0; k < NPARAMS; ++k) step[k] = c[k] - INSIDE.mean()[k];
    steps.push_back(step);
  }
  expect_moments(moments(steps, 0, 50), ChainPoint{}, INSIDE.covariance());
}

// A start covariance that is not positive definite over the parameters it
// moves is refused with a FitError, for the application to report.
TEST(StartCovariance, RefusedWhenNotPositiveDefinite) {
  const ChainMatrix bad = {{{1, 2, 0, 0}, {2, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  for (bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "exact" : "default");
    std::string what = "accepted";
    try {
      Chain chain(INSIDE.mean(), SD,
                  {.exact = exact, .from_covariance = true, .start_covariance = bad});
    } catch (const FitError &e) {
      what = e.what();
    }
    EXPECT_EQ(what, "sampler: the start covariance is not positive definite\n");
  }
}

// With the exact rule a candidate is one draw per parameter, g * width +
// current, returned inside the bounds or not; outside, the decision draws no
// uniform variate and rejects.
TEST(ExactRule, RejectsACandidateOutsideTheBoundsWithoutADraw) {
  auto rng = make_rng(18);
  const ChainPoint start = {0.01, 0.5, 2.0, 0.99}, widths = {0.1, 0.01, 0.1, 0.1};
  Chain chain(start, widths, {.exact = true});
  chain.start(1.0L);
  int outside = 0;
  for (int isim = 1; isim <= 200; ++isim) {
    Rng copy(gsl_rng_clone(rng.get()));
    const ChainPoint candidate = chain.propose(rng.get());
    for (int k = 0; k < NPARAMS; ++k)
      EXPECT_EQ(candidate[k], gsl_ran_gaussian(copy.get(), 1.0) * widths[k] + start[k]);
    if (chain.needs_run(candidate)) continue;
    ++outside;
    EXPECT_FALSE(chain.decide(isim, candidate, 1.0L, rng.get()));
    EXPECT_EQ(gsl_rng_get(rng.get()), gsl_rng_get(copy.get()));
    EXPECT_EQ(chain.current(), start);
  }
  EXPECT_GT(outside, 50);
}

// A candidate whose run failed is rejected after the one uniform variate of a
// decision, under every rule and during an adaptation: the chain and its
// generator go on as after a candidate of likelihood 0, and a candidate the
// rule would take stays rejected.
TEST(FailedRun, RejectedAfterTheDecisionsDraw) {
  const ChainPoint start = {1.0, 0.5, 2.0, 0.3}, widths = {0.1, 0.01, 0.1, 0.1};
  for (const SamplerOptions &options :
       {SamplerOptions{}, SamplerOptions{.exact = true, .adapt_iterations = 3}}) {
    auto rng = make_rng(29), twin = make_rng(29);
    Chain failing(start, widths, options), zero(start, widths, options);
    failing.start(0.5L);
    zero.start(0.5L);
    for (int isim = 1; isim <= 6; ++isim) {
      const ChainPoint candidate = failing.propose(rng.get());
      ASSERT_EQ(candidate, zero.propose(twin.get()));
      failing.reject_failed_run(isim, candidate, rng.get());
      EXPECT_FALSE(zero.decide(isim, candidate, 0.0L, twin.get()));
      EXPECT_EQ(failing.current(), start);
      EXPECT_EQ(failing.proposal_covariance(), zero.proposal_covariance());
      EXPECT_EQ(gsl_rng_get(rng.get()), gsl_rng_get(twin.get())) << isim;
    }
  }
}

// Where a prior is 0 inside the bounds (outside a narrow uniform), the
// candidate is rejected as one outside them: no run, no uniform variate.
TEST(ExactRuleWithPrior, RejectsWhereThePriorIsZeroWithoutARunOrADraw) {
  auto rng = make_rng(41);
  const ChainPoint start = {1.0, 0.5, 2.0, 0.3};
  SamplerOptions options{.exact = true};
  options.priors[P_UNDERREP] = {PriorFamily::UNIFORM, 0.25, 0.35};
  Chain chain(start, {0.0, 0.0, 0.0, 0.1}, options);
  chain.start(1.0L);
  int zero = 0, run = 0;
  for (int isim = 1; isim <= 200; ++isim) {
    const ChainPoint candidate = chain.propose(rng.get());
    const bool inside = candidate[P_UNDERREP] >= 0.25 && candidate[P_UNDERREP] <= 0.35;
    ASSERT_EQ(chain.needs_run(candidate), inside) << candidate[P_UNDERREP];
    if (inside) {
      ++run;
      continue;  // the chain stays at its start
    }
    if (within_bounds(candidate)) ++zero;
    Rng copy(gsl_rng_clone(rng.get()));
    EXPECT_FALSE(chain.decide(isim, candidate, 1.0L, rng.get()));
    EXPECT_EQ(gsl_rng_get(rng.get()), gsl_rng_get(copy.get()));
    EXPECT_EQ(chain.current(), start);
  }
  EXPECT_GT(zero, 50);
  EXPECT_GT(run, 50);
}

// The default rule never proposes outside the bounds (it draws again).
TEST(DefaultRule, RedrawsIntoTheBounds) {
  auto rng = make_rng(19);
  Chain chain({0.01, 0.5, 2.0, 0.99}, {0.1, 0.01, 0.1, 0.1});
  chain.start(1.0L);
  for (int t = 0; t < 1000; ++t) ASSERT_TRUE(within_bounds(chain.propose(rng.get())));
}

// A parameter at a bound with a width of 0 stays there under every rule, and
// the chain does not spin drawing it again. Each case runs in a child with
// an alarm, so that a chain that spins fails instead of hanging the suite.
TEST(HeldParameter, StaysAtItsBoundUnderEveryRule) {
  struct Case {
    const char *name;
    int held;
    double value;
  };
  const Case holds[] = {{"UNDERREP at 1", 3, 1.0}, {"ALPHA at 0", 1, 0.0}};
  const SamplerOptions rules[] = {{}, {.exact = true}, {.exact = true, .adapt_iterations = 200}};
  for (const Case &c : holds)
    for (const SamplerOptions &rule : rules) {
      SCOPED_TRACE(std::string(c.name) + (rule.exact ? " exact" : " default") +
                   (rule.adapt_iterations > 0 ? " adaptive" : ""));
      const auto child = [&] {
        alarm(20);
        ChainPoint start = INSIDE.mean(), widths = SD;
        start[c.held] = c.value;
        widths[c.held] = 0.0;
        auto rng = make_rng(20);
        Chain chain(start, widths, rule);
        for (const ChainPoint &p : run(chain, INSIDE, 1000, rng.get()))
          if (p[c.held] != c.value) std::exit(2);
        std::exit(chain.id_current() > 0 ? 0 : 3);  // the others moved
      };
      EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
}

std::string saved(const Chain &chain) {
  StateRecord record;
  chain.save(record);
  return record.text();
}

// A chain restored from the saved state `text`, which it saves again as is.
Chain restored_from(const std::string &text) {
  Chain restored(ChainPoint{}, ChainPoint{});
  const auto record = StateRecord::parse(text);
  EXPECT_TRUE(record.has_value());
  EXPECT_TRUE(record && restored.restore(*record));
  EXPECT_EQ(saved(restored), text);
  return restored;
}

// A copy, or a chain restored from its saved state, takes the same path as
// the original with a copy of its generator, adaptation included.
TEST(ChainState, CopyAndSavedStateContinueTheSamePath) {
  auto rng = make_rng(21);
  Chain chain({1.05, 0.52, 1.8, 0.48}, SD, {.exact = true, .adapt_iterations = 300});
  run(chain, INSIDE, 150, rng.get());
  Chain restored = restored_from(saved(chain));
  Chain copy = chain;
  Rng rng_restored(gsl_rng_clone(rng.get())), rng_copy(gsl_rng_clone(rng.get()));
  for (int isim = 150; isim < 600; ++isim) {
    const ChainPoint a = chain.propose(rng.get());
    const ChainPoint b = restored.propose(rng_restored.get());
    const ChainPoint c = copy.propose(rng_copy.get());
    ASSERT_EQ(a, b) << isim;
    ASSERT_EQ(a, c) << isim;
    const long double la = chain.needs_run(a) ? INSIDE.likelihood(a) : 0.0L;
    EXPECT_EQ(chain.decide(isim, a, la, rng.get()),
              restored.decide(isim, b, la, rng_restored.get()));
    copy.decide(isim, c, la, rng_copy.get());
  }
  EXPECT_EQ(chain.frozen_at(), 300);
  EXPECT_EQ(saved(restored), saved(chain));
  EXPECT_EQ(saved(copy), saved(chain));
}

}  // namespace

namespace {

// The two-pass sample covariance (divisor n - 1) of `x`.
ChainMatrix two_pass_covariance(const std::vector<ChainPoint> &x) {
  ChainPoint mean{};
  for (const ChainPoint &p : x)
    for (int i = 0; i < NPARAMS; ++i) mean[i] += p[i] / static_cast<double>(x.size());
  ChainMatrix c{};
  for (const ChainPoint &p : x)
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j)
        c[i][j] += (p[i] - mean[i]) * (p[j] - mean[j]) / static_cast<double>(x.size() - 1);
  return c;
}

void expect_same_matrix(const ChainMatrix &got, const ChainMatrix &want, double relative) {
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j)
      EXPECT_NEAR(got[i][j], want[i][j], relative * std::sqrt(want[i][i] * want[j][j]))
          << i << " " << j;
}

}  // namespace

// With every candidate accepted, the adaptation's covariance of a handful of
// states is their sample covariance, to rounding.
TEST(AdaptiveProposal, ChainCovarianceIsTheSampleCovarianceOfTheStates) {
  auto rng = make_rng(23);
  Chain chain({1.0, 0.5, 2.0, 0.5}, SD, {.exact = true, .adapt_iterations = 100});
  chain.start(1.0L);
  std::vector<ChainPoint> states{chain.current()};
  for (int isim = 1; isim < 7; ++isim) {
    const ChainPoint candidate = chain.propose(rng.get());
    ASSERT_TRUE(chain.decide(isim, candidate, 1.0L, rng.get()));  // u < 1 / 1 always
    states.push_back(chain.current());
  }
  expect_same_matrix(chain.chain_covariance(), two_pass_covariance(states), 1e-12);
}

// The running covariance with its oldest points taken back equals the
// sample covariance of the points that are left.
TEST(RunningCovarianceTest, RemovingThePointsOfAWindow) {
  auto rng = make_rng(24);
  const std::vector<ChainPoint> x = INSIDE.exact_draws(40, rng.get());
  RunningCovariance running;
  for (const ChainPoint &p : x) running.add(p);
  for (int k = 0; k < 25; ++k) running.remove(x[k]);
  const std::vector<ChainPoint> rest(x.begin() + 25, x.end());
  EXPECT_EQ(running.count(), 15);
  expect_same_matrix(running.covariance(), two_pass_covariance(rest), 1e-12);
}

// A held parameter does not count among the d of 2.38^2 / d, and its row
// and column stay zero.
TEST(AdaptiveProposal, ScaleCountsOnlyTheParametersThatMove) {
  auto rng = make_rng(25);
  ChainPoint widths = SD;
  widths[P_UNDERREP] = 0.0;
  Chain chain(INSIDE.mean(), widths, {.exact = true, .adapt_iterations = 400});
  run(chain, INSIDE, 200, rng.get());
  const ChainMatrix sample = chain.chain_covariance();
  ChainMatrix want{};
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j)
      if (i != P_UNDERREP && j != P_UNDERREP)
        want[i][j] = 2.38 * 2.38 / 3 *
                     (sample[i][j] +
                      (i == j ? HaarioAdaptation::DIAGONAL_SHARE * widths[i] * widths[i] : 0.0));
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j)
      EXPECT_NEAR(chain.proposal_covariance()[i][j], want[i][j],
                  1e-12 * (std::fabs(want[i][j]) + 1e-300))
          << i << " " << j;
}

// The default rule's joint steps are drawn again whole until they lie in
// the bounds, as its independent steps are: an adaptive chain pressed
// against 0 and 1 never proposes outside.
TEST(DefaultRule, RedrawsAdaptiveJointStepsIntoTheBounds) {
  auto rng = make_rng(26);
  Chain chain({0.01, 0.01, 2.0, 0.99}, {0.03, 0.02, 0.2, 0.05}, {.adapt_iterations = 40});
  run(chain, CUT, 60, rng.get());
  ASSERT_NE(chain.proposal_covariance()[0][1], 0.0);  // joint steps
  for (int t = 0; t < 2000; ++t) ASSERT_TRUE(within_bounds(chain.propose(rng.get()))) << t;
}

namespace {

// A start 50 target standard deviations away from INSIDE's mean, in every
// parameter, with widths a guess of the right order.
Chain far_forgetting_chain(int n, double forget_rate, double weight = 10.0) {
  ChainPoint start;
  for (int k = 0; k < NPARAMS; ++k) start[k] = INSIDE.mean()[k] + 50 * SD[k];
  start[P_UNDERREP] = INSIDE.mean()[P_UNDERREP] - 10 * SD[P_UNDERREP];  // inside [0, 1]
  ChainPoint widths;
  for (int k = 0; k < NPARAMS; ++k) widths[k] = SD[k] / 3;
  SamplerOptions options{.exact = true, .adapt_iterations = n, .forgetting = true};
  options.forgetting_settings.forget_rate = forget_rate;
  options.forgetting_settings.initial_weight = weight;
  return Chain(start, widths, options);
}

}  // namespace

// Runs iterations first .. last - 1 of `chain` on the likelihood `f`
// (iteration 0 scored when first is 0); returns the states after each
// iteration and counts the accepted candidates.
template <typename F>
std::vector<ChainPoint> walk(Chain &chain, const F &f, int first, int last, gsl_rng *rng,
                             int *accepted = nullptr) {
  std::vector<ChainPoint> states;
  if (first == 0) {
    chain.start(f(chain.current()));
    states.push_back(chain.current());
    first = 1;
  }
  for (int isim = first; isim < last; ++isim) {
    const ChainPoint candidate = chain.propose(rng);
    const bool a =
        chain.decide(isim, candidate, chain.needs_run(candidate) ? f(candidate) : 0.0L, rng);
    if (accepted != nullptr && a) ++*accepted;
    states.push_back(chain.current());
  }
  return states;
}

// From a start 50 standard deviations away the climb dominates the states:
// dropping the older half recovers the target's covariance, keeping them
// all (a forget rate of 0) does not.
TEST(ForgettingAdaptation, RecoversTheCovarianceFromAFarStart) {
  const auto f = [](const ChainPoint &x) { return INSIDE.likelihood(x); };
  double error[2];
  const double rates[2] = {0.5, 0.0};
  for (int r = 0; r < 2; ++r) {
    auto rng = make_rng(30);
    // (12,000 iterations: after 4,000 the climb still filled the window for
    // about a third of the seeds tried, with or without the gain's offset.)
    const int n = 12000;
    Chain chain = far_forgetting_chain(n, rates[r]);
    walk(chain, f, 0, n, rng.get());
    ASSERT_EQ(chain.frozen_at(), n);
    error[r] = covariance_error(chain.chain_covariance(), INSIDE.covariance());
  }
  EXPECT_LT(error[0], 0.3);
  EXPECT_GT(error[1], 10 * error[0]);
}

// The scale is steered to the target acceptance from widths 20 times too
// narrow or too wide: the frozen chain accepts near the target (within
// 0.05, where a fixed scale would accept almost all or almost none).
TEST(ForgettingAdaptation, ScaleReachesTheTargetAcceptance) {
  const auto f = [](const ChainPoint &x) { return INSIDE.likelihood(x); };
  for (double target : {0.234, 0.44})
    for (double wrong : {0.05, 20.0}) {
      SCOPED_TRACE(testing::Message() << "target " << target << " widths x " << wrong);
      auto rng = make_rng(31);
      ChainPoint widths;
      for (int k = 0; k < NPARAMS; ++k) widths[k] = SD[k] * wrong;
      SamplerOptions options{.exact = true, .adapt_iterations = 3000, .forgetting = true};
      options.forgetting_settings.acceptance_target = target;
      Chain chain(INSIDE.mean(), widths, options);
      walk(chain, f, 0, 3000, rng.get());
      int accepted = 0;
      walk(chain, f, 3000, 23000, rng.get(), &accepted);
      EXPECT_NEAR(accepted / 20000.0, target, 0.05);
    }
}

// The start proposal's weight w, worked by hand after two observations of
// a window that keeps every state (forget rate 0), with BETA and OVERDISP
// moving (d = 2): the states x0, x1, x2 have the scatter S about their mean
// (S = 2 C), and the steps take s^2 (2.38^2 / d) (S + w V0) / (2 + w), V0
// the start proposal over 2.38^2 / d; s is the adaptation's own scale.
TEST(ForgettingAdaptation, StartProposalWeighsAsManyStates) {
  const ChainMatrix start = {{{0.01, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0.04, 0}, {0, 0, 0, 0}}};
  const ChainPoint x[3] = {{1.0, 0.5, 2.0, 0.5}, {1.3, 0.5, 2.0, 0.5}, {1.0, 0.5, 2.6, 0.5}};
  // Deviations from the mean (1.1, 2.2): BETA -0.1, 0.2, -0.1; OVERDISP -0.2, -0.2, 0.4.
  const double scatter_beta = 0.06, scatter_overdisp = 0.24, scatter_both = -0.06;
  const double base = 2.38 * 2.38 / 2;
  for (double w : {0.0, 1.0, 10.0}) {
    SCOPED_TRACE(testing::Message() << "weight " << w);
    ForgettingAdaptation adaptation({.forget_rate = 0.0, .initial_weight = w, .adapt_end = 100},
                                    start);
    GaussianProposal proposal({0.1, 0.0, 0.2, 0.0});
    adaptation.start(x[0]);
    adaptation.observe(1, x[1], true, proposal);
    adaptation.observe(2, x[2], true, proposal);
    const double s2 = adaptation.scale() * adaptation.scale();
    ChainMatrix want{};
    want[P_BETA][P_BETA] = s2 * (base * scatter_beta + w * 0.01) / (2 + w);
    want[P_OVERDISP][P_OVERDISP] = s2 * (base * scatter_overdisp + w * 0.04) / (2 + w);
    want[P_BETA][P_OVERDISP] = want[P_OVERDISP][P_BETA] = s2 * base * scatter_both / (2 + w);
    ASSERT_TRUE(proposal.joint());
    expect_same_matrix(proposal.covariance(), want, 1e-12);
  }
}

// After the states of iterations 0 to n the window holds those from
// iteration floor(rate x (n + 1)) on, and their covariance.
TEST(ForgettingAdaptation, WindowHoldsTheLatestStates) {
  auto rng = make_rng(33);
  const std::vector<ChainPoint> x = INSIDE.exact_draws(41, rng.get());
  for (double rate : {0.0, 0.5, 0.9}) {
    ForgettingAdaptation adaptation({.forget_rate = rate, .adapt_end = 1000},
                                    {{{SD[0] * SD[0], 0, 0, 0},
                                      {0, SD[1] * SD[1], 0, 0},
                                      {0, 0, SD[2] * SD[2], 0},
                                      {0, 0, 0, SD[3] * SD[3]}}});
    GaussianProposal proposal(SD);
    adaptation.start(x[0]);
    for (int n = 1; n < static_cast<int>(x.size()); ++n) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << ", iteration " << n);
      adaptation.observe(n, x[n], true, proposal);
      const long first = static_cast<long>(rate * (n + 1));
      ASSERT_EQ(adaptation.window_size(), n + 1 - first);
      // Taking states back out of a running sum loses digits: 1e-6 is
      // still far below the change of one state more or less.
      if (n % 10 == 0)
        expect_same_matrix(adaptation.chain_covariance(),
                           two_pass_covariance({x.begin() + first, x.begin() + n + 1}), 1e-6);
    }
  }
}

// From ADAPT_ITERATIONS on, the proposal is what it was when it froze, bit
// for bit: its covariance and the forgetting adaptation's scale, under each
// schedule, rule and scale of the steps, for thousands of iterations of
// accepted and rejected candidates alike.
TEST(AdaptiveProposal, FrozenBitForBitAfterTheAdaptation) {
  const auto f = [](const ChainPoint &x) { return INSIDE.likelihood(x); };
  struct Case {
    const char *name;
    SamplerOptions options;
  };
  const int n = 500;
  const Case cases[] = {
      {"haario", {.exact = true, .adapt_iterations = n}},
      {"forgetting", {.exact = true, .adapt_iterations = n, .forgetting = true}},
      {"forgetting, default rule", {.adapt_iterations = n, .forgetting = true}},
      {"forgetting, log scale",
       {.exact = true, .adapt_iterations = n, .forgetting = true, .unconstrained = true}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto rng = make_rng(40);
    Chain chain(INSIDE.mean(), SD, c.options);
    walk(chain, f, 0, n, rng.get());
    ASSERT_EQ(chain.frozen_at(), n);
    const ChainMatrix covariance = chain.proposal_covariance();
    const double scale = chain.adaptive_scale();
    int accepted = 0;
    for (int isim = n; isim < n + 3000; ++isim) {
      int a = 0;
      walk(chain, f, isim, isim + 1, rng.get(), &a);
      accepted += a;
      ASSERT_EQ(std::memcmp(&covariance, &chain.proposal_covariance(), sizeof covariance), 0)
          << "the covariance moved at iteration " << isim;
      const double now = chain.adaptive_scale();
      ASSERT_EQ(std::memcmp(&scale, &now, sizeof scale), 0)
          << "the scale moved at iteration " << isim << ": " << now << " from " << scale;
    }
    // Both outcomes were seen, so a schedule that moves on either is caught.
    EXPECT_GT(accepted, 100);
    EXPECT_LT(accepted, 2900);
  }
}

// Independent skewed targets on the box: BETA, ALPHA and OVERDISP gamma,
// UNDERREP beta, each pressed toward a bound, as the likelihood times the
// flat prior.
struct SkewedTarget {
  double shape[3] = {2.0, 1.5, 3.0}, scale[3] = {0.5, 0.01, 3.0};
  double a = 2.0, b = 5.0;
  long double operator()(const ChainPoint &x) const {
    if (!within_bounds(x)) return 0.0L;
    long double l = 1.0L;
    for (int k = 0; k < 3; ++k) l *= gsl_ran_gamma_pdf(x[k], shape[k], scale[k]);
    return l * gsl_ran_beta_pdf(x[P_UNDERREP], a, b);
  }
  ChainPoint mean() const {
    return {shape[0] * scale[0], shape[1] * scale[1], shape[2] * scale[2], a / (a + b)};
  }
  ChainPoint variance() const {
    return {shape[0] * scale[0] * scale[0], shape[1] * scale[1] * scale[1],
            shape[2] * scale[2] * scale[2], a * b / ((a + b) * (a + b) * (a + b + 1))};
  }
};

// Steps on the log / logit scale with the Jacobian in the ratio sample the
// target on the box itself: its means and variances within 4.5 standard
// errors. (Without the Jacobian the chain would sample the target times
// x, or x (1 - x): a gamma of shape one higher, means off by a whole scale.)
TEST(UnconstrainedSteps, SampleTheFlatPriorPosteriorOnTheBox) {
  const SkewedTarget target;
  auto rng = make_rng(32);
  SamplerOptions options{
      .exact = true, .adapt_iterations = 2000, .forgetting = true, .unconstrained = true};
  Chain chain({1.0, 0.015, 9.0, 0.3}, {0.5, 0.01, 4.0, 0.1}, options);
  walk(chain, target, 0, 2000, rng.get());
  ASSERT_EQ(chain.frozen_at(), 2000);
  const Moments m = moments(walk(chain, target, 2000, 202000, rng.get()), 0, 50);
  for (int k = 0; k < NPARAMS; ++k) {
    EXPECT_NEAR(m.mean[k], target.mean()[k], 4.5 * m.mean_se[k]) << k;
    EXPECT_NEAR(m.cov[k][k], target.variance()[k], 4.5 * m.cov_se[k][k]) << k;
    EXPECT_LT(m.mean_se[k], 0.02 * target.mean()[k]) << k;  // the check has teeth
  }
}

// A t proposal for SkewedTarget on the log / logit scale, its location near
// the target's means, UNDERREP held when `held`.
TDistribution skewed_t_proposal(bool held = false) {
  TDistribution t{.df = 4, .location = {0.0, std::log(0.015), std::log(9.0), std::log(0.3 / 0.7)}};
  for (int k = 0; k < NPARAMS; ++k) t.scale[k][k] = 0.5;
  t.scale[P_BETA][P_OVERDISP] = t.scale[P_OVERDISP][P_BETA] = 0.1;
  if (held) t.scale[P_UNDERREP][P_UNDERREP] = 0.0;
  return t;
}

// Two t's for SkewedTarget: skewed_t_proposal(held) and a narrower one of
// other degrees of freedom a little above it in BETA and ALPHA, weighted 3 : 2.
TMixture skewed_t_mixture(bool held = false) {
  TDistribution upper = skewed_t_proposal(held);
  upper.df = 7.0;
  upper.location[P_BETA] += 0.4;
  upper.location[P_ALPHA] += 0.3;
  for (int k = 0; k < NPARAMS; ++k) upper.scale[k][k] *= 0.5;
  return {{3.0, 2.0}, {skewed_t_proposal(held), upper}};
}

// A copy or a restored chain goes on as the chain does: that of the
// forgetting adaptation on the unconstrained scale, window and scale
// included, and an independence chain, its t or t mixture included (with a
// parameter held).
TEST(ChainState, UnconstrainedStateContinuesTheSamePath) {
  const SkewedTarget target;
  const struct {
    const char *name;
    SamplerOptions options;
  } cases[] = {
      {"forgetting",
       {.exact = true, .adapt_iterations = 300, .forgetting = true, .unconstrained = true}},
      {"independence",
       {.exact = true, .independence = true, .t_proposal = single_component(skewed_t_proposal())}},
      {"independence, UNDERREP held",
       {.exact = true,
        .independence = true,
        .t_proposal = single_component(skewed_t_proposal(true))}},
      {"independence, a mixture",
       {.exact = true, .independence = true, .t_proposal = skewed_t_mixture()}},
      {"independence, a mixture with UNDERREP held",
       {.exact = true, .independence = true, .t_proposal = skewed_t_mixture(true)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto rng = make_rng(33);
    Chain chain({1.0, 0.015, 9.0, 0.3}, {0.5, 0.01, 4.0, 0.1}, c.options);
    walk(chain, target, 0, 150, rng.get());
    ASSERT_GT(chain.id_current(), 0);
    Chain restored = restored_from(saved(chain));
    EXPECT_TRUE(restored.unconstrained());
    EXPECT_EQ(restored.proposes_independently(), c.options.independence);
    // What the record does not hold but the chain decides on (the t's density
    // at the state) is the chain's too: from the state saved, each of 200
    // candidates with its own uniform is decided the same way.
    for (unsigned long k = 0; k < 200; ++k) {
      Chain one = chain, other = restored;
      auto r1 = make_rng(1000 + k), r2 = make_rng(1000 + k);
      const ChainPoint candidate = one.propose(r1.get());
      ASSERT_EQ(other.propose(r2.get()), candidate);
      const long double l = target(candidate);
      ASSERT_EQ(other.decide(150, candidate, l, r2.get()), one.decide(150, candidate, l, r1.get()))
          << k;
    }
    Rng rng_restored(gsl_rng_clone(rng.get()));
    Chain copy = chain;
    Rng rng_copy(gsl_rng_clone(rng.get()));
    int accepted = 0;
    const auto a = walk(chain, target, 150, 600, rng.get(), &accepted);
    EXPECT_EQ(walk(restored, target, 150, 600, rng_restored.get()), a);
    EXPECT_EQ(walk(copy, target, 150, 600, rng_copy.get()), a);
    EXPECT_GT(accepted, 20);  // the path runs through both outcomes
    EXPECT_LT(accepted, 440);
    if (c.options.forgetting) {
      EXPECT_EQ(chain.frozen_at(), 300);
    }
    EXPECT_EQ(saved(restored), saved(chain));
    if (moving_scale(c.options.t_proposal)[P_UNDERREP][P_UNDERREP] == 0.0 &&
        c.options.independence) {
      for (const ChainPoint &p : a) EXPECT_EQ(p[P_UNDERREP], 0.3);
    }
  }
}

// Every entry of the state counts: a record without one of them, or with one
// out of its range, is refused and changes nothing (for an independence
// chain too: its t, and the transform its t implies).
TEST(ChainState, IncompleteStateIsRefusedAndChangesNothing) {
  const SkewedTarget skewed;
  const struct {
    const char *name;
    SamplerOptions options;
    std::vector<const char *> bad;  // entries out of their range
  } cases[] = {
      {"haario",
       {.exact = true, .adapt_iterations = 50},
       {"chain_exact 2", "chain_joint -1", "chain_states -4"}},
      {"independence",
       {.exact = true, .independence = true, .t_proposal = single_component(skewed_t_proposal())},
       {"chain_exact 0", "chain_sampler random-walk", "chain_t_df -1", "chain_t_scale_1 -1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto rng = make_rng(22);
    Chain chain(INSIDE.mean(), SD, c.options);
    if (c.options.independence)
      walk(chain, skewed, 0, 80, rng.get());
    else
      run(chain, INSIDE, 80, rng.get());
    const std::string text = saved(chain);
    Chain other(ChainPoint{}, SD);
    const std::string before = saved(other);
    std::vector<std::string> lines;
    for (size_t at = 0, next; at < text.size(); at = next + 1) {
      next = text.find('\n', at);
      lines.push_back(text.substr(at, next - at + 1));
    }
    ASSERT_GT(lines.size(), 10u);
    for (size_t drop = 0; drop < lines.size(); ++drop) {
      std::string t;
      for (size_t k = 0; k < lines.size(); ++k)
        if (k != drop) t += lines[k];
      const auto record = StateRecord::parse(t);
      ASSERT_TRUE(record.has_value());
      if (lines[drop].starts_with("chain_log_likelihood ")) {
        // A state saved before the log likelihood was kept takes the log of
        // its likelihood.
        Chain old = other;
        ASSERT_TRUE(old.restore(*record));
        EXPECT_EQ(old.log_likelihood(), logl(chain.likelihood()));
        continue;
      }
      EXPECT_FALSE(other.restore(*record)) << "without " << lines[drop];
      EXPECT_EQ(saved(other), before);
    }
    EXPECT_NE(text.find("chain_log_likelihood "), std::string::npos);
    for (const char *bad : c.bad) {
      auto record = StateRecord::parse(text);
      ASSERT_TRUE(record.has_value());
      const std::string key(bad, std::strchr(bad, ' '));
      const char *value = std::strchr(bad, ' ') + 1;
      if (key.starts_with("chain_t_")) {
        double v[NPARAMS];
        const size_t n = key == "chain_t_df" ? 1 : NPARAMS;
        ASSERT_TRUE(record->get_doubles(key, v, n));
        v[n == 1 ? 0 : 1] = std::atof(value);  // the df, or a variance
        record->put_doubles(key, v, n);
      } else if (key == "chain_sampler") {
        record->put(key, value);
      } else {
        record->put_int(key, std::atoll(value));
      }
      EXPECT_FALSE(other.restore(*record)) << bad;
      EXPECT_EQ(saved(other), before);
    }
  }
}

namespace {

// A correlated Gaussian on the log / logit scale, with BETA and ALPHA
// correlated at 0.99 (the ridge of the model's posterior), given to the
// chain as a density on the box: N(y(x)) / J(x), J = dx/dy the Jacobian.
// Steps on that scale with the Jacobian in the ratio sample y ~ N exactly.
struct LogScaleGaussian {
  ChainPoint mean{std::log(0.5), std::log(0.01), std::log(5.0), std::log(0.3 / 0.7)};
  ChainPoint sd{0.3, 0.3, 0.4, 0.3};
  ChainMatrix correlation{
      {{1.0, 0.99, 0.0, 0.0}, {0.99, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, -0.3}, {0.0, 0.0, -0.3, 1.0}}};
  ParameterTransform transform{std::array<bool, NPARAMS>{true, true, true, true}};

  ChainMatrix covariance() const {
    ChainMatrix c;
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j) c[i][j] = sd[i] * sd[j] * correlation[i][j];
    return c;
  }
  // log N(y(x)) - log J(x), up to a constant.
  long double log_density(const ChainPoint &x) const {
    if (!within_bounds(x) || x[P_UNDERREP] <= 0.0 || x[P_UNDERREP] >= 1.0) return -HUGE_VALL;
    for (int k = 0; k < 3; ++k)
      if (x[k] <= 0.0) return -HUGE_VALL;
    const ChainPoint y = transform.to_unconstrained(x);
    // The quadratic form through the precision of the two blocks.
    const double r01 = correlation[0][1], r23 = correlation[2][3];
    double z[NPARAMS];
    for (int k = 0; k < NPARAMS; ++k) z[k] = (y[k] - mean[k]) / sd[k];
    const double q = (z[0] * z[0] - 2 * r01 * z[0] * z[1] + z[1] * z[1]) / (1 - r01 * r01) +
                     (z[2] * z[2] - 2 * r23 * z[2] * z[3] + z[3] * z[3]) / (1 - r23 * r23);
    long double log_j = 0.0L;
    for (int k = 0; k < 3; ++k) log_j += logl(x[k]);
    log_j += logl(x[P_UNDERREP]) + log1pl(-static_cast<long double>(x[P_UNDERREP]));
    return -0.5L * q - log_j;
  }
};

}  // namespace

// The forgetting adaptation on the log / logit scale through the real chain:
// the frozen chain's draws, carried to that scale, have the Gaussian's means,
// variances and covariances (the 0.99 one too) within 4.5 batch-means
// standard errors. Without the Jacobian the chain samples N(y) / J(y) on the
// log scale instead, whose means are shifted by -Sigma 1 (about -0.18 for BETA
// and ALPHA, -0.16 for OVERDISP): the check asserts that 4.5 standard errors
// are well under that.
TEST(UnconstrainedSteps, ForgettingSamplesACorrelatedGaussianOnTheLogScale) {
  const LogScaleGaussian target;
  const auto f = [&](const ChainPoint &x) { return target.log_density(x); };
  auto rng = make_rng(41);
  SamplerOptions options{
      .exact = true, .adapt_iterations = 5000, .forgetting = true, .unconstrained = true};
  const ChainPoint start = target.transform.from_unconstrained(target.mean);
  ChainPoint widths;
  for (int k = 0; k < NPARAMS; ++k) widths[k] = 0.05 * start[k];
  Chain chain(start, widths, options);
  const auto step = [&](int isim) {
    const ChainPoint c = chain.propose(rng.get());
    const long double l = chain.needs_run(c) ? f(c) : -HUGE_VALL;
    chain.decide(isim, c, expl(l), l, rng.get());
  };
  chain.start(expl(f(start)), f(start));
  for (int isim = 1; isim < 5000; ++isim) step(isim);
  ASSERT_EQ(chain.frozen_at(), 5000);
  std::vector<ChainPoint> y;
  for (int isim = 5000; isim < 205000; ++isim) {
    step(isim);
    y.push_back(target.transform.to_unconstrained(chain.current()));
  }
  const Moments m = moments(y, 0, 50);
  expect_moments(m, target.mean, target.covariance());
  const ChainMatrix cov = target.covariance();
  for (int k = 0; k < 3; ++k) {
    double shift = 0.0;  // (Sigma 1) over the log coordinates
    for (int j = 0; j < 3; ++j) shift += cov[k][j];
    EXPECT_LT(4.5 * m.mean_se[k], 0.25 * shift) << k;
  }
  EXPECT_LT(4.5 * m.cov_se[0][1], 0.1 * cov[0][1]);
}

// A forgetting chain saved before its gain had an offset (no
// chain_gain_offset entry) goes on with the gain it had, c / i^(2/3): as a
// chain of offset 0 does, and not as one of the default offset.
TEST(ChainState, ForgettingStateWithoutAGainOffsetKeepsItsOldGain) {
  const SkewedTarget target;
  SamplerOptions options{
      .exact = true, .adapt_iterations = 300, .forgetting = true, .unconstrained = true};
  options.forgetting_settings.gain_offset = 0.0;
  auto rng = make_rng(34);
  Chain old_gain({1.0, 0.015, 9.0, 0.3}, {0.5, 0.01, 4.0, 0.1}, options);
  walk(old_gain, target, 0, 100, rng.get());
  std::string text = saved(old_gain);
  const size_t at = text.find("chain_gain_offset ");
  ASSERT_NE(at, std::string::npos);
  text.erase(at, text.find('\n', at) - at + 1);
  const auto record = StateRecord::parse(text);
  ASSERT_TRUE(record.has_value());
  Chain restored(ChainPoint{}, ChainPoint{});
  ASSERT_TRUE(restored.restore(*record));
  EXPECT_EQ(saved(restored), saved(old_gain));
  Rng rng_restored(gsl_rng_clone(rng.get()));
  walk(old_gain, target, 100, 300, rng.get());
  walk(restored, target, 100, 300, rng_restored.get());
  EXPECT_EQ(restored.adaptive_scale(), old_gain.adaptive_scale());
  EXPECT_EQ(restored.proposal_covariance(), old_gain.proposal_covariance());
  // The default offset would have steered the scale elsewhere.
  options.forgetting_settings.gain_offset = ForgettingSettings{}.gain_offset;
  auto rng_new = make_rng(34);
  Chain new_gain({1.0, 0.015, 9.0, 0.3}, {0.5, 0.01, 4.0, 0.1}, options);
  walk(new_gain, target, 0, 300, rng_new.get());
  EXPECT_NE(new_gain.adaptive_scale(), old_gain.adaptive_scale());
}

namespace {

// A likelihood of one parameter (the others held) whose product with a
// conjugate prior is a posterior known in closed form.
struct ConjugateCase {
  const char *name;
  int k;
  ParameterPrior prior;
  long double (*log_likelihood)(double x);
  double start, width;
  double mean, variance;  // of the posterior
};

double square(double x) { return x * x; }

// The lognormal case: the prior N(-5, 0.5^2) and the likelihood's
// N(-4.6, 0.3^2) on log ALPHA give a lognormal posterior.
constexpr double LN_PRECISION = 1.0 / 0.25 + 1.0 / 0.09;
constexpr double LN_MU = (-5.0 / 0.25 - 4.6 / 0.09) / LN_PRECISION;
const double LN_S2 = 1.0 / LN_PRECISION;

const ConjugateCase CONJUGATE[] = {
    {"beta 2 5 prior, 7 of 20 reported", P_UNDERREP, {PriorFamily::BETA, 2.0, 5.0},
     [](double u) { return 7.0L * logl(u) + 13.0L * log1pl(-u); }, 0.3, 0.2, 9.0 / 27.0,
     9.0 * 18.0 / (27.0 * 27.0 * 28.0)},
    {"normal 1 0.2 prior, Gaussian likelihood around 1.2", P_BETA,
     {PriorFamily::NORMAL, 1.0, 0.2},
     [](double b) { return static_cast<long double>(-0.5 * square((b - 1.2) / 0.1)); }, 1.2,
     0.2, (1.2 / 0.01 + 1.0 / 0.04) / 125.0, 1.0 / 125.0},
    {"gamma 3 0.5 prior, 30 events in 4 units", P_OVERDISP, {PriorFamily::GAMMA, 3.0, 0.5},
     [](double l) { return 30.0L * logl(l) - 4.0L * l; }, 7.0, 3.0, 33.0 / 4.5,
     33.0 / (4.5 * 4.5)},
    {"lognormal -5 0.5 prior, likelihood lognormal in ALPHA", P_ALPHA,
     {PriorFamily::LOGNORMAL, -5.0, 0.5},
     [](double a) { return static_cast<long double>(-0.5 * square((std::log(a) + 4.6) / 0.3)); },
     0.01, 0.006, std::exp(LN_MU + LN_S2 / 2.0),
     (std::exp(LN_S2) - 1.0) * std::exp(2.0 * LN_MU + LN_S2)},
    // The prior's support alone bounds the posterior.
    {"uniform 0.2 0.5 prior, flat likelihood", P_UNDERREP, {PriorFamily::UNIFORM, 0.2, 0.5},
     [](double) { return 0.0L; }, 0.3, 0.2, 0.35, 0.09 / 12.0},
};

}  // namespace

// The exact rule with a prior samples the posterior, likelihood times prior
// on the parameter's own scale, whether its steps are taken on that scale
// or on the log / logit one (where the Jacobian is a term of its own): the
// posterior mean and variance of five conjugate cases within 4.5 standard
// errors.
TEST(ExactRuleWithPrior, SamplesTheConjugatePosterior) {
  unsigned long seed = 40;
  for (const ConjugateCase &c : CONJUGATE)
    for (const bool unconstrained : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (unconstrained ? ", log / logit steps" : ", own scale"));
      ChainPoint start = {1.0, 0.01, 5.0, 0.3}, widths{};
      start[c.k] = c.start;
      widths[c.k] = c.width;
      SamplerOptions options{.exact = true, .unconstrained = unconstrained};
      options.priors[c.k] = c.prior;
      Chain chain(start, widths, options);
      auto rng = make_rng(seed++);
      const auto log_l = [&](const ChainPoint &x) {
        return chain.needs_run(x) ? c.log_likelihood(x[c.k]) : -HUGE_VALL;
      };
      chain.start(expl(log_l(start)), log_l(start));
      std::vector<ChainPoint> states;
      for (int isim = 1; isim < 200000; ++isim) {
        const ChainPoint candidate = chain.propose(rng.get());
        const long double l = log_l(candidate);
        chain.decide(isim, candidate, expl(l), l, rng.get());
        states.push_back(chain.current());
      }
      const Moments m = moments(states, 1000, 50);
      EXPECT_NEAR(m.mean[c.k], c.mean, 4.5 * m.mean_se[c.k]);
      EXPECT_NEAR(m.cov[c.k][c.k], c.variance, 4.5 * m.cov_se[c.k][c.k]);
      EXPECT_LT(m.mean_se[c.k], 0.02 * std::sqrt(c.variance));  // the check has teeth
    }
}

namespace {

// A t proposal for LogScaleGaussian a little off: its location half a
// standard deviation away in every coordinate, its scale matrix the target's
// covariance 1.3^2 times (with df 5 the proposal's covariance is 5/3 of
// that, 2.8 times the target's).
TDistribution off_t_proposal(const LogScaleGaussian &target, double df = 5.0) {
  TDistribution t{.df = df};
  const ChainMatrix cov = target.covariance();
  for (int i = 0; i < NPARAMS; ++i) {
    t.location[i] = target.mean[i] + 0.5 * target.sd[i];
    for (int j = 0; j < NPARAMS; ++j) t.scale[i][j] = 1.3 * 1.3 * cov[i][j];
  }
  return t;
}

// The log density of the Gaussian N(mean, cov) at y over the coordinates
// cov moves, by GSL.
double gaussian_log_density(const ChainPoint &y, const ChainPoint &mean, const ChainMatrix &cov) {
  int moving[NPARAMS], d = 0;
  for (int k = 0; k < NPARAMS; ++k)
    if (cov[k][k] > 0.0) moving[d++] = k;
  double x[NPARAMS], m[NPARAMS], l[NPARAMS * NPARAMS], work[NPARAMS];
  for (int a = 0; a < d; ++a) {
    x[a] = y[moving[a]];
    m[a] = mean[moving[a]];
    for (int b = 0; b < d; ++b) l[a * d + b] = cov[moving[a]][moving[b]];
  }
  gsl_matrix_view lm = gsl_matrix_view_array(l, d, d);
  if (gsl_linalg_cholesky_decomp1(&lm.matrix) != GSL_SUCCESS) std::abort();
  gsl_vector_view xv = gsl_vector_view_array(x, d), mv = gsl_vector_view_array(m, d),
                  wv = gsl_vector_view_array(work, d);
  double result = 0.0;
  gsl_ran_multivariate_gaussian_log_pdf(&xv.vector, &mv.vector, &lm.matrix, &result, &wv.vector);
  return result;
}

}  // namespace

// In one dimension (the others held) the t's log density is GSL's t density
// of the standardised value less the log of the scale, for a wide range of
// degrees of freedom and far into the tails.
TEST(TProposal, OneDimensionalDensityIsGslsT) {
  for (double df : {0.5, 1.0, 5.0, 40.0}) {
    TDistribution t{.df = df};
    t.location[P_OVERDISP] = 1.7;
    t.scale[P_OVERDISP][P_OVERDISP] = 0.09;
    const TProposal q(t);
    for (double z : {-30.0, -2.0, 0.0, 0.3, 4.0}) {
      const ChainPoint y = {9.0, -9.0, 1.7 + 0.3 * z, 9.0};
      EXPECT_NEAR(static_cast<double>(q.log_density(y)),
                  std::log(gsl_ran_tdist_pdf(z, df)) - std::log(0.3), 1e-12)
          << "df " << df << " z " << z;
    }
  }
}

// The draws have the t's distribution and the density is theirs: a
// Gaussian's importance weights N(y) / q(y) over the t's draws average 1
// (which a density off by a constant, or of other degrees of freedom, misses),
// the draws' covariance is df / (df - 2) S, and held parameters keep the
// current value.
TEST(TProposal, DensityIsThatOfItsDraws) {
  const LogScaleGaussian target;
  struct Case {
    const char *name;
    double df;
    std::array<bool, NPARAMS> held;
  };
  const Case cases[] = {{"df 5", 5.0, {}},
                        {"df 3, ALPHA and UNDERREP held", 3.0, {false, true, false, true}},
                        {"df 30", 30.0, {}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TDistribution t = off_t_proposal(target, c.df);
    for (int k = 0; k < NPARAMS; ++k)
      if (c.held[k])
        for (int j = 0; j < NPARAMS; ++j) t.scale[k][j] = t.scale[j][k] = 0.0;
    const TProposal q(t);
    const ChainPoint current = {-1.0, -2.0, -3.0, -4.0};
    auto rng = make_rng(50);
    const int n = 200000;
    std::vector<ChainPoint> draws;
    double sum = 0.0, sum2 = 0.0;
    for (int i = 0; i < n; ++i) {
      ChainPoint y = q.draw(current, rng.get());
      const double w = std::exp(gaussian_log_density(y, t.location, t.scale) -
                                static_cast<double>(q.log_density(y)));
      sum += w;
      sum2 += w * w;
      for (int k = 0; k < NPARAMS; ++k) {
        if (c.held[k]) {
          ASSERT_EQ(y[k], current[k]);
          y[k] = 0.0;  // so that its moments are exactly 0
        }
      }
      draws.push_back(y);
    }
    const double mean = sum / n, se = std::sqrt((sum2 / n - mean * mean) / n);
    EXPECT_NEAR(mean, 1.0, 4.5 * se);
    EXPECT_LT(4.5 * se, 0.02);
    ChainMatrix cov;
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j) cov[i][j] = c.df / (c.df - 2.0) * t.scale[i][j];
    ChainPoint location = t.location;
    for (int k = 0; k < NPARAMS; ++k)
      if (c.held[k]) location[k] = 0.0;
    expect_moments(moments(draws, 0, 50), location, cov);
  }
}

namespace {

// Two t's far apart in log(BETA) (ten scale widths and more), correlated
// within, UNDERREP held in both; weights 1 : 3, as a file may hold them
// before they are divided by their sum.
TMixture two_mode_mixture() {
  TDistribution a{.df = 6.0, .location = {0.0, -5.0, 1.0, 0.0}};
  a.scale[P_BETA][P_BETA] = 0.01;
  a.scale[P_ALPHA][P_ALPHA] = 0.09;
  a.scale[P_OVERDISP][P_OVERDISP] = 0.04;
  a.scale[P_BETA][P_ALPHA] = a.scale[P_ALPHA][P_BETA] = 0.015;
  TDistribution b{.df = 8.0, .location = {10.0, -4.0, 2.0, 0.0}};
  b.scale[P_BETA][P_BETA] = 0.04;
  b.scale[P_ALPHA][P_ALPHA] = 0.01;
  b.scale[P_OVERDISP][P_OVERDISP] = 0.25;
  b.scale[P_ALPHA][P_OVERDISP] = b.scale[P_OVERDISP][P_ALPHA] = -0.02;
  return {{1.0, 3.0}, {a, b}};
}

}  // namespace

// The mixture's log density is log(sum_k w_k q_k(y)) with the weights
// divided by their sum: near either mode and between them, where the sum can
// be taken as it stands, and far from both (a component of many degrees of
// freedom, nearly Gaussian), where exp(log q_k) is 0 even in extended
// precision and only a sum from the largest term keeps the density.
TEST(TMixtureProposal, DensityIsTheWeightedSumOfItsComponents) {
  TMixture mixture = two_mode_mixture();
  const TMixtureProposal q(mixture);
  const TProposal a(mixture.components[0]), b(mixture.components[1]);
  const auto direct = [&](const ChainPoint &y) {
    return logl(0.25L * expl(a.log_density(y)) + 0.75L * expl(b.log_density(y)));
  };
  const ChainPoint points[] = {{0.0, -5.0, 1.0, 7.0},
                               {10.0, -4.0, 2.0, 7.0},
                               {5.0, -4.5, 1.5, 7.0},
                               {0.3, -5.2, 0.6, 7.0},
                               {9.5, -3.9, 2.8, 7.0}};
  for (const ChainPoint &y : points)
    EXPECT_NEAR(static_cast<double>(q.log_density(y)), static_cast<double>(direct(y)), 1e-13)
        << y[0];

  mixture.components[0].df = mixture.components[1].df = 1e7;
  const TMixtureProposal gaussian_like(mixture);
  const TProposal ga(mixture.components[0]), gb(mixture.components[1]);
  const ChainPoint far = {-300.0, -5.0, 1.0, 0.0};
  const long double la = logl(0.25L) + ga.log_density(far), lb = logl(0.75L) + gb.log_density(far);
  ASSERT_LT(la, -20000.0L);  // beyond where expl gives anything but 0
  ASSERT_EQ(expl(la), 0.0L);
  const long double expected = std::max(la, lb) + log1pl(expl(std::min(la, lb) - std::max(la, lb)));
  EXPECT_NEAR(static_cast<double>(gaussian_like.log_density(far)),
              static_cast<double>(expected), 1e-9);
}

// Draws pick each component with its weight and have the mixture's moments:
// the mean sum_k w_k m_k and the covariance sum_k w_k (df_k / (df_k - 2) S_k
// + m_k m_k') - mean mean'; held parameters keep the current value. The seed
// is fixed and the tolerances are 4.5 standard errors of 40000 draws.
TEST(TMixtureProposal, DrawsFollowTheWeights) {
  const TMixture mixture = two_mode_mixture();
  const TMixtureProposal q(mixture);
  const double w[] = {0.25, 0.75};
  ChainPoint mean{};
  ChainMatrix cov{};
  for (int c = 0; c < 2; ++c) {
    const TDistribution &t = mixture.components[c];
    for (int i = 0; i < NPARAMS; ++i) {
      mean[i] += w[c] * t.location[i];
      for (int j = 0; j < NPARAMS; ++j)
        cov[i][j] += w[c] * (t.df / (t.df - 2.0) * t.scale[i][j] + t.location[i] * t.location[j]);
    }
  }
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j) cov[i][j] -= mean[i] * mean[j];
  const ChainPoint current = {-1.0, -2.0, -3.0, 0.0};
  auto rng = make_rng(61);
  const int n = 40000;
  std::vector<ChainPoint> draws;
  int second = 0;
  for (int i = 0; i < n; ++i) {
    const ChainPoint y = q.draw(current, rng.get());
    ASSERT_EQ(y[P_UNDERREP], current[P_UNDERREP]);
    second += y[P_BETA] > 5.0;
    draws.push_back(y);
  }
  const double share = static_cast<double>(second) / n;
  EXPECT_NEAR(share, 0.75, 4.5 * std::sqrt(0.75 * 0.25 / n));
  expect_moments(moments(draws, 0, 50), mean, cov);
}

// The variates a draw takes: with one component exactly those of its t (a
// chain of one t draws as it always has), with more one uniform variate
// and then the drawn component's, whichever component it is. The same
// generator state gives the same candidate and leaves the same state behind.
TEST(TMixtureProposal, DrawsOneUniformThenTheComponentsVariates) {
  const TMixture mixture = two_mode_mixture();
  const ChainPoint current = {-1.0, -2.0, -3.0, 0.5};
  const TProposal t(mixture.components[1]);
  const TMixtureProposal one(single_component(mixture.components[1]));
  auto r1 = make_rng(62), r2 = make_rng(62);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(one.draw(current, r1.get()), t.draw(current, r2.get()));
    ASSERT_EQ(gsl_rng_get(r1.get()), gsl_rng_get(r2.get()));
  }
  const TMixtureProposal q(mixture);
  const TProposal components[] = {TProposal(mixture.components[0]), t};
  int drawn[2] = {};
  for (int i = 0; i < 200; ++i) {
    const ChainPoint y = q.draw(current, r1.get());
    const int c = gsl_rng_uniform(r2.get()) < 0.25 ? 0 : 1;
    ++drawn[c];
    ASSERT_EQ(y, components[c].draw(current, r2.get())) << i;
    ASSERT_EQ(gsl_rng_get(r1.get()), gsl_rng_get(r2.get())) << i;
  }
  EXPECT_GT(drawn[0], 20);
  EXPECT_GT(drawn[1], 20);
}

namespace {

// The moments the independence chain would sample were the Gaussian
// density of its t's location and scale matrix put into the ratio for the
// t's draws: N(y) q_t(y) / q_Gauss(y), by importance weights over exact
// draws of the target.
Moments gaussian_density_moments(const LogScaleGaussian &target, const TDistribution &t) {
  const TProposal q(t);
  auto rng = make_rng(52);
  const ChainMatrix cov = target.covariance();
  double l[NPARAMS * NPARAMS];
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j) l[i * NPARAMS + j] = cov[i][j];
  gsl_matrix_view lm = gsl_matrix_view_array(l, NPARAMS, NPARAMS);
  if (gsl_linalg_cholesky_decomp1(&lm.matrix) != GSL_SUCCESS) std::abort();
  gsl_vector_const_view mu = gsl_vector_const_view_array(target.mean.data(), NPARAMS);
  const int n = 400000;
  std::vector<ChainPoint> y(n);
  std::vector<double> w(n);
  double total = 0.0;
  for (int r = 0; r < n; ++r) {
    gsl_vector_view v = gsl_vector_view_array(y[r].data(), NPARAMS);
    gsl_ran_multivariate_gaussian(rng.get(), &mu.vector, &lm.matrix, &v.vector);
    w[r] = std::exp(static_cast<double>(q.log_density(y[r])) -
                    gaussian_log_density(y[r], t.location, t.scale));
    total += w[r];
  }
  Moments m;
  for (int r = 0; r < n; ++r)
    for (int i = 0; i < NPARAMS; ++i) m.mean[i] += w[r] / total * y[r][i];
  for (int r = 0; r < n; ++r)
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j)
        m.cov[i][j] += w[r] / total * (y[r][i] - m.mean[i]) * (y[r][j] - m.mean[j]);
  return m;
}

}  // namespace

// The independence sampler through the real chain, on the correlated
// Gaussian of the log / logit scale given as a density on the box: its draws,
// carried to that scale, have the Gaussian's means, variances and
// covariances (the 0.99 one too) within 4.5 batch-means standard errors,
// from a t proposal whose location and scale are a little off. The check has
// teeth for the two faults it is there for, and asserts so: without the
// Jacobian the means shift by -Sigma 1 (-0.18 for BETA and ALPHA); with the
// Gaussian density in the ratio for the t's draws the chain samples
// N(y) q_t(y) / q_Gauss(y), whose largest shift (a covariance that should be
// 0, about 0.004) is several times 4.5 standard errors.
TEST(IndependenceSampler, SamplesACorrelatedGaussianOnTheLogScale) {
  const LogScaleGaussian target;
  const auto f = [&](const ChainPoint &x) { return target.log_density(x); };
  auto rng = make_rng(51);
  const TDistribution t = off_t_proposal(target);
  const SamplerOptions options{
      .exact = true, .independence = true, .t_proposal = single_component(t)};
  // Widths are not used by an independence chain; the t moves every parameter.
  const ChainPoint start = target.transform.from_unconstrained(target.mean);
  Chain chain(start, ChainPoint{}, options);
  ASSERT_TRUE(chain.unconstrained());
  ASSERT_TRUE(chain.proposes_independently());
  chain.start(expl(f(start)), f(start));
  const int n = 600000;
  std::vector<ChainPoint> y;
  int accepted = 0;
  for (int isim = 1; isim < n; ++isim) {
    const ChainPoint c = chain.propose(rng.get());
    ASSERT_TRUE(chain.needs_run(c));
    const long double l = f(c);
    accepted += chain.decide(isim, c, expl(l), l, rng.get());
    y.push_back(target.transform.to_unconstrained(chain.current()));
  }
  const Moments m = moments(y, 0, 50);
  const ChainMatrix cov = target.covariance();
  expect_moments(m, target.mean, cov);
  for (int k = 0; k < 3; ++k) {
    double shift = 0.0;  // (Sigma 1) over the log coordinates
    for (int j = 0; j < 3; ++j) shift += cov[k][j];
    EXPECT_LT(4.5 * m.mean_se[k], 0.1 * shift) << k;
  }
  EXPECT_LT(4.5 * m.cov_se[0][1], 0.05 * cov[0][1]);
  const Moments wrong = gaussian_density_moments(target, t);
  double largest = 0.0;  // the largest shift in units of 4.5 standard errors
  for (int i = 0; i < NPARAMS; ++i) {
    largest = std::max(largest, std::fabs(wrong.mean[i] - target.mean[i]) / (4.5 * m.mean_se[i]));
    for (int j = 0; j <= i; ++j)
      largest = std::max(largest, std::fabs(wrong.cov[i][j] - cov[i][j]) / (4.5 * m.cov_se[i][j]));
  }
  EXPECT_GT(largest, 2.0);
  // A proposal half a standard deviation off still has a good share of its
  // candidates taken (39%).
  EXPECT_GT(accepted, 0.3 * n);
}

namespace {

// Weighted 0.3 : 0.7, five standard deviations apart in log(BETA) and
// log(ALPHA): a posterior with two modes, which one t covers badly.
TwoModeTarget two_modes() {
  return {.lower = {std::log(0.5), std::log(0.01), std::log(5.0), 0.0},
          .upper = {std::log(0.5) + 1.0, std::log(0.01) + 1.0, std::log(5.0), 0.0},
          .sd = {0.2, 0.2, 0.3, 0.3},
          .upper_weight = 0.7};
}

}  // namespace

// An independence chain from a t mixture with a component on each mode,
// weighted 1 : 1 where the posterior weighs them 3 : 7, samples the
// posterior: its states' means and covariances (which the modes' weights
// move: a weight off by 0.05 shifts the mean of log BETA by 0.05) lie within
// 4.5 batch-means standard errors of the target's.
TEST(IndependenceSampler, SamplesTwoModesFromATMixture) {
  const TwoModeTarget target = two_modes();
  TMixture mixture{{1.0, 1.0}, {}};
  for (const ChainPoint *mode : {&target.lower, &target.upper}) {
    TDistribution t{.df = 5.0, .location = *mode};
    for (int k = 0; k < NPARAMS; ++k) t.scale[k][k] = std::pow(1.2 * target.sd[k], 2);
    mixture.components.push_back(t);
  }
  const SamplerOptions options{.exact = true, .independence = true, .t_proposal = mixture};
  const ChainPoint start = target.transform.from_unconstrained(target.lower);
  Chain chain(start, ChainPoint{}, options);
  const auto f = [&](const ChainPoint &x) { return target.log_density(x); };
  chain.start(expl(f(start)), f(start));
  auto rng = make_rng(71);
  const int n = 200000;
  std::vector<ChainPoint> y;
  int accepted = 0;
  for (int isim = 1; isim < n; ++isim) {
    const ChainPoint c = chain.propose(rng.get());
    const long double l = f(c);
    accepted += chain.decide(isim, c, expl(l), l, rng.get());
    y.push_back(target.transform.to_unconstrained(chain.current()));
  }
  ChainPoint mean;
  ChainMatrix cov;
  target.moments(mean, cov);
  const Moments m = moments(y, 0, 50);
  expect_moments(m, mean, cov);
  EXPECT_LT(4.5 * m.mean_se[P_BETA], 0.05);  // the check has teeth
  EXPECT_GT(accepted, 0.4 * n);
}

// An independence chain is built only as the parameter file's checks let
// one through: the exact rule, no adaptation, a t mixture that is one.
// Anything else is a FitError for the application to report.
TEST(IndependenceSampler, RefusedWithoutItsConditions) {
  const TDistribution t = skewed_t_proposal();
  TDistribution no_df = t, infinite_df = t, not_positive = t, held = skewed_t_proposal(true);
  no_df.df = 0.0;
  infinite_df.df = HUGE_VAL;
  not_positive.scale[P_BETA][P_OVERDISP] = not_positive.scale[P_OVERDISP][P_BETA] = 0.6;
  const auto independent = [](const TMixture &mixture) {
    return SamplerOptions{.exact = true, .independence = true, .t_proposal = mixture};
  };
  const char *const bad_weight =
      "sampler: a weight of the t mixture is not a finite number above 0\n";
  const struct {
    const char *name;
    SamplerOptions options;
    const char *message;
  } cases[] = {
      {"the default rule", {.independence = true, .t_proposal = single_component(t)},
       "sampler: the independence proposal needs the exact rule\n"},
      {"an adaptation",
       {.exact = true,
        .adapt_iterations = 10,
        .independence = true,
        .t_proposal = single_component(t)},
       "sampler: the independence proposal does not adapt\n"},
      {"df 0", independent(single_component(no_df)),
       "sampler: the t proposal's degrees of freedom are not a number above 0\n"},
      {"df infinite", independent(single_component(infinite_df)),
       "sampler: the t proposal's degrees of freedom are not a number above 0\n"},
      {"not positive definite", independent(single_component(not_positive)),
       "sampler: the t proposal's scale matrix is not positive definite\n"},
      {"no component", independent({}),
       "sampler: the t mixture has no components, or not one weight for each\n"},
      {"a weight missing", independent({{1.0}, {t, t}}),
       "sampler: the t mixture has no components, or not one weight for each\n"},
      {"a weight of 0", independent({{1.0, 0.0}, {t, t}}), bad_weight},
      {"a weight not a number", independent({{NAN, 1.0}, {t, t}}), bad_weight},
      {"weights whose sum is infinite", independent({{1e308, 1e308}, {t, t}}),
       "sampler: the weights of the t mixture do not sum to a finite number\n"},
      {"a second component not positive definite", independent({{1.0, 1.0}, {t, not_positive}}),
       "sampler: the t proposal's scale matrix is not positive definite\n"},
      {"components moving different parameters", independent({{1.0, 1.0}, {t, held}}),
       "sampler: the components of the t mixture move different parameters\n"},
  };
  for (const auto &c : cases) {
    std::string what = "accepted";
    try {
      Chain chain({1.0, 0.015, 9.0, 0.3}, SD, c.options);
    } catch (const FitError &e) {
      what = e.what();
    }
    EXPECT_EQ(what, c.message) << c.name;
  }
}
