// The global mode search driven by cheap targets in place of the model: a
// curved ridge whose mode a short search does not reach, two modes of known
// evidence, a local optimum far below the global one, the joining of points
// into modes, the same results on one thread and on four; and its pieces:
// the prior's region, the Sobol design, finite-difference slopes at a wall.
#include "parallel/global_search.hpp"

#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "numerics/space_filling.hpp"

namespace {

constexpr std::array<bool, NPARAMS> ALL = {true, true, true, true};

double log_sum_exp(double a, double b) {
  const double m = std::max(a, b);
  return m + std::log(std::exp(a - m) + std::exp(b - m));
}

// The log density of a Gaussian of independent coordinates, normalised.
double log_normal(const ChainPoint &y, const ChainPoint &mean, const ChainPoint &sd) {
  double sum = 0.0;
  for (int k = 0; k < NPARAMS; ++k) {
    const double z = (y[k] - mean[k]) / sd[k];
    sum += -0.5 * z * z - std::log(sd[k]) - 0.5 * std::log(2.0 * M_PI);
  }
  return sum;
}

// The local searches as the pipeline asks for them: forward differences,
// a loose tolerance on the log density.
GlobalSearch pipeline_settings(int design_points, int local_starts) {
  GlobalSearch g;
  g.design_points = design_points;
  g.local_starts = local_starts;
  g.local.algorithm = LocalAlgorithm::LBFGS;
  g.local.gradient = GradientRule::FORWARD;
  g.local.gradient_step = 1e-5;
  g.local.f_tolerance = 1e-3;
  return g;
}

PriorRegion box(double half_width) {
  PriorRegion r;
  r.lower.fill(-half_width);
  r.upper.fill(half_width);
  return r;
}

// A banana: the first coordinate of sd 1, the second 0.05 about the curve
// 2 (y0^2 - 1), so that the ridge bends; its mode at (0, -2, 0, 0).
double banana(const ChainPoint &y) {
  const double across = (y[1] - 2.0 * (y[0] * y[0] - 1.0)) / 0.05;
  return -0.5 * (y[0] * y[0] + across * across + y[2] * y[2] + y[3] * y[3]);
}

// From far along the ridge a search with a loose tolerance stops on it; the
// global search carries that end on until the gradient is small and the
// Hessian negative definite, at the mode.
TEST(GlobalSearch, ReachesTheModeOfACurvedRidgeNotAPointOnIt) {
  const LogDensity target = [](const ChainPoint &y, int) { return banana(y); };
  const ChainPoint mode{0.0, -2.0, 0.0, 0.0}, start{2.5, 10.5, 1.0, -1.0};
  const GlobalSearch g = pipeline_settings(16, 1);
  const SearchEnd plain = search_modes(target, ALL, {start}, g.local, 2)[0];
  EXPECT_GT(std::fabs(plain.end[0] - mode[0]), 0.05) << "the plain search should stop short";

  const GlobalResult r = global_search(target, ALL, start, box(4.0), g, 2);
  ASSERT_EQ(r.modes.size(), 1u);
  const FoundMode &m = r.modes[0];
  EXPECT_TRUE(m.is_mode);
  EXPECT_LE(m.rise, g.rise_tolerance);
  for (int k = 0; k < NPARAMS; ++k) EXPECT_NEAR(m.y[k], mode[k], 0.01) << k;
  EXPECT_NEAR(m.fit.log_density, 0.0, 1e-3);
}

// A search cut short (one value and its gradient) ends on the slope of a
// correlated Gaussian, where the Hessian is negative definite but the
// gradient is not small: it is carried on to the mode.
TEST(GlobalSearch, CarriesAnEndLeftOnASlopeToTheMode) {
  const ChainPoint mode{0.2, -5.3, 1.6, -0.8};
  const LogDensity target = [&](const ChainPoint &y, int) {
    const double u = (y[0] - mode[0]) / 0.1, v = (y[1] - mode[1]) / 0.3;
    const double w = (y[2] - mode[2]) / 0.2, z = (y[3] - mode[3]) / 0.5;
    return -0.5 * ((u * u - 1.98 * u * v + v * v) / (1.0 - 0.99 * 0.99) + w * w + z * z);
  };
  GlobalSearch g = pipeline_settings(8, 1);
  g.local.max_evaluations = 5;
  const GlobalResult r = global_search(target, ALL, {0.0, -5.0, 1.3, -0.7}, box(1.0), g, 2);
  ASSERT_EQ(r.modes.size(), 1u);
  EXPECT_LT(r.ends[0].log_density, -5 * g.rise_tolerance);
  EXPECT_GE(r.modes[0].restarts, 1);
  EXPECT_TRUE(r.modes[0].is_mode);
  for (int k = 0; k < NPARAMS; ++k) EXPECT_NEAR(r.modes[0].y[k], mode[k], 1e-3) << k;
}

// 0.7 N(m1, s1) + 0.3 N(m2, s2), far apart: the Laplace evidence of each
// mode is the log of its weight, and the mixture's weights are 0.7 and 0.3.
struct TwoModes {
  ChainPoint m1{0.0, 0.0, 0.0, 0.0}, s1{0.3, 0.3, 0.3, 0.3};
  ChainPoint m2{2.0, -1.5, 1.0, 0.5}, s2{0.2, 0.5, 0.3, 0.4};
  double operator()(const ChainPoint &y) const {
    return log_sum_exp(std::log(0.7) + log_normal(y, m1, s1), std::log(0.3) + log_normal(y, m2, s2));
  }
};

TEST(GlobalSearch, FindsBothModesWithTheirEvidenceWeights) {
  const TwoModes t;
  const LogDensity target = [t](const ChainPoint &y, int) { return t(y); };
  const GlobalResult r =
      global_search(target, ALL, {-1.0, 1.0, -1.0, 1.0}, box(3.0), pipeline_settings(128, 6), 3);
  ASSERT_EQ(r.modes.size(), 2u);
  // The first's peak is the higher: 0.7 / 0.3^4 against 0.3 / 0.012.
  const ChainPoint *means[2] = {&t.m1, &t.m2};
  const double weights[2] = {0.7, 0.3};
  for (int m = 0; m < 2; ++m) {
    EXPECT_TRUE(r.modes[m].is_mode) << m;
    for (int k = 0; k < NPARAMS; ++k) EXPECT_NEAR(r.modes[m].y[k], (*means[m])[k], 1e-3) << m;
    EXPECT_NEAR(r.modes[m].log_evidence, std::log(weights[m]), 1e-3) << m;
    EXPECT_NEAR(r.modes[m].weight, weights[m], 1e-3) << m;
  }
  int ends_at[3] = {0, 0, 0};
  for (const int m : r.mode_of_end) ++ends_at[m];
  EXPECT_GT(ends_at[1], 0);
  EXPECT_GT(ends_at[2], 0);
}

// A hump about the start, 350 below a peak elsewhere in the region, the
// peak's density falling as exp(-q - q^3 / 4) in q = |y - peak|^2 / 2, so
// that it lies far below the hump's about the start: a local search from
// the start stays on the hump, the design finds the peak.
TEST(GlobalSearch, EscapesALocalOptimumFarBelowTheGlobalOne) {
  const ChainPoint hump{0.0, 0.0, 0.0, 0.0}, peak{3.0, -3.0, 2.0, -2.0};
  const LogDensity target = [&](const ChainPoint &y, int) {
    double near_hump = 0.0, q = 0.0;
    for (int k = 0; k < NPARAMS; ++k) {
      near_hump -= 0.5 * std::pow((y[k] - hump[k]) / 0.5, 2);
      q += 0.5 * std::pow(y[k] - peak[k], 2);
    }
    return log_sum_exp(-350.0 + near_hump, -q - q * q * q / 4.0);
  };
  const GlobalSearch g = pipeline_settings(64, 3);
  const SearchEnd local = search_modes(target, ALL, {hump}, g.local, 2)[0];
  EXPECT_NEAR(local.log_density, -350.0, 1e-3);

  const GlobalResult r = global_search(target, ALL, hump, box(5.0), g, 2);
  EXPECT_NEAR(r.ends[0].log_density, -350.0, 1e-3);  // the start's own search
  ASSERT_GE(r.modes.size(), 1u);
  for (int k = 0; k < NPARAMS; ++k) EXPECT_NEAR(r.modes[0].y[k], peak[k], 1e-3) << k;
  EXPECT_NEAR(r.modes[0].fit.log_density, 0.0, 1e-6);
  EXPECT_TRUE(r.modes[0].is_mode);
}

// Every stage stores its values under their own index: one thread and four
// give the same bits.
TEST(GlobalSearch, OneThreadAndFourGiveTheSameBits) {
  const TwoModes t;
  const LogDensity target = [t](const ChainPoint &y, int) { return t(y); };
  const GlobalSearch g = pipeline_settings(64, 4);
  const ChainPoint start{-1.0, 1.0, -1.0, 1.0};
  const GlobalResult one = global_search(target, ALL, start, box(3.0), g, 1);
  const GlobalResult four = global_search(target, ALL, start, box(3.0), g, 4);
  ASSERT_EQ(one.ends.size(), four.ends.size());
  ASSERT_EQ(one.modes.size(), four.modes.size());
  EXPECT_EQ(one.mode_of_end, four.mode_of_end);
  EXPECT_EQ(0, std::memcmp(one.design_values.data(), four.design_values.data(),
                           one.design_values.size() * sizeof(double)));
  for (size_t i = 0; i < one.ends.size(); ++i) {
    EXPECT_EQ(0, std::memcmp(&one.ends[i].end, &four.ends[i].end, sizeof(ChainPoint))) << i;
    EXPECT_EQ(one.ends[i].evaluations, four.ends[i].evaluations) << i;
  }
  for (size_t m = 0; m < one.modes.size(); ++m) {
    const FoundMode &a = one.modes[m], &b = four.modes[m];
    EXPECT_EQ(0, std::memcmp(&a.y, &b.y, sizeof(ChainPoint))) << m;
    EXPECT_EQ(0, std::memcmp(&a.fit.hessian, &b.fit.hessian, sizeof(ChainMatrix))) << m;
    EXPECT_EQ(0, std::memcmp(&a.log_evidence, &b.log_evidence, sizeof(double))) << m;
    EXPECT_EQ(0, std::memcmp(&a.weight, &b.weight, sizeof(double))) << m;
  }
}

// Two bumps of sd `sd` at y0 = -1 and 1: the log density between them dips
// by about 2.4 for sd 0.4 (two modes) and 0.35 for sd 0.7 (one, a ridge
// with a shallow saddle); points within 0.01 of each other are one without
// an evaluation; a point at the far side of a dip of a curved ridge is its
// own mode until a search carries it on.
TEST(GlobalSearch, JoinsPointsAlongARidgeAndKeepsThoseAcrossADip) {
  struct Case {
    const char *what;
    double sd;
    ChainPoint a, b;
    std::vector<int> modes;
    bool evaluates;
  };
  const Case cases[] = {
      {"a dip of 2.4", 0.4, {1.0, 0, 0, 0}, {-1.0, 0, 0, 0}, {1, 2}, true},
      {"a dip of 0.35", 0.7, {1.0, 0, 0, 0}, {-1.0, 0, 0, 0}, {1, 1}, true},
      {"the same point", 0.4, {1.0, 0, 0, 0}, {1.005, 0.005, 0, 0}, {1, 1}, false},
  };
  for (const Case &c : cases) {
    std::atomic<int> evaluations{0};
    const LogDensity target = [&](const ChainPoint &y, int) {
      ++evaluations;
      double rest = 0.0;
      for (int k = 1; k < NPARAMS; ++k) rest -= 0.5 * y[k] * y[k];
      return rest + log_sum_exp(-0.5 * std::pow((y[0] - 1.0) / c.sd, 2),
                                -0.5 * std::pow((y[0] + 1.0) / c.sd, 2));
    };
    const std::vector<ChainPoint> points{c.a, c.b};
    const std::vector<double> values{target(c.a, 0), target(c.b, 0)};
    evaluations = 0;
    EXPECT_EQ(join_by_ridges(target, ALL, points, values, GlobalSearch{}, 2), c.modes) << c.what;
    EXPECT_EQ(evaluations > 0, c.evaluates) << c.what;
  }
}

// The slope next to a wall past which the density is -inf: the difference
// of the side that has a value, with its own sign. The density is
// -(y0 - 2)^2, so the slope at y0 is 2 (2 - y0); the point lies half a step
// from the wall.
TEST(FiniteDifferenceGradient, OneSidedNextToAWallKeepsItsSign) {
  struct Case {
    const char *what;
    GradientRule rule;
    double wall;
    bool wall_above;
    double y0;
  };
  const double h = 1e-5;
  const Case cases[] = {
      {"forward, the wall above", GradientRule::FORWARD, 1.0, true, 1.0 - h / 2},
      {"central, the wall above", GradientRule::CENTRAL, 1.0, true, 1.0 - h / 2},
      {"central, the wall below", GradientRule::CENTRAL, -1.0, false, -1.0 + h / 2},
      {"forward, the wall below", GradientRule::FORWARD, -1.0, false, -1.0 + h / 2},
  };
  const std::array<bool, NPARAMS> moves = {true, true, false, true};
  for (const Case &c : cases) {
    const LogDensity target = [&](const ChainPoint &y, int) {
      const bool past = c.wall_above ? y[0] > c.wall : y[0] < c.wall;
      return past ? -HUGE_VAL : -std::pow(y[0] - 2.0, 2) - y[1] * y[1] - y[3] * y[3];
    };
    ChainPoint g;
    const double value =
        finite_difference_gradient(target, moves, {c.y0, 0.5, 7.0, 0.0}, h, c.rule, 2, g);
    EXPECT_EQ(value, target({c.y0, 0.5, 7.0, 0.0}, 0)) << c.what;
    EXPECT_NEAR(g[0], 2.0 * (2.0 - c.y0), 1e-3) << c.what;
    EXPECT_NEAR(g[1], -1.0, 1e-3) << c.what;
    EXPECT_EQ(g[2], 0.0) << c.what;  // held
  }
}

TEST(PriorRegion, CentralQuantilesOrAWidthAroundTheStart) {
  Priors priors{};
  priors[P_BETA] = {PriorFamily::GAMMA, 2.0, 0.5};
  priors[P_ALPHA] = {PriorFamily::NORMAL, 0.01, 0.02};  // truncated at 0
  priors[P_OVERDISP] = {PriorFamily::FLAT, 0.0, 0.0};
  priors[P_UNDERREP] = {PriorFamily::UNIFORM, 0.2, 0.6};
  const ChainPoint start{0.1, -5.0, 2.0, 0.3};
  const PriorRegion r = prior_region(priors, ALL, start, 0.005, 3.0);
  EXPECT_NEAR(r.lower[P_BETA], std::log(gsl_cdf_gamma_Pinv(0.005, 2.0, 2.0)), 1e-12);
  EXPECT_NEAR(r.upper[P_BETA], std::log(gsl_cdf_gamma_Pinv(0.995, 2.0, 2.0)), 1e-12);
  // 99% of the normal's mass above 0 lies within the region.
  const double inside = gsl_cdf_gaussian_P(std::exp(r.upper[P_ALPHA]) - 0.01, 0.02) -
                        gsl_cdf_gaussian_P(std::exp(r.lower[P_ALPHA]) - 0.01, 0.02);
  EXPECT_NEAR(inside / gsl_cdf_gaussian_Q(-0.01, 0.02), 0.99, 1e-9);
  EXPECT_EQ(r.lower[P_OVERDISP], -1.0);
  EXPECT_EQ(r.upper[P_OVERDISP], 5.0);
  const double low = 0.2 + 0.005 * 0.4, high = 0.6 - 0.005 * 0.4;
  EXPECT_NEAR(r.lower[P_UNDERREP], std::log(low / (1.0 - low)), 1e-12);
  EXPECT_NEAR(r.upper[P_UNDERREP], std::log(high / (1.0 - high)), 1e-12);

  // A flat UNDERREP is the uniform on (0, 1); a held parameter stays at its start.
  const PriorRegion flat = prior_region(Priors{}, {true, false, true, true}, start, 0.005, 3.0);
  EXPECT_NEAR(flat.lower[P_UNDERREP], std::log(0.005 / 0.995), 1e-12);
  EXPECT_NEAR(flat.upper[P_UNDERREP], std::log(0.995 / 0.005), 1e-12);
  EXPECT_EQ(flat.lower[P_ALPHA], start[P_ALPHA]);
  EXPECT_EQ(flat.upper[P_ALPHA], start[P_ALPHA]);
}

// The design fills the box: inside it, held coordinates at their value,
// and every pair of points apart (the Sobol points of 3 dimensions).
TEST(SobolDesign, FillsTheBoxInTheMovingCoordinates) {
  const ChainPoint lower{-1.0, 2.0, 0.0, -3.0}, upper{1.0, 2.0, 4.0, 3.0};
  const std::vector<ChainPoint> d = sobol_design(lower, upper, {true, false, true, true}, 64);
  ASSERT_EQ(d.size(), 64u);
  for (size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(d[i][1], 2.0);
    for (int k : {0, 2, 3}) {
      EXPECT_GE(d[i][k], lower[k]);
      EXPECT_LE(d[i][k], upper[k]);
    }
    for (size_t j = 0; j < i; ++j) EXPECT_NE(d[i], d[j]) << i << " " << j;
  }
  // Every eighth of the first coordinate's range holds 8 of the 64.
  int counts[8] = {};
  for (const ChainPoint &p : d) ++counts[std::min(7, static_cast<int>((p[0] + 1.0) * 4.0))];
  for (const int c : counts) EXPECT_EQ(c, 8);
}

}  // namespace
