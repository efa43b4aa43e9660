// The likelihood of the age-distribution fit under DISTRIBUTION_LIKELIHOOD:
// against R (its dmultinom, and the Dirichlet-multinomial written there with
// lgamma), against the sum of the probabilities of every outcome of a small
// table, and on the cases at its edges.
#include "model/distribution_likelihood.hpp"

#include <gsl/gsl_sf_gamma.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "run_program.hpp"

namespace {

struct Table {
  std::vector<int> counts;
  std::vector<double> shares;  // not normalised: the likelihood normalises them
  double concentration;        // 0: the multinomial
};

const Table TABLES[] = {
    {{3, 0, 5}, {0.2, 0.3, 0.5}, 0.0},
    {{3, 0, 5}, {0.2, 0.3, 0.5}, 2.5},
    {{3, 0, 5}, {2.0, 3.0, 5.0}, 40.0},
    {{150597, 218180, 3792, 1220, 4000, 12}, {0.3, 0.45, 0.01, 0.003, 0.01, 1e-5}, 10.0},
    {{150597, 218180, 3792, 1220, 4000, 12}, {0.3, 0.45, 0.01, 0.003, 0.01, 1e-5}, 0.0},
    {{0, 0, 1}, {0.1, 0.0, 0.9}, 0.7},
    {{7}, {1.0}, 3.0},
};

std::string r_vector(const std::vector<double> &v) {
  std::ostringstream out;
  out.precision(17);
  out << "c(";
  for (size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
  out << ")";
  return out.str();
}

TEST(DistributionLikelihood, AgreesWithR) {
  if (!std::filesystem::exists("/usr/bin/Rscript")) GTEST_SKIP() << "R is not installed";
  std::string script =
      "dm <- function(k, p, a) { p <- p / sum(p); n <- sum(k); "
      "lgamma(n + 1) - sum(lgamma(k + 1)) + lgamma(a) - lgamma(n + a) + "
      "sum((lgamma(k + a * p) - lgamma(a * p))[k > 0]) }\n";
  for (const Table &t : TABLES) {
    const std::vector<double> k(t.counts.begin(), t.counts.end());
    script += "cat(sprintf('%.17g\\n', " +
              (t.concentration > 0.0 ? "dm(" + r_vector(k) + ", " + r_vector(t.shares) + ", " +
                                           r_vector({t.concentration}) + ")"
                                     : "dmultinom(" + r_vector(k) + ", prob = " +
                                           r_vector(t.shares) + ", log = TRUE)") +
              "))\n";
  }
  const ProgramResult r = run_program("/usr/bin/Rscript", {"-e", script});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  std::istringstream in(r.out);
  for (const Table &t : TABLES) {
    double expected = 0.0;
    ASSERT_TRUE(in >> expected) << r.out << r.err;
    const double got = distribution_log_probability(t.counts.data(), t.shares.data(),
                                                    static_cast<int>(t.counts.size()),
                                                    t.concentration);
    EXPECT_NEAR(got, expected, 1e-9 * std::max(1.0, std::fabs(expected)))
        << "concentration " << t.concentration;
  }
}

// Every way of putting 5 cases into 3 bands: the probabilities add up to 1.
TEST(DistributionLikelihood, ProbabilitiesOfEveryOutcomeAddUpToOne) {
  const double shares[3] = {0.15, 0.6, 0.25};
  for (const double concentration : {0.0, 0.3, 4.0, 1e4}) {
    double total = 0.0;
    for (int a = 0; a <= 5; ++a)
      for (int b = 0; a + b <= 5; ++b) {
        const int counts[3] = {a, b, 5 - a - b};
        total += std::exp(distribution_log_probability(counts, shares, 3, concentration));
      }
    EXPECT_NEAR(total, 1.0, 1e-10) << concentration;
  }
}

TEST(DistributionLikelihood, Edges) {
  const int counts[3] = {2, 0, 1};
  const double zero_share_with_cases[3] = {0.5, 0.5, 0.0};
  const double zero_share_without_cases[3] = {0.5, 0.0, 0.5};
  const double no_share[3] = {0.0, 0.0, 0.0};
  const double not_a_share[3] = {0.5, NAN, 0.5};
  for (const double c : {0.0, 5.0}) {
    EXPECT_EQ(distribution_log_probability(counts, zero_share_with_cases, 3, c), -INFINITY);
    EXPECT_TRUE(std::isfinite(distribution_log_probability(counts, zero_share_without_cases, 3, c)));
    EXPECT_EQ(distribution_log_probability(counts, no_share, 3, c), -INFINITY);
    EXPECT_EQ(distribution_log_probability(counts, not_a_share, 3, c), -INFINITY);
  }
  // A huge concentration is the multinomial.
  EXPECT_NEAR(distribution_log_probability(counts, zero_share_without_cases, 3, 1e7),
              distribution_log_probability(counts, zero_share_without_cases, 3, 0.0), 1e-6);
}

// With many counts a year (the example's have thousands) the
// Dirichlet-multinomial tends to the multinomial as the concentration grows,
// the difference shrinking as sum_b k_b^2 / (c p_b), up to the largest
// concentrations; and
// on each side of the concentration where its form changes it agrees with
// itself.
TEST(DistributionLikelihood, HugeConcentrationTendsToTheMultinomial) {
  const int counts[NAGES_FIT] = {310, 1250, 2400, 1800, 950, 400, 170, 60, 25, 9, 3, 0};
  double shares[NAGES_FIT];
  for (int b = 0; b < NAGES_FIT; ++b) shares[b] = 1.0 + b * (NAGES_FIT - b);
  const double multinomial = distribution_log_probability(counts, shares, NAGES_FIT, 0.0);
  double total = 0.0, spread = 0.0;
  for (const double s : shares) total += s;
  for (int b = 0; b < NAGES_FIT; ++b) spread += counts[b] * counts[b] / (shares[b] / total);
  for (const double c : {1e8, 1e10, 1e13, 1e15, 1e16, 1e18, 1e20, 1e300}) {
    const double dm = distribution_log_probability(counts, shares, NAGES_FIT, c);
    EXPECT_NEAR(dm, multinomial, spread / c + 1e-12 * std::fabs(multinomial)) << c;
  }
  // Where the log Pochhammer symbols still hold their digits, both forms agree.
  for (const double c : {1e6, 4e6}) {
    double log_pochhammers = std::lgamma(7378.0) - gsl_sf_lnpoch(c, 7377.0);
    for (int b = 0; b < NAGES_FIT; ++b)
      log_pochhammers += gsl_sf_lnpoch(c * shares[b] / total, counts[b]) -
                         std::lgamma(counts[b] + 1.0);
    EXPECT_NEAR(distribution_log_probability(counts, shares, NAGES_FIT, c), log_pochhammers,
                1e-9 * std::fabs(log_pochhammers))
        << c;
  }
}

// The product over the years takes each year's own bands only (the rows a
// shorter case file leaves empty are not bands), and the concentration only
// for the Dirichlet-multinomial.
TEST(DistributionLikelihood, ProductOverTheYearsOfTheirOwnBands) {
  int data[2][NAGES_FIT][2] = {};
  data[0][0][0] = 4;
  data[0][1][0] = 6;
  data[1][0][0] = 1;
  data[1][1][0] = 2;
  data[1][2][0] = 3;
  const int nbands[2] = {2, 3};
  double year0[NAGES_FIT] = {0.25, 0.25, 0.5};  // the third share is no band of year 0
  double year1[NAGES_FIT] = {0.2, 0.3, 0.5};
  double *p[2] = {year0, year1};
  const double concentration = 3.0;
  for (const auto kind :
       {DistributionLikelihood::DIRICHLET_MULTINOMIAL, DistributionLikelihood::MULTINOMIAL}) {
    const double c = kind == DistributionLikelihood::MULTINOMIAL ? 0.0 : concentration;
    const int counts0[2] = {4, 6}, counts1[3] = {1, 2, 3};
    const long double log_l = distribution_log_probability(counts0, year0, 2, c) +
                              distribution_log_probability(counts1, year1, 3, c);
    const long double l = distribution_likelihood(kind, data, nbands, 2, concentration, p);
    EXPECT_NEAR(static_cast<double>(logl(l)), static_cast<double>(log_l), 1e-12);
  }
}

}  // namespace
