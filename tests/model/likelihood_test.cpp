// The negative binomial likelihood of the fitted data, its factors, and the
// Metropolis acceptance rule built on it.
#include "model/likelihood.hpp"

#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "chain/acceptance.hpp"
#include "model/distribution_likelihood.hpp"
#include "model_fixture.hpp"
#include "numerics/negative_binomial.hpp"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(NegativeBinomialTerm, Table) {
  struct Case {
    unsigned k;
    double p, n, expected;
  };
  // Values by hand from C(k + n - 1, k) p^n (1 - p)^k; GSL goes through
  // log-gamma functions, good to a few units in the 15th digit.
  const Case cases[] = {
      {0, 1.0, 3.0, 1.0},  // no cases where none are expected
      {0, 1.0, 0.5, 1.0},
      {4, 1.0, 3.0, 0.0},                     // cases where none are expected
      {0, 0.5, 3.0, 0.125},                   // p^n
      {2, 0.5, 1.0, 0.125},                   // geometric: p (1 - p)^2
      {1, 0.5, 2.0, 0.25},                    // 2 p^2 (1 - p)
      {3, 0.25, 2.0, 4 * 0.0625 * 0.421875},  // C(4, 3) p^2 (1 - p)^3
      {0, 0.0, 2.0, 0.0},
      {5, 0.0, 2.0, 0.0},
      // Sizes that are not positive numbers.
      {0, 0.5, 0.0, 0.0},
      {1, 0.5, -1.0, 0.0},
      {0, 1.0, 0.0, 0.0},
      {1, 0.5, INF, 0.0},
      {1, 0.5, NaN, 0.0},
      {0, 1.0, -INF, 0.0},
      // Probabilities that are not probabilities.
      {1, -0.1, 2.0, 0.0},
      {0, 1.0000001, 2.0, 0.0},
      {1, NaN, 2.0, 0.0},
      {0, INF, 2.0, 0.0},
  };
  for (const Case &c : cases) {
    EXPECT_NEAR(negative_binomial_term(c.k, c.p, c.n), c.expected, 1e-13 * c.expected)
        << "k " << c.k << " p " << c.p << " n " << c.n;
    // The log of every factor, -inf exactly where the factor is 0.
    const double log_term = negative_binomial_log_term(c.k, c.p, c.n);
    const double want = c.expected == 0.0 ? -INF : std::log(c.expected);
    if (c.expected == 0.0) {
      EXPECT_EQ(log_term, want) << "k " << c.k << " p " << c.p << " n " << c.n;
    } else {
      EXPECT_NEAR(log_term, want, 1e-13) << "k " << c.k << " p " << c.p << " n " << c.n;
    }
  }
}

// Where the factor itself underflows the double range its log is still
// the log: with n = 2, C(k + 1, k) = k + 1, so log = log(k + 1) + (k + 2) log p
// at p = 1/2; and GSL's factor agrees with its log where both are in range.
TEST(NegativeBinomialTerm, LogWhereTheFactorUnderflows) {
  for (unsigned k : {10u, 1000u, 20000u, 2000000u}) {
    const double want = std::log(k + 1.0) + (k + 2.0) * std::log(0.5);
    EXPECT_NEAR(negative_binomial_log_term(k, 0.5, 2.0), want, 1e-12 * std::fabs(want)) << k;
    if (k >= 20000u) {
      EXPECT_EQ(negative_binomial_term(k, 0.5, 2.0), 0.0) << k;
    }
  }
  TestRandom random(7);
  for (int trial = 0; trial < 200; ++trial) {
    const auto k = static_cast<unsigned>(random.below(300));
    const double p = random.uniform(0.01, 0.999), n = random.uniform(0.05, 1e4);
    const double term = negative_binomial_term(k, p, n);
    if (term > 1e-300) {
      EXPECT_NEAR(negative_binomial_log_term(k, p, n), std::log(term),
                  1e-9 * (1 + std::fabs(std::log(term))))
          << "k " << k << " p " << p << " n " << n;
    }
  }
}

