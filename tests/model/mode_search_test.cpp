// The mode search and the Laplace approximation driven by cheap targets in
// place of the model: a correlated Gaussian of known mode and Hessian, a
// mixture of two separate Gaussians, a saddle; the grouping of ends into
// modes; the same results on one thread and on four; the t proposal's text.
#include "parallel/mode_search.hpp"

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "input/t_proposal_writer.hpp"
#include "numerics/mode_groups.hpp"
#include "numerics/positive_definite.hpp"
#include "parallel/laplace.hpp"

namespace {

constexpr std::array<bool, NPARAMS> ALL = {true, true, true, true};

// -1/2 (y - m)' P (y - m) over the coordinates that move: a Gaussian of
// mode m and Hessian -P. P is the precision of a covariance with
// correlation 0.99 between the first two coordinates, as the posterior's
// BETA-ALPHA ridge has.
struct Gaussian {
  ChainPoint mode{0.2, -5.3, 1.6, -0.8};
  ChainMatrix precision{};
  double height = 0.0;

  Gaussian() {
    const ChainMatrix covariance = {{{0.04, 0.99 * 0.2 * 0.3, 0.0, 0.001},
                                     {0.99 * 0.2 * 0.3, 0.09, 0.0, 0.0},
                                     {0.0, 0.0, 0.25, 0.0},
                                     {0.001, 0.0, 0.0, 0.01}}};
    EXPECT_TRUE(invert_positive_definite(covariance, precision));
  }
  double operator()(const ChainPoint &y) const {
    double q = 0.0;
    for (int i = 0; i < NPARAMS; ++i)
      for (int j = 0; j < NPARAMS; ++j) q += (y[i] - mode[i]) * precision[i][j] * (y[j] - mode[j]);
    return height - 0.5 * q;
  }
};

LogDensity density_of(const Gaussian &g) {
  return [g](const ChainPoint &y, int) { return g(y); };
}

std::vector<ChainPoint> starts_around(const ChainPoint &y, int count, double spread,
                                      unsigned long seed) {
  const std::unique_ptr<gsl_rng, void (*)(gsl_rng *)> rng(gsl_rng_alloc(gsl_rng_mt19937),
                                                          gsl_rng_free);
  gsl_rng_set(rng.get(), seed);
  return spread_starts(y, ALL, count, spread, rng.get());
}

// Each algorithm, and L-BFGS with either gradient, from 4 starts. A forward
// difference of a quadratic is its slope less h/2 x the curvature in that
// coordinate (h = 1e-4), which moves the point where it vanishes by h/2 x
// P^-1 diag(P), 4e-3 along this ridge (1/75 sd), and L-BFGS then stops
// wherever its line search fails to rise: within 0.01 (the tolerance that
// groups ends into modes) and 1e-3 of the height. Each value asked for costs
// one evaluation without a gradient, 2d + 1 with central differences, d + 1
// forward.
TEST(ModeSearch, EveryAlgorithmFindsTheModeOfACorrelatedGaussian) {
  const Gaussian g;
  const ChainPoint start{0.5, -4.8, 1.0, -0.3};
  struct Case {
    LocalAlgorithm algorithm;
    GradientRule gradient;
    double near;    // of the end to the mode in each coordinate
    double height;  // of its log density to the mode's
    int each;       // evaluations a value
  };
  const Case cases[] = {
      {LocalAlgorithm::SUBPLEX, GradientRule::CENTRAL, 1e-4, 1e-8, 1},
      {LocalAlgorithm::BOBYQA, GradientRule::CENTRAL, 1e-4, 1e-8, 1},
      {LocalAlgorithm::NELDER_MEAD, GradientRule::CENTRAL, 1e-4, 1e-8, 1},
      {LocalAlgorithm::LBFGS, GradientRule::CENTRAL, 1e-4, 1e-8, 2 * NPARAMS + 1},
      {LocalAlgorithm::LBFGS, GradientRule::FORWARD, 0.01, 1e-3, NPARAMS + 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(algorithm_name(c.algorithm)) +
                 (c.gradient == GradientRule::FORWARD ? " forward" : ""));
    LocalSearch search;
    search.algorithm = c.algorithm;
    search.gradient = c.gradient;
    search.x_tolerance = 1e-7;
    search.f_tolerance = 1e-12;
    const std::vector<SearchEnd> ends =
        search_modes(density_of(g), ALL, starts_around(start, 4, 0.5, 3), search, 2);
    ASSERT_EQ(ends.size(), 4u);
    EXPECT_EQ(ends[0].start, start);  // the first start is the one given
    for (const SearchEnd &e : ends) {
      // Along the ridge the density changes slowly: 1e-4 there is 1/500 sd.
      for (int k = 0; k < NPARAMS; ++k) EXPECT_NEAR(e.end[k], g.mode[k], c.near) << k;
      EXPECT_NEAR(e.log_density, g.height, c.height);
      EXPECT_EQ(e.log_density, g(e.end));
      EXPECT_GT(e.evaluations, 10);
      // The steps are every value asked for: the last made the count, the
      // end is the highest of them.
      ASSERT_FALSE(e.steps.empty());
      EXPECT_EQ(e.steps.back().evaluations, e.evaluations);
      double highest = -HUGE_VAL;
      int before = 0;
      for (const SearchStep &s : e.steps) {
        EXPECT_EQ(s.log_density, g(s.y));
        EXPECT_EQ(s.evaluations - before, c.each);
        before = s.evaluations;
        highest = std::max(highest, s.log_density);
      }
      EXPECT_EQ(highest, e.log_density);
    }
    std::vector<ChainPoint> points;
    std::vector<double> values;
    for (const SearchEnd &e : ends) {
      points.push_back(e.end);
      values.push_back(e.log_density);
    }
    EXPECT_EQ(group_modes(points, values, ALL, 0.01), (std::vector<int>{1, 1, 1, 1}));
  }
}

// A wall beyond which the density is -inf, 3e-5 past the mode in the first
// coordinate: near the mode the forward point of that coordinate lies past
// it, and the backward one is run in its place (a second round of one
// point) so that the search keeps a slope there and ends at the mode (as
// near as forward differences come, above).
TEST(ModeSearch, ForwardGradientStepsBackFromAWall) {
  const ChainPoint mode{0.2, -5.3, 1.6, -0.8}, sd{0.1, 0.2, 0.3, 0.1};
  const double wall = mode[0] + 3e-5;
  const LogDensity walled = [&](const ChainPoint &y, int) {
    double sum = 0.0;
    for (int k = 0; k < NPARAMS; ++k) sum -= 0.5 * std::pow((y[k] - mode[k]) / sd[k], 2);
    return y[0] > wall ? -HUGE_VAL : sum;
  };
  LocalSearch search;
  search.algorithm = LocalAlgorithm::LBFGS;
  search.gradient = GradientRule::FORWARD;
  search.x_tolerance = 1e-7;
  search.f_tolerance = 1e-12;
  const ChainPoint start{0.0, -5.0, 1.3, -0.7};
  const SearchEnd e = search_modes(walled, ALL, {start}, search, 3)[0];
  int rounds_of_one = 0;
  for (size_t i = 1; i < e.steps.size(); ++i)
    rounds_of_one += e.steps[i].evaluations - e.steps[i - 1].evaluations == NPARAMS + 2;
  EXPECT_GT(rounds_of_one, 0);
  for (int k = 0; k < NPARAMS; ++k) EXPECT_NEAR(e.end[k], mode[k], 0.01) << k;
  EXPECT_LE(e.end[0], wall);
  EXPECT_GT(e.log_density, -1e-3);
}

TEST(ModeSearch, HeldCoordinatesStayWhereTheyStart) {
  const Gaussian g;
  const std::array<bool, NPARAMS> moves = {true, false, true, true};
  ChainPoint start = g.mode;
  start[P_BETA] += 0.3;
  start[P_ALPHA] = -4.0;  // held away from the mode's ALPHA
  const std::vector<SearchEnd> ends = search_modes(density_of(g), moves, {start}, {}, 1);
  EXPECT_EQ(ends[0].end[P_ALPHA], -4.0);
  // The conditional mode: BETA shifts with the held ALPHA along the ridge.
  EXPECT_GT(ends[0].end[P_BETA], g.mode[P_BETA] + 0.1);

  const LaplaceFit fit = laplace_at(density_of(g), ends[0].end, moves, {}, 1.0, 2);
  ASSERT_TRUE(fit.positive_definite);
  for (int k = 0; k < NPARAMS; ++k) {
    EXPECT_EQ(fit.hessian[P_ALPHA][k], 0.0);
    EXPECT_EQ(fit.scale_matrix[P_ALPHA][k], 0.0);
    EXPECT_EQ(fit.scale_matrix[k][P_ALPHA], 0.0);
  }
  EXPECT_EQ(fit.evaluations, (1 + 2 * 3) + 2 * 3 + 2 * 3 * 2);  // pilot, then the rest
}

TEST(Laplace, HessianAndScaleMatrixOfAGaussian) {
  const Gaussian g;
  const double scale = 1.2;
  const LaplaceFit fit = laplace_at(density_of(g), g.mode, ALL, {}, scale, 3);
  ASSERT_TRUE(fit.positive_definite);
  ChainMatrix covariance;
  ASSERT_TRUE(invert_positive_definite(g.precision, covariance));
  for (int i = 0; i < NPARAMS; ++i) {
    // Steps of half the conditional sd: 1 / sqrt(P_ii) / 2.
    EXPECT_NEAR(fit.steps[i], 0.5 / std::sqrt(g.precision[i][i]), 1e-6 * fit.steps[i]);
    for (int j = 0; j < NPARAMS; ++j) {
      // The differences of a quadratic are exact but for rounding in
      // values of about 1.
      EXPECT_NEAR(fit.hessian[i][j], -g.precision[i][j], 1e-6 * std::fabs(g.precision[i][i]))
          << i << j;
      EXPECT_NEAR(fit.scale_matrix[i][j], scale * covariance[i][j], 1e-5 * covariance[i][i])
          << i << j;
      EXPECT_EQ(fit.scale_matrix[i][j], fit.scale_matrix[j][i]);
    }
  }
  EXPECT_EQ(fit.log_density, g.height);
}

// Ends of a search and whether they count as one mode, within 0.01.
TEST(ModeGroups, Table) {
  struct Case {
    const char *what;
    std::vector<ChainPoint> ends;
    std::vector<double> values;
    std::vector<int> modes;
  };
  const ChainPoint a{0.0, 0.0, 0.0, 0.0}, near_a{0.009, -0.009, 0.0, 0.005},
      far_a{0.0, 0.0, 0.011, 0.0}, b{1.0, 1.0, 1.0, 1.0};
  const Case cases[] = {
      {"one place", {a, near_a, a}, {-1.0, -1.2, -1.0}, {1, 1, 1}},
      {"one coordinate just past the tolerance", {a, far_a}, {-1.0, -1.0}, {1, 2}},
      {"numbered from the highest", {b, a, b}, {-3.0, -1.0, -3.0}, {2, 1, 2}},
      {"equal heights: the earlier end first", {b, a}, {-1.0, -1.0}, {1, 2}},
      {"-inf is lowest", {a, b}, {-HUGE_VAL, -7.0}, {2, 1}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(group_modes(c.ends, c.values, ALL, 0.01), c.modes) << c.what;
  // A held coordinate does not tell modes apart.
  EXPECT_EQ(group_modes({a, far_a}, {-1.0, -1.0}, {true, true, false, true}, 0.01),
            (std::vector<int>{1, 1}));
}

TEST(ModeSearch, TwoSeparateModesAreReportedAsTwo) {
  Gaussian low, high;
  low.mode = {0.0, 0.0, 0.0, 0.0};
  high.mode = {1.5, 0.0, 0.0, 0.0};
  high.height = 2.0;
  const LogDensity mixture = [&](const ChainPoint &y, int) {
    return std::log(std::exp(low(y)) + std::exp(high(y)));
  };
  const std::vector<ChainPoint> starts = {
      {0.2, 0.1, 0.0, 0.0}, {1.3, 0.0, 0.1, 0.0}, {-0.2, 0.0, 0.0, 0.1}};
  const std::vector<SearchEnd> ends = search_modes(mixture, ALL, starts, {}, 2);
  std::vector<ChainPoint> points;
  std::vector<double> values;
  for (const SearchEnd &e : ends) {
    points.push_back(e.end);
    values.push_back(e.log_density);
  }
  EXPECT_EQ(group_modes(points, values, ALL, 0.01), (std::vector<int>{2, 1, 2}));
  EXPECT_NEAR(ends[1].end[0], 1.5, 0.01);
  EXPECT_NEAR(ends[0].end[0], 0.0, 0.01);
}

TEST(Laplace, NotNegativeDefiniteIsSaid) {
  struct Case {
    const char *what;
    LogDensity f;
  };
  const Case cases[] = {
      {"a saddle", [](const ChainPoint &y,
                      int) { return -y[0] * y[0] + y[1] * y[1] - y[2] * y[2] - y[3] * y[3]; }},
      // Every coordinate curves down, but along y0 = -y1 the density rises.
      {"downward diagonal, indefinite",
       [](const ChainPoint &y, int) {
         return -(y[0] * y[0] + y[1] * y[1] + 3.0 * y[0] * y[1]) - y[2] * y[2] - y[3] * y[3];
       }},
      {"-inf beside the mode",
       [](const ChainPoint &y, int) {
         return y[0] > 0.0 ? -HUGE_VAL : -y[0] * y[0] - y[1] * y[1] - y[2] * y[2] - y[3] * y[3];
       }},
  };
  for (const Case &c : cases) {
    const LaplaceFit fit = laplace_at(c.f, {0.0, 0.0, 0.0, 0.0}, ALL, {}, 1.0, 2);
    EXPECT_FALSE(fit.positive_definite) << c.what;
    EXPECT_EQ(fit.scale_matrix, ChainMatrix{}) << c.what;
  }
}

// A target whose threads each keep a scratch value of their own, as the
// model's runs do, and whose evaluations take different times, so that the
// threads finish them out of order: the results must not depend on which
// thread made which evaluation, nor on how many there were.
TEST(ModeSearch, OneThreadAndFourGiveTheSameBits) {
  const Gaussian g;
  auto whole = [&](int threads, LocalAlgorithm algorithm, GradientRule gradient) {
    std::vector<ChainPoint> scratch(threads);
    const LogDensity f = [&](const ChainPoint &y, int slot) {
      const double wait = std::fabs(std::sin(1e3 * (y[0] + 2.0 * y[1] + 3.0 * y[2] + 5.0 * y[3])));
      std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int>(200.0 * wait)));
      scratch[slot] = y;
      double sum = g(scratch[slot]);
      for (int k = 0; k < NPARAMS; ++k) sum += 0.1 * std::sin(3.0 * scratch[slot][k]);
      return sum;
    };
    LocalSearch search;
    search.algorithm = algorithm;
    search.gradient = gradient;
    const std::vector<SearchEnd> ends =
        search_modes(f, ALL, starts_around(g.mode, 6, 0.5, 11), search, threads);
    const LaplaceFit fit = laplace_at(f, ends[0].end, ALL, {}, 1.2, threads);
    std::string bits;
    for (const SearchEnd &e : ends) {
      bits.append(reinterpret_cast<const char *>(e.end.data()), sizeof e.end);
      bits.append(reinterpret_cast<const char *>(&e.log_density), sizeof e.log_density);
      bits += std::to_string(e.evaluations) + e.status;
      for (const SearchStep &s : e.steps) {
        bits += std::to_string(s.evaluations);
        bits.append(reinterpret_cast<const char *>(&s.log_density), sizeof s.log_density);
        bits.append(reinterpret_cast<const char *>(s.y.data()), sizeof s.y);
      }
    }
    bits.append(reinterpret_cast<const char *>(&fit.hessian), sizeof fit.hessian);
    bits.append(reinterpret_cast<const char *>(&fit.scale_matrix), sizeof fit.scale_matrix);
    return bits;
  };
  // L-BFGS: the starts at once, their gradients' points sharing the threads.
  for (const auto &[algorithm, gradient] :
       {std::pair{LocalAlgorithm::NELDER_MEAD, GradientRule::CENTRAL},
        std::pair{LocalAlgorithm::LBFGS, GradientRule::CENTRAL},
        std::pair{LocalAlgorithm::LBFGS, GradientRule::FORWARD}}) {
    SCOPED_TRACE(std::string(algorithm_name(algorithm)) +
                 (gradient == GradientRule::FORWARD ? " forward" : ""));
    const std::string one = whole(1, algorithm, gradient);
    EXPECT_EQ(whole(4, algorithm, gradient), one);
    EXPECT_EQ(whole(3, algorithm, gradient), one);
  }
}

TEST(ModeSearch, SpreadStartsAreWithinTheSpreadAndMoveOnlyWhatMoves) {
  const ChainPoint y{1.0, 2.0, 3.0, 4.0};
  const std::unique_ptr<gsl_rng, void (*)(gsl_rng *)> rng(gsl_rng_alloc(gsl_rng_mt19937),
                                                          gsl_rng_free);
  gsl_rng_set(rng.get(), 5);
  const std::vector<ChainPoint> starts =
      spread_starts(y, {true, true, false, true}, 50, 0.25, rng.get());
  ASSERT_EQ(starts.size(), 50u);
  EXPECT_EQ(starts[0], y);
  double widest = 0.0;
  for (const ChainPoint &s : starts) {
    EXPECT_EQ(s[2], 3.0);
    for (const int k : {0, 1, 3}) {
      EXPECT_LE(std::fabs(s[k] - y[k]), 0.25);
      widest = std::max(widest, std::fabs(s[k] - y[k]));
    }
  }
  EXPECT_GT(widest, 0.2);  // they do spread
}

TEST(TProposalFile, TextHoldsEveryBitAndZerosForHeldParameters) {
  StudentTProposal p;
  p.df = 5.0;
  p.location = {0.1, -5.25, 1.0 / 3.0, 7.0};
  p.scale_matrix = {
      {{2.0, 0.5, 9.0, 0.1}, {0.5, 1.0, 9.0, 0.2}, {9.0, 9.0, 9.0, 9.0}, {0.1, 0.2, 9.0, 3.0}}};
  p.moves = {true, true, false, true};
  EXPECT_EQ(t_proposal_text(p),
            "df\t5\n"
            "parameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)\n"
            "location\t0.10000000000000001\t-5.25\t0\t7\n"
            "log(BETA)\t2\t0.5\t0\t0.10000000000000001\n"
            "log(ALPHA)\t0.5\t1\t0\t0.20000000000000001\n"
            "log(OVERDISP)\t0\t0\t0\t0\n"
            "logit(UNDERREP)\t0.10000000000000001\t0.20000000000000001\t0\t3\n");
  p.moves = ALL;
  const std::string text = t_proposal_text(p);
  const size_t at = text.find("location\t") + 9;
  char *end = nullptr;
  double read[NPARAMS];
  read[0] = std::strtod(text.c_str() + at, &end);
  for (int k = 1; k < NPARAMS; ++k) read[k] = std::strtod(end, &end);
  EXPECT_EQ(std::memcmp(read, p.location.data(), sizeof read), 0);
}

}  // namespace
