#include "parallel/global_search.hpp"

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_matrix.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "numerics/space_filling.hpp"
#include "parallel/task_threads.hpp"

namespace {

std::vector<double> values_at(const LogDensity &log_density, const std::vector<ChainPoint> &points,
                              int threads) {
  std::vector<double> values(points.size());
  run_tasks(static_cast<int>(points.size()), threads,
            [&](int i, int slot) { values[i] = log_density(points[i], slot); });
  return values;
}

// The indices of `values` from the highest down, of two equal the earlier first.
std::vector<size_t> highest_first(const std::vector<double> &values) {
  std::vector<size_t> order(values.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return values[a] > values[b]; });
  return order;
}

bool within(const ChainPoint &a, const ChainPoint &b, const std::array<bool, NPARAMS> &moves,
            const ChainPoint &tolerance) {
  for (int k = 0; k < NPARAMS; ++k)
    if (moves[k] && std::fabs(a[k] - b[k]) > tolerance[k]) return false;
  return true;
}

// Whether the log density between a and b (values fa and fb) stays within
// the dip of the lower end all the way.
bool joined(const LogDensity &log_density, const ChainPoint &a, double fa, const ChainPoint &b,
            double fb, const GlobalSearch &settings, int threads) {
  std::vector<ChainPoint> segment(settings.segment_points, a);
  for (int s = 0; s < settings.segment_points; ++s) {
    const double t = (s + 1.0) / (settings.segment_points + 1.0);
    for (int k = 0; k < NPARAMS; ++k) segment[s][k] = a[k] + t * (b[k] - a[k]);
  }
  const std::vector<double> along = values_at(log_density, segment, threads);
  const double floor = std::min(fa, fb) - settings.ridge_dip;
  for (const double v : along)
    if (!(v >= floor)) return false;
  return true;
}

// Where a search goes on from a point whose Hessian is not negative
// definite: along the direction of the Hessian's highest curvature (up, or
// the least down), both ways at a few distances, the highest of those points
// if it is above y; y otherwise.
ChainPoint escape_point(const LogDensity &log_density, const std::array<bool, NPARAMS> &moves,
                        const ChainPoint &y, const LaplaceFit &fit, int threads) {
  std::vector<int> m;
  for (int k = 0; k < NPARAMS; ++k)
    if (moves[k]) m.push_back(k);
  const size_t d = m.size();
  // Next to a wall of -inf the differences are not numbers: no direction.
  for (const int i : m)
    for (const int j : m)
      if (!std::isfinite(fit.hessian[i][j])) return y;
  const std::unique_ptr<gsl_matrix, void (*)(gsl_matrix *)> h(gsl_matrix_alloc(d, d),
                                                              gsl_matrix_free);
  const std::unique_ptr<gsl_matrix, void (*)(gsl_matrix *)> vectors(gsl_matrix_alloc(d, d),
                                                                    gsl_matrix_free);
  const std::unique_ptr<gsl_vector, void (*)(gsl_vector *)> eigenvalues(gsl_vector_alloc(d),
                                                                        gsl_vector_free);
  const std::unique_ptr<gsl_eigen_symmv_workspace, void (*)(gsl_eigen_symmv_workspace *)> work(
      gsl_eigen_symmv_alloc(d), gsl_eigen_symmv_free);
  for (size_t i = 0; i < d; ++i)
    for (size_t j = 0; j < d; ++j) gsl_matrix_set(h.get(), i, j, fit.hessian[m[i]][m[j]]);
  gsl_eigen_symmv(h.get(), eigenvalues.get(), vectors.get(), work.get());
  gsl_eigen_symmv_sort(eigenvalues.get(), vectors.get(), GSL_EIGEN_SORT_VAL_DESC);
  std::vector<ChainPoint> tries;
  for (const double distance : {0.1, 0.3, 1.0})
    for (const double sign : {1.0, -1.0}) {
      ChainPoint p = y;
      for (size_t i = 0; i < d; ++i) p[m[i]] += sign * distance * gsl_matrix_get(vectors.get(), i, 0);
      tries.push_back(p);
    }
  const std::vector<double> values = values_at(log_density, tries, threads);
  const size_t best = highest_first(values)[0];
  return values[best] > fit.log_density ? tries[best] : y;
}