class Likelihood : public ::testing::Test {
 protected:
  // Every cell starts as 0 cases with p = 1: a factor of exactly 1.
  void SetUp() override {
    for (int f = 0; f < NYEARS_FIT; ++f) {
      rows_[f] = p_[f];
      for (int b = 0; b < NAGES_FIT; ++b) {
        data_[f][b][0] = 0;
        data_[f][b][1] = 1000;  // the reference population is not read here
        p_[f][b] = 1.0;
      }
    }
  }
  long double likelihood(double n, int years = NYEARS_FIT) {
    return compute_likelihood_neg_binomial_ONE_SHOT(data_, n, rows_, years);
  }
  long double log_likelihood(double n, int years = NYEARS_FIT) {
    return neg_binomial_log_likelihood(data_, n, rows_, years);
  }

  int data_[NYEARS_FIT][NAGES_FIT][2];
  double p_[NYEARS_FIT][NAGES_FIT];
  double *rows_[NYEARS_FIT];
};

TEST_F(Likelihood, NothingObservedNothingExpectedIsCertain) { EXPECT_EQ(likelihood(4.0), 1.0L); }

TEST_F(Likelihood, CasesWhereNoneExpectedRuleOutTheRun) {
  p_[3][5] = 0.5;
  data_[24][11][0] = 1;  // p stays 1
  EXPECT_EQ(likelihood(2.0), 0.0L);
}

// The last cell, not only the first: every cell is a factor.
TEST_F(Likelihood, EveryCellIsAFactor) {
  p_[0][0] = 0.5;
  EXPECT_NEAR(static_cast<double>(likelihood(3.0)), 0.125, 1e-14);  // p^n
  p_[24][11] = 0.5;
  EXPECT_NEAR(static_cast<double>(likelihood(3.0)), 0.125 * 0.125, 1e-15);
  data_[12][6][0] = 1;
  p_[12][6] = 0.5;
  EXPECT_NEAR(static_cast<double>(likelihood(1.0)), 0.5 * 0.5 * 0.25, 1e-14);  // p (1 - p) at k = 1
}

// Only the first nyears_fit years are factors: the rows after them are not read.
TEST_F(Likelihood, OnlyTheYearsAskedForAreFactors) {
  p_[9][4] = 0.5;
  data_[10][0][0] = 1;  // impossible under p = 1
  p_[11][3] = NaN;
  EXPECT_NEAR(static_cast<double>(likelihood(2.0, 10)), 0.25, 1e-15);
  EXPECT_EQ(likelihood(2.0, 11), 0.0L);
  EXPECT_EQ(likelihood(2.0, 9), 1.0L);
  EXPECT_EQ(likelihood(2.0, 0), 1.0L);
}

TEST_F(Likelihood, InvalidSizeOrProbabilityGivesZero) {
  EXPECT_EQ(likelihood(0.0), 0.0L);
  EXPECT_EQ(likelihood(NaN), 0.0L);
  p_[10][2] = NaN;
  EXPECT_EQ(likelihood(2.0), 0.0L);
}

