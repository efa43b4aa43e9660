#include "parallel/mode_search.hpp"

#include <nlopt.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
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

// The slots of scratch space that the gradients' points of every start
// share: a point takes a free slot, runs, and gives it back, so the points of
// the starts running at once fill the threads between them.
class SlotPool {
 public:
  explicit SlotPool(int slots) {
    for (int s = slots - 1; s >= 0; --s) free_.push_back(s);
  }
  // Runs f(slot) on a free slot, waiting for one.
  template <class F>
  void with_slot(F &&f) {
    int slot;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      freed_.wait(lock, [&] { return !free_.empty(); });
      slot = free_.back();
      free_.pop_back();
    }
    struct GiveBack {
      SlotPool &pool;
      int slot;
      ~GiveBack() {
        {
          const std::lock_guard<std::mutex> lock(pool.mutex_);
          pool.free_.push_back(slot);
        }
        pool.freed_.notify_one();
      }
    } give_back{*this, slot};
    f(slot);
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<int> free_;
};

// What the objective of one local run needs: the density, the full point
// the moving coordinates are put into, and the count of evaluations.
struct Objective {
  const LogDensity &log_density;
  const std::array<bool, NPARAMS> &moves;
  ChainPoint point;
  int slot;               // of the derivative-free runs
  SlotPool *pool;         // of a gradient's points
  double gradient_step;   // 0: no gradient
  GradientRule rule;
  int evaluations = 0;
  std::vector<SearchStep> steps;
  std::exception_ptr error;
  nlopt_opt opt = nullptr;

  ChainPoint full(const double *x) const {
    ChainPoint y = point;
    int i = 0;
    for (int k = 0; k < NPARAMS; ++k)
      if (moves[k]) y[k] = x[i++];
    return y;
  }

  // The values at `points` at once, each run on a slot of the pool and
  // stored at its own index.
  std::vector<double> values_at(const std::vector<ChainPoint> &points) {
    std::vector<double> values(points.size());
    const int n = static_cast<int>(points.size());
    run_tasks(n, n, [&](int j, int) {
      pool->with_slot([&](int s) { values[j] = log_density(points[j], s); });
    });
    evaluations += n;
    return values;
  }
};

// The value at x and, into `gradient`, its finite differences: the points
// at once on the threads, each stored at its own index, so the sums do not
// depend on which thread made what. Central: a side whose value is -inf
// gives way to the one-sided difference of the other; with both, the slope
// is 0. Forward: where the forward point is -inf, the backward one is run
// after (0 if it is too).
double value_and_gradient(Objective &o, unsigned d, const double *x, double *gradient) {
  const double h = o.gradient_step;
  const bool central = o.rule == GradientRule::CENTRAL;
  const unsigned sides = central ? 2 : 1;
  std::vector<ChainPoint> points(sides * d + 1, o.full(x));
  auto moved = [&](unsigned i, double by) {
    std::vector<double> side(x, x + d);
    side[i] = x[i] + by;
    return o.full(side.data());
  };
  for (unsigned i = 0; i < d; ++i) {
    points[1 + sides * i] = moved(i, h);
    if (central) points[2 + 2 * i] = moved(i, -h);
  }
  const std::vector<double> values = o.values_at(points);
  const double f = values[0];
  std::vector<double> up(d), down(d, -HUGE_VAL);
  for (unsigned i = 0; i < d; ++i) {
    up[i] = values[1 + sides * i];
    if (central) down[i] = values[2 + 2 * i];
  }
  if (!central && f > -HUGE_VAL) {
    std::vector<unsigned> blocked;
    std::vector<ChainPoint> back;
    for (unsigned i = 0; i < d; ++i)
      if (!(up[i] > -HUGE_VAL)) {
        blocked.push_back(i);
        back.push_back(moved(i, -h));
      }
    if (!back.empty()) {
      const std::vector<double> behind = o.values_at(back);
      for (size_t b = 0; b < blocked.size(); ++b) down[blocked[b]] = behind[b];
    }
  }
  for (unsigned i = 0; i < d; ++i) {
    const bool has_up = up[i] > -HUGE_VAL, has_down = down[i] > -HUGE_VAL;
    gradient[i] = has_up && has_down && central ? (up[i] - down[i]) / (2.0 * h)
                  : has_up                      ? (up[i] - f) / h
                  : has_down                    ? (f - down[i]) / h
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
    if (std::isnan(value)) value = -HUGE_VAL;
    o.steps.push_back({o.evaluations, value, o.full(x)});
    return value;
  } catch (...) {
    o.error = std::current_exception();
    nlopt_force_stop(o.opt);
    return -HUGE_VAL;
  }
}

SearchEnd search_from(const LogDensity &log_density, const std::array<bool, NPARAMS> &moves,
                      const ChainPoint &start, const LocalSearch &search, int slot,
                      SlotPool *pool) {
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
  Objective o{log_density, moves, start, slot, pool, gradient ? search.gradient_step : 0.0,
              search.gradient, 0, {}, nullptr, opt.get()};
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
  end.steps = std::move(o.steps);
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

double finite_difference_gradient(const LogDensity &log_density,
                                  const std::array<bool, NPARAMS> &moves, const ChainPoint &y,
                                  double step, GradientRule rule, int threads,
                                  ChainPoint &gradient) {
  SlotPool pool(threads);
  Objective o{log_density, moves, y, 0, &pool, step, rule, 0, {}, nullptr, nullptr};
  double x[NPARAMS], g[NPARAMS];
  unsigned d = 0;
  for (int k = 0; k < NPARAMS; ++k)
    if (moves[k]) x[d++] = y[k];
  const double value = value_and_gradient(o, d, x, g);
  gradient = ChainPoint{};
  for (int k = 0, i = 0; k < NPARAMS; ++k)
    if (moves[k]) gradient[k] = g[i++];
  return value;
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
    // Up to `threads` starts at once, their gradients' points sharing the
    // threads' slots.
    SlotPool pool(threads);
    run_tasks(static_cast<int>(starts.size()), threads, [&](int i, int) {
      ends[i] = search_from(log_density, moves, starts[i], search, 0, &pool);
    });
    return ends;
  }
  run_tasks(static_cast<int>(starts.size()), threads, [&](int i, int slot) {
    ends[i] = search_from(log_density, moves, starts[i], search, slot, nullptr);
  });
  return ends;
}