// The Laplace fit at y and whether y is a mode; where it is not, local
// searches go on from it (from a point past it where the Hessian is not
// negative definite), at most max_restarts of them, until it is or a search
// no longer rises. They are L-BFGS with central differences and tolerances
// far below the first searches': a forward difference's bias, or a loose
// tolerance on the log density, stops a search where a curved ridge only
// climbs slowly; a derivative-free search (BOBYQA was tried) crawls along it
// a little each restart.
FoundMode carry_to_mode(const LogDensity &log_density, const std::array<bool, NPARAMS> &moves,
                        const ChainPoint &y, const GlobalSearch &settings, int threads) {
  FoundMode mode;
  mode.y = y;
  LocalSearch again = settings.local;
  again.algorithm = LocalAlgorithm::LBFGS;
  again.gradient = GradientRule::CENTRAL;
  again.f_tolerance = 1e-10;
  again.x_tolerance = 1e-8;
  // A budget of their own: the first searches' may be cut short on purpose.
  again.max_evaluations = std::max(again.max_evaluations, LocalSearch{}.max_evaluations);
  for (;;) {
    mode.fit = laplace_at(log_density, mode.y, moves, StepRule{}, settings.scale, threads);
    if (mode.fit.positive_definite) {
      ChainPoint g;
      finite_difference_gradient(log_density, moves, mode.y, settings.local.gradient_step,
                                 GradientRule::CENTRAL, threads, g);
      double rise = 0.0;
      for (int i = 0; i < NPARAMS; ++i)
        for (int j = 0; j < NPARAMS; ++j) rise += 0.5 * g[i] * mode.fit.inverse[i][j] * g[j];
      mode.rise = rise;
      mode.is_mode = rise <= settings.rise_tolerance;
    }
    if (mode.is_mode || mode.restarts == settings.max_restarts) return mode;
    const ChainPoint from = mode.fit.positive_definite
                                ? mode.y
                                : escape_point(log_density, moves, mode.y, mode.fit, threads);
    const SearchEnd end = search_modes(log_density, moves, {from}, again, threads)[0];
    ++mode.restarts;
    if (!(end.log_density > mode.fit.log_density)) return mode;
    mode.y = end.end;
  }
}

}  // namespace

std::vector<ChainPoint> distinct_starts(const ChainPoint &start,
                                        const std::vector<ChainPoint> &design,
                                        const std::vector<double> &values,
                                        const PriorRegion &region,
                                        const std::array<bool, NPARAMS> &moves, int count,
                                        double distinct) {
  ChainPoint apart{};
  for (int k = 0; k < NPARAMS; ++k) apart[k] = distinct * (region.upper[k] - region.lower[k]);
  std::vector<ChainPoint> starts{start};
  for (const size_t i : highest_first(values)) {
    if (static_cast<int>(starts.size()) >= count) break;
    if (!(values[i] > -HUGE_VAL)) break;
    bool near = false;
    for (const ChainPoint &s : starts) near = near || within(design[i], s, moves, apart);
    if (!near) starts.push_back(design[i]);
  }
  return starts;
}