// A run's likelihood scores the case data under its predictions with the
// size of the point it was made for, whatever the other parameters are: by
// the negative binomials, and for the age-distribution fit with a
// distribution likelihood by that likelihood with OVERDISP its concentration.
TEST(RunLikelihood, ScoresTheCaseDataWithThePointsSize) {
  auto cases = std::make_unique<CaseData>();
  Predictions predictions(NYEARS_FIT);
  for (int f = 0; f < NYEARS_FIT; ++f) {
    cases->nbands[f] = NAGES_FIT;
    for (int b = 0; b < NAGES_FIT; ++b) {
      cases->counts[f][b][0] = (f + 2 * b) % 5;
      const double p = 0.3 + 0.02 * b + 0.01 * f;
      predictions.rows()[f][b] = p;
      predictions.mean_rows()[f][b] = 4.0 * (1.0 - p) / p;  // the mean of p at size 4
    }
  }
  const auto &counts = cases->counts;
  // The incidence fit takes its log from the means, the age-distribution
  // fit's negative binomial (whose p are shares) from p.
  const auto log_of_rows = [&](const Observation &o, double n) {
    return o.fit_inc == 1 ? neg_binomial_log_likelihood_of_means(counts, n, predictions.mean_rows(),
                                                                 NYEARS_FIT)
                          : neg_binomial_log_likelihood(counts, n, predictions.rows(), NYEARS_FIT);
  };
  for (const Observation incidence : {Observation{1, 1}, Observation{0, 1}}) {
    const long double at_4 = run_likelihood(predictions, {0.8, 0.004, 4.0, 0.4}, *cases, incidence);
    EXPECT_EQ(at_4, compute_likelihood_neg_binomial_ONE_SHOT(counts, 4.0, predictions.rows(),
                                                             NYEARS_FIT));
    EXPECT_EQ(run_likelihood(predictions, {4.0, 4.0, 4.0, 4.0}, *cases, incidence), at_4);
    const long double at_6 = run_likelihood(predictions, {0.8, 0.004, 6.0, 0.4}, *cases, incidence);
    EXPECT_EQ(at_6, compute_likelihood_neg_binomial_ONE_SHOT(counts, 6.0, predictions.rows(),
                                                             NYEARS_FIT));
    EXPECT_NE(at_6, at_4);
    EXPECT_EQ(run_log_likelihood(predictions, {0.8, 0.004, 6.0, 0.4}, *cases, incidence),
              log_of_rows(incidence, 6.0));
    EXPECT_NEAR(static_cast<double>(
                    run_log_likelihood(predictions, {4.0, 4.0, 4.0, 4.0}, *cases, incidence)),
                static_cast<double>(logl(at_4)), 1e-9 * std::fabs(static_cast<double>(logl(at_4))));
  }
  // Rows of the predictions beyond their years are not scored.
  Predictions shorter(3);
  for (int f = 0; f < 3; ++f)
    for (int b = 0; b < NAGES_FIT; ++b) shorter.rows()[f][b] = predictions.rows()[f][b];
  EXPECT_EQ(run_likelihood(shorter, {0.8, 0.004, 4.0, 0.4}, *cases, Observation{}),
            compute_likelihood_neg_binomial_ONE_SHOT(counts, 4.0, shorter.rows(), 3));

  for (const auto kind :
       {DistributionLikelihood::DIRICHLET_MULTINOMIAL, DistributionLikelihood::MULTINOMIAL}) {
    const Observation distribution{0, 1, kind};
    const long double l = run_likelihood(predictions, {0.8, 0.004, 6.0, 0.4}, *cases, distribution);
    EXPECT_EQ(l, distribution_likelihood(kind, counts, cases->nbands, NYEARS_FIT, 6.0,
                                         predictions.rows()));
    EXPECT_GT(l, 0.0L);
    // Its log is the sum the product is the exponential of.
    const long double log_l =
        run_log_likelihood(predictions, {0.8, 0.004, 6.0, 0.4}, *cases, distribution);
    EXPECT_EQ(log_l, distribution_log_likelihood(kind, counts, cases->nbands, NYEARS_FIT, 6.0,
                                                 predictions.rows()));
    EXPECT_EQ(expl(log_l), l);
    // The incidence fit ignores the distribution likelihood.
    EXPECT_EQ(run_likelihood(predictions, {0.8, 0.004, 6.0, 0.4}, *cases, {1, 1, kind}),
              run_likelihood(predictions, {0.8, 0.004, 6.0, 0.4}, *cases, {1, 1}));
  }
}

