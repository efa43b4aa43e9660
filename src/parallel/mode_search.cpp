#include "parallel/mode_search.hpp"

#include <nlopt.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "common/fit_error.hpp"
#include "parallel/task_threads.hpp"

namespace {

struct AlgorithmName {
  LocalAlgorithm algorithm;
  nlopt_algorithm nlopt;
  const char *name;
};

constexpr AlgorithmName ALGORITHMS[] = {
    {LocalAlgorithm::BOBYQA, NLOPT_LN_BOBYQA, "bobyqa"},
    {LocalAlgorithm::SUBPLEX, NLOPT_LN_SBPLX, "sbplx"},
    {LocalAlgorithm::NELDER_MEAD, NLOPT_LN_NELDERMEAD, "neldermead"},
    {LocalAlgorithm::LBFGS, NLOPT_LD_LBFGS, "lbfgs"},
};

const AlgorithmName &entry(LocalAlgorithm algorithm) {
  for (const AlgorithmName &a : ALGORITHMS)
    if (a.algorithm == algorithm) return a;
  return ALGORITHMS[0];
}

// What the objective of one local run needs: the density, the full point
// the moving coordinates are put into, and the count of evaluations.
struct Objective {
  const LogDensity &log_density;
  const std::array<bool, NPARAMS> &moves;
  ChainPoint point;
  int slot;
  int threads;           // for a gradient's points: slots 0 .. threads - 1
  double gradient_step;  // 0: no gradient
  int evaluations = 0;
  std::exception_ptr error;
  nlopt_opt opt = nullptr;

  ChainPoint full(const double *x) const {
    ChainPoint y = point;
    int i = 0;
    for (int k = 0; k < NPARAMS; ++k)
      if (moves[k]) y[k] = x[i++];
    return y;
  }
};

// The value at x and, into `gradient`, its central differences: the 2d + 1
// points at once on the threads, each stored at its own index, so the sums
// do not depend on which thread made what. A side whose value is -inf gives
// way to the one-sided difference of the other; with both, the slope is 0.
double value_and_gradient(Objective &o, unsigned d, const double *x, double *gradient) {
  std::vector<ChainPoint> points(2 * d + 1, o.full(x));
  const double h = o.gradient_step;
  for (unsigned i = 0; i < d; ++i) {
    std::vector<double> side(x, x + d);
    side[i] = x[i] + h;
    points[1 + 2 * i] = o.full(side.data());
    side[i] = x[i] - h;
    points[2 + 2 * i] = o.full(side.data());
  }
  std::vector<double> values(points.size());
  run_tasks(static_cast<int>(points.size()), o.threads,
            [&](int j, int slot) { values[j] = o.log_density(points[j], slot); });
  o.evaluations += static_cast<int>(points.size());
  const double f = values[0];
  for (unsigned i = 0; i < d; ++i) {
    const double up = values[1 + 2 * i], down = values[2 + 2 * i];
    const bool has_up = up > -HUGE_VAL, has_down = down > -HUGE_VAL;
    gradient[i] = has_up && has_down ? (up - down) / (2.0 * h)
                  : has_up           ? (up - f) / h
                  : has_down         ? (f - down) / h
                                     : 0.0;
  }
  return f;
}

// NLopt calls this from C: nothing may be thrown through it.
double objective(unsigned d, const double *x, double *gradient, void *data) {
  Objective &o = *static_cast<Objective *>(data);
  try {
    double value;
    if (gradient != nullptr) {
      value = value_and_gradient(o, d, x, gradient);
    } else {
      ++o.evaluations;
      value = o.log_density(o.full(x), o.slot);
    }
    // NLopt's maximisation compares values; -inf is the least of them.
    return std::isnan(value) ? -HUGE_VAL : value;
  } catch (...) {
    o.error = std::current_exception();
    nlopt_force_stop(o.opt);
    return -HUGE_VAL;
  }
}

SearchEnd search_from(const LogDensity &log_density, const std::array<bool, NPARAMS> &moves,
                      const ChainPoint &start, const LocalSearch &search, int slot,
                      int threads) {
  int d = 0;
  double x[NPARAMS], lower[NPARAMS], upper[NPARAMS], steps[NPARAMS];
  for (int k = 0; k < NPARAMS; ++k)
    if (moves[k]) {
      x[d] = start[k];
      steps[d] = search.initial_steps[k];
      lower[d] = start[k] - search.box;
      upper[d] = start[k] + search.box;
      ++d;
    }
  const std::unique_ptr<nlopt_opt_s, void (*)(nlopt_opt)> opt(
      nlopt_create(entry(search.algorithm).nlopt, d), nlopt_destroy);
  if (!opt) throw FitError("mode search: NLopt could not set up its search\n");
  const bool gradient = search.algorithm == LocalAlgorithm::LBFGS;
  Objective o{log_density, moves, start, slot, threads, gradient ? search.gradient_step : 0.0,
              0, nullptr, opt.get()};
  nlopt_set_max_objective(opt.get(), objective, &o);
  nlopt_set_lower_bounds(opt.get(), lower);
  nlopt_set_upper_bounds(opt.get(), upper);
  nlopt_set_initial_step(opt.get(), steps);
  nlopt_set_xtol_abs1(opt.get(), search.x_tolerance);
  nlopt_set_ftol_abs(opt.get(), search.f_tolerance);
  nlopt_set_maxeval(opt.get(), search.max_evaluations);
  double value = -HUGE_VAL;
  const nlopt_result result = nlopt_optimize(opt.get(), x, &value);
  if (o.error) std::rethrow_exception(o.error);
  SearchEnd end;
  end.start = start;
  end.end = o.full(x);
  end.log_density = value;
  end.evaluations = o.evaluations;
  end.status = nlopt_result_to_string(result);
  return end;
}

}  // namespace

const char *algorithm_name(LocalAlgorithm algorithm) { return entry(algorithm).name; }

bool read_algorithm(const char *name, LocalAlgorithm &algorithm) {
  for (const AlgorithmName &a : ALGORITHMS)
    if (std::strcmp(a.name, name) == 0) {
      algorithm = a.algorithm;
      return true;
    }
  return false;
}

std::vector<ChainPoint> spread_starts(const ChainPoint &start,
                                      const std::array<bool, NPARAMS> &moves, int count,
                                      double spread, gsl_rng *rng) {
  std::vector<ChainPoint> starts;
  if (count > 0) starts.push_back(start);
  for (int i = 1; i < count; ++i) {
    ChainPoint y = start;
    for (int k = 0; k < NPARAMS; ++k)
      if (moves[k]) y[k] = start[k] + spread * (2.0 * gsl_rng_uniform(rng) - 1.0);
    starts.push_back(y);
  }
  return starts;
}

std::vector<SearchEnd> search_modes(const LogDensity &log_density,
                                    const std::array<bool, NPARAMS> &moves,
                                    const std::vector<ChainPoint> &starts,
                                    const LocalSearch &search, int threads) {
  bool any = false;
  for (const bool m : moves) any = any || m;
  if (!any)
    throw FitError("mode search: every parameter is held (width 0): there is nothing to search\n");
  std::vector<SearchEnd> ends(starts.size());
  if (search.algorithm == LocalAlgorithm::LBFGS) {
    // The threads go to each gradient's points, the starts one after another.
    for (size_t i = 0; i < starts.size(); ++i)
      ends[i] = search_from(log_density, moves, starts[i], search, 0, threads);
    return ends;
  }
  run_tasks(static_cast<int>(starts.size()), threads, [&](int i, int slot) {
    ends[i] = search_from(log_density, moves, starts[i], search, slot, 1);
  });
  return ends;
}