std::vector<int> join_by_ridges(const LogDensity &log_density,
                                const std::array<bool, NPARAMS> &moves,
                                const std::vector<ChainPoint> &points,
                                const std::vector<double> &values, const GlobalSearch &settings,
                                int threads) {
  ChainPoint same{};
  same.fill(settings.same_point);
  std::vector<int> mode(points.size(), 0);
  std::vector<size_t> firsts;  // the first point of each mode, in the order begun
  for (const size_t i : highest_first(values)) {
    for (size_t m = 0; m < firsts.size() && mode[i] == 0; ++m) {
      const size_t f = firsts[m];
      if (within(points[i], points[f], moves, same) ||
          (values[i] > -HUGE_VAL &&
           joined(log_density, points[f], values[f], points[i], values[i], settings, threads)))
        mode[i] = static_cast<int>(m) + 1;
    }
    if (mode[i] == 0) {
      firsts.push_back(i);
      mode[i] = static_cast<int>(firsts.size());
    }
  }
  return mode;
}

GlobalResult global_search(const LogDensity &log_density, const std::array<bool, NPARAMS> &moves,
                           const ChainPoint &start, const PriorRegion &region,
                           const GlobalSearch &settings, int threads) {
  GlobalResult r;
  r.design = sobol_design(region.lower, region.upper, moves, settings.design_points);
  r.design_values = values_at(log_density, r.design, threads);
  const std::vector<ChainPoint> starts = distinct_starts(
      start, r.design, r.design_values, region, moves, settings.local_starts, settings.distinct);
  r.ends = search_modes(log_density, moves, starts, settings.local, threads);

  std::vector<ChainPoint> points;
  std::vector<double> values;
  for (const SearchEnd &e : r.ends) {
    points.push_back(e.end);
    values.push_back(e.log_density);
  }
  const std::vector<int> group = join_by_ridges(log_density, moves, points, values, settings, threads);
  const int groups = *std::max_element(group.begin(), group.end());

  // Each group carried on from its highest end (the first of the group in
  // the order of join_by_ridges) until it is a mode.
  std::vector<FoundMode> carried;
  std::vector<ChainPoint> carried_points;
  std::vector<double> carried_values;
  for (int g = 1; g <= groups; ++g) {
    size_t top = r.ends.size();
    for (size_t i = 0; i < r.ends.size(); ++i)
      if (group[i] == g && (top == r.ends.size() || values[i] > values[top])) top = i;
    if (values[top] > -HUGE_VAL) {
      carried.push_back(carry_to_mode(log_density, moves, points[top], settings, threads));
    } else {  // nowhere to climb from: a search that found nothing but -inf
      carried.emplace_back();
      carried.back().y = points[top];
      carried.back().fit.log_density = -HUGE_VAL;
    }
    carried_points.push_back(carried.back().y);
    carried_values.push_back(carried.back().fit.log_density);
  }
  // Groups whose searches went on to the same mode are one.
  const std::vector<int> merged =
      join_by_ridges(log_density, moves, carried_points, carried_values, settings, threads);
  const int nmodes = *std::max_element(merged.begin(), merged.end());
  std::vector<int> top_of(nmodes, -1);
  for (int g = 0; g < groups; ++g) {
    int &t = top_of[merged[g] - 1];
    if (t < 0 || carried_values[g] > carried_values[t]) t = g;
  }
  std::vector<double> top_values;
  for (const int t : top_of) top_values.push_back(carried_values[t]);
  const std::vector<size_t> order = highest_first(top_values);
  std::vector<int> rank(nmodes);
  for (size_t n = 0; n < order.size(); ++n) {
    rank[order[n]] = static_cast<int>(n) + 1;
    r.modes.push_back(carried[top_of[order[n]]]);
  }
  for (size_t i = 0; i < r.ends.size(); ++i) r.mode_of_end.push_back(rank[merged[group[i] - 1] - 1]);

  double highest = -HUGE_VAL, total = 0.0;
  for (FoundMode &m : r.modes)
    if (m.is_mode) {
      m.log_evidence = laplace_log_evidence(m.fit, moves);
      highest = std::max(highest, m.log_evidence);
    }
  for (FoundMode &m : r.modes)
    if (m.is_mode) total += std::exp(m.log_evidence - highest);
  for (FoundMode &m : r.modes)
    if (m.is_mode) m.weight = std::exp(m.log_evidence - highest) / total;
  return r;
}