// The pointwise terms of every form of the likelihood: the same terms the
// log likelihood adds, so their sum in its order is that log to the bit, and
// each where the file's layout puts it (year f's at f * per_year + b).
TEST(RunLogLikelihoodTerms, SumToTheLogLikelihoodInItsLayout) {
  auto cases = std::make_unique<CaseData>();
  const int years = 7;
  Predictions predictions(years);
  for (int f = 0; f < years; ++f) {
    cases->nbands[f] = NAGES_FIT;
    for (int b = 0; b < NAGES_FIT; ++b) {
      cases->counts[f][b][0] = (3 * f + b) % 7;
      const double p = 0.2 + 0.03 * b + 0.05 * f;
      predictions.rows()[f][b] = p;
      predictions.mean_rows()[f][b] = 2.5 * (1.0 - p) / p + 0.1 * f;
    }
  }
  const ChainPoint point{0.8, 0.004, 2.5, 0.4};
  const double size = point[P_OVERDISP];
  // One cell's (year 5, band 3) or year's (year 5) term as its own formula gives it.
  const int f = 5, b = 3;
  const unsigned k = static_cast<unsigned>(cases->counts[f][b][0]);
  const auto year_of = [&](DistributionLikelihood kind) {
    return distribution_log_likelihood(kind, cases->counts + f, cases->nbands + f, 1, size,
                                       predictions.rows() + f);
  };
  const struct {
    const char *name;
    Observation observation;
    int per_year;
    double term;  // at (f, b), or year f's
  } forms[] = {
      {"incidence, from the means", {1, 1},
       NAGES_FIT, negative_binomial_log_pmf(k, predictions.mean_rows()[f][b], size)},
      {"age distribution, negative binomial of p", {0, 1},
       NAGES_FIT, negative_binomial_log_term(k, predictions.rows()[f][b], size)},
      {"dirichlet-multinomial", {0, 1, DistributionLikelihood::DIRICHLET_MULTINOMIAL},
       1, static_cast<double>(year_of(DistributionLikelihood::DIRICHLET_MULTINOMIAL))},
      {"multinomial", {0, 1, DistributionLikelihood::MULTINOMIAL},
       1, static_cast<double>(year_of(DistributionLikelihood::MULTINOMIAL))},
  };
  for (const auto &form : forms) {
    SCOPED_TRACE(form.name);
    LogLikelihoodTerms terms;
    run_log_likelihood_terms(predictions, point, *cases, form.observation, terms);
    EXPECT_EQ(terms.years, years);
    EXPECT_EQ(terms.per_year, form.per_year);
    ASSERT_EQ(terms.values.size(), static_cast<size_t>(years * form.per_year));
    EXPECT_EQ(terms.values[static_cast<size_t>(f * form.per_year + (form.per_year > 1 ? b : 0))],
              form.term);
    long double sum = 0.0L;
    for (double t : terms.values) sum += t;
    EXPECT_EQ(sum, run_log_likelihood(predictions, point, *cases, form.observation));
  }
}

// 300 factors of 1e-10 make 1e-3000, far below the smallest double, yet the
// extended-precision product keeps it.
TEST_F(Likelihood, ProductFarBelowDoubleRange) {
  for (int f = 0; f < NYEARS_FIT; ++f)
    for (int b = 0; b < NAGES_FIT; ++b) p_[f][b] = 0.1;  // with n = 10: 0.1^10 per cell
  const long double l = likelihood(10.0);
  EXPECT_GT(l, 0.0L);
  EXPECT_EQ(static_cast<double>(l), 0.0);
  EXPECT_NEAR(static_cast<double>(log10l(l)), -3000.0, 1e-9);
  EXPECT_EQ(likelihood(10.0), l);  // the same bits every time
  EXPECT_NEAR(static_cast<double>(log_likelihood(10.0)), -3000.0 * std::log(10.0), 1e-9);
}

// 300 factors of 1e-100 make 1e-30000, below the extended range too: the
// product is 0, the sum of logs is not; only an impossible cell gives -inf.
TEST_F(Likelihood, LogLikelihoodBelowTheExtendedRange) {
  for (int f = 0; f < NYEARS_FIT; ++f)
    for (int b = 0; b < NAGES_FIT; ++b) p_[f][b] = 1e-10;  // with n = 10: 1e-100 per cell
  EXPECT_EQ(likelihood(10.0), 0.0L);
  const long double log_l = log_likelihood(10.0);
  EXPECT_NEAR(static_cast<double>(log_l), -30000.0 * std::log(10.0), 1e-7);
  data_[24][11][0] = 1;
  p_[24][11] = 1.0;  // a case where none can be
  EXPECT_EQ(log_likelihood(10.0), -INF);
  // Only the years asked for.
  EXPECT_NEAR(static_cast<double>(log_likelihood(10.0, 24)), -28800.0 * std::log(10.0), 1e-7);
  EXPECT_EQ(log_likelihood(NaN), -INF);
}

