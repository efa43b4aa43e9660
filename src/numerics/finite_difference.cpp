/*
 * Lays out the points of a central-difference Hessian and turns the values found there back into
 * the matrix. The functions that build points and those that read values walk the moving
 * coordinates in the same ascending order, and position in the list is all that ties a value to
 * its point. A change to the order of one loop therefore needs the same change in its counterpart.
 */
#include "numerics/finite_difference.hpp"

#include <algorithm>
#include <cmath>

namespace {

std::vector<int> moving(const std::array<bool, NPARAMS> &moves) {
  std::vector<int> m;
  for (int k = 0; k < NPARAMS; ++k)
    if (moves[k]) m.push_back(k);
  return m;
}

// hessian_from_values reads the four values of a pair as pp, pm, mp, mm, so these rows must keep
// that order.
constexpr double SIGNS[4][2] = {{1.0, 1.0}, {1.0, -1.0}, {-1.0, 1.0}, {-1.0, -1.0}};

}  // namespace

std::vector<ChainPoint> diagonal_points(const ChainPoint &y, const std::array<bool, NPARAMS> &moves,
                                        const ChainPoint &steps) {
  std::vector<ChainPoint> points{y};
  for (const int i : moving(moves))
    for (const double sign : {1.0, -1.0}) {
      ChainPoint p = y;
      p[i] += sign * steps[i];
      points.push_back(p);
    }
  return points;
}

std::vector<ChainPoint> hessian_points(const ChainPoint &y, const std::array<bool, NPARAMS> &moves,
                                       const ChainPoint &steps) {
  const std::vector<int> m = moving(moves);
  std::vector<ChainPoint> points = diagonal_points(y, moves, steps);
  for (size_t a = 0; a < m.size(); ++a)
    for (size_t b = a + 1; b < m.size(); ++b)
      for (const auto &s : SIGNS) {
        ChainPoint p = y;
        p[m[a]] += s[0] * steps[m[a]];
        p[m[b]] += s[1] * steps[m[b]];
        points.push_back(p);
      }
  return points;
}

ChainMatrix hessian_from_values(const std::vector<double> &values,
                                const std::array<bool, NPARAMS> &moves, const ChainPoint &steps) {
  const std::vector<int> m = moving(moves);
  ChainMatrix h{};
  const double centre = values[0];
  // Slot 0 is the centre. With two moving coordinates, slots 1 to 4 feed the diagonal and 5 to 8
  // the one pair.
  size_t next = 1;
  for (const int i : m) {
    const double plus = values[next++], minus = values[next++];
    h[i][i] = (plus - 2.0 * centre + minus) / (steps[i] * steps[i]);
  }
  for (size_t a = 0; a < m.size(); ++a)
    for (size_t b = a + 1; b < m.size(); ++b) {
      const int i = m[a], j = m[b];
      const double pp = values[next++], pm = values[next++], mp = values[next++],
                   mm = values[next++];
      h[i][j] = h[j][i] = (pp - pm - mp + mm) / (4.0 * steps[i] * steps[j]);
    }
  return h;
}

ChainPoint curvature_steps(const std::vector<double> &pilot_values,
                           const std::array<bool, NPARAMS> &moves, const StepRule &rule) {
  ChainPoint steps{};
  size_t next = 1;
  for (const int i : moving(moves)) {
    const double plus = pilot_values[next++], minus = pilot_values[next++];
    // Negated so that a maximum gives a positive curvature. With a pilot of 0.01, a centre of 0
    // and -0.005 on both sides, it is 0.01 / 0.0001 = 100, and a fraction of 0.5 gives a step of
    // 0.5 / 10 = 0.05.
    const double curvature = -(plus - 2.0 * pilot_values[0] + minus) / (rule.pilot * rule.pilot);
    double step = rule.pilot;
    if (curvature > 0.0 && std::isfinite(curvature))
      step = std::clamp(rule.fraction / std::sqrt(curvature), rule.smallest, rule.largest);
    steps[i] = step;
  }
  return steps;
}