// On random data the likelihood is GSL's terms multiplied in extended
// precision year by year and band by band, to the last bit: the printed files
// carry 7 digits, so a change of order or of precision shows only here.
TEST_F(Likelihood, ProductOfGslTermsInYearThenBandOrder) {
  TestRandom random(23);
  for (int trial = 0; trial < 20; ++trial) {
    for (int f = 0; f < NYEARS_FIT; ++f)
      for (int b = 0; b < NAGES_FIT; ++b) {
        data_[f][b][0] = random.below(trial < 10 ? 3 : 200);
        p_[f][b] = random.uniform(0.5, 1.0);
      }
    const double n = random.uniform(0.1, 50.0);
    long double product = 1.0L;
    for (int f = 0; f < NYEARS_FIT; ++f)
      for (int b = 0; b < NAGES_FIT; ++b)
        product *= gsl_ran_negative_binomial_pdf(data_[f][b][0], p_[f][b], n);
    EXPECT_EQ(likelihood(n), product) << "trial " << trial;
    const long double log_product = logl(product);
    EXPECT_NEAR(static_cast<double>(log_likelihood(n)), static_cast<double>(log_product),
                1e-10 * (1.0 + std::fabs(static_cast<double>(log_product))))
        << "trial " << trial;
  }
}

// a = exp(log10 Lc - log10 Lcur) against u.
TEST(AcceptCandidate, ZeroLikelihoods) {
  struct Case {
    long double candidate, current;
    double u;
    bool accepted;
  };
  const Case cases[] = {
      {0.0L, 0.5L, 0.0, true},  // a = 0 meets only u = 0
      {0.0L, 0.5L, 1e-300, false},  {0.0L, 0.5L, 0.5, false},
      {0.5L, 0.0L, 0.0, true},  // a = inf
      {0.5L, 0.0L, 0.999999, true}, {1e-4000L, 0.0L, 0.5, true},
      {0.0L, 0.0L, 0.0, false},  // a is not a number
      {0.0L, 0.0L, 0.5, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(accept_candidate(c.candidate, c.current, c.u), c.accepted)
        << "candidate " << static_cast<double>(c.candidate) << " current "
        << static_cast<double>(c.current) << " u " << c.u;
}

TEST(AcceptCandidate, EqualLikelihoodsAlwaysAccepted) {
  for (long double l : {1.0L, 0.25L, 1e-300L, 1e-3000L})
    for (double u : {0.0, 0.5, 0.999999999})
      EXPECT_TRUE(accept_candidate(l, l, u)) << static_cast<double>(log10l(l)) << " " << u;
}

// The difference of decimal logarithms goes through the natural exponential:
// ten times less likely gives a = 1/e = 0.3679, a hundred times 1/e^2 = 0.1353.
TEST(AcceptCandidate, RatioThroughNaturalExponential) {
  EXPECT_TRUE(accept_candidate(1e-5L, 1e-4L, 0.36));
  EXPECT_FALSE(accept_candidate(1e-5L, 1e-4L, 0.37));
  EXPECT_TRUE(accept_candidate(1e-2002L, 1e-2001L, 0.36));
  EXPECT_FALSE(accept_candidate(1e-2002L, 1e-2001L, 0.37));
  EXPECT_TRUE(accept_candidate(0.001L, 0.1L, 0.135));
  EXPECT_FALSE(accept_candidate(0.001L, 0.1L, 0.136));
  EXPECT_TRUE(accept_candidate(0.9L, 1e-3000L, 0.999999));  // more likely: always
}

}  // namespace
