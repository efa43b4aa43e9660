// The search for the modes of a log density on the unconstrained scale: a
// local maximisation (NLopt) from each of several starts. The derivative-free
// algorithms run the starts on a few threads at once; the gradient-based one
// (L-BFGS) runs the starts at once too, and evaluates the points of each
// finite-difference gradient at once, every start's points sharing the
// threads. Each local run is a function of its start alone, so the ends do
// not depend on the number of threads.
//
//   std::vector<ChainPoint> starts = spread_starts(y0, moves, 8, 0.5, rng);
//   std::vector<SearchEnd> ends = search_modes(log_density, moves, starts, {}, threads);
#pragma once

#include <gsl/gsl_rng.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "numerics/parameters.hpp"

// A log density at y, made with the scratch space of `slot` (one thread at a
// time per slot); -inf where it is 0.
using LogDensity = std::function<double(const ChainPoint &y, int slot)>;

enum class LocalAlgorithm { BOBYQA, SUBPLEX, NELDER_MEAD, LBFGS };

// L-BFGS's gradient: central differences (2d + 1 points for d moving
// coordinates) or forward ones (d + 1 points, a bias of about step / 2 x the
// curvature in each slope).
enum class GradientRule { CENTRAL, FORWARD };

// "bobyqa", "sbplx", "neldermead", "lbfgs": NLopt's names without the prefix.
const char *algorithm_name(LocalAlgorithm algorithm);
// The algorithm of such a name; false when there is none.
bool read_algorithm(const char *name, LocalAlgorithm &algorithm);

// How each local run goes, on the unconstrained scale.
struct LocalSearch {
  LocalAlgorithm algorithm = LocalAlgorithm::NELDER_MEAD;
  // The first steps' size in each coordinate: the scale on which the search
  // begins to look (NLopt scales its simplex or trust region by them).
  ChainPoint initial_steps{0.1, 0.1, 0.1, 0.1};
  double x_tolerance = 1e-4;   // stops once a step moves each coordinate by less
  double f_tolerance = 1e-6;   // or the log density by less
  int max_evaluations = 3000;  // or after this many evaluations
  double box = 8.0;            // searches start +- box in each coordinate
  // L-BFGS's gradient: differences of this step in each coordinate.
  double gradient_step = 1e-4;
  GradientRule gradient = GradientRule::CENTRAL;
};

// One value the local run asked for: how many evaluations it had made by
// then (the points of a gradient included) and the value at the point.
struct SearchStep {
  int evaluations = 0;
  double log_density = 0.0;
  ChainPoint y{};
};

// Where one local run went.
struct SearchEnd {
  ChainPoint start{};
  ChainPoint end{};
  double log_density = 0.0;  // at `end`
  int evaluations = 0;       // of the log density, the end's own included
  std::string status;        // why it stopped: NLopt's word for its result
  std::vector<SearchStep> steps;  // every value the run asked for, in turn
};

// The value at y and, into `gradient`, its finite differences over the
// moving coordinates (zero in the others) by `rule` with step `step`, the
// points at once on `threads` threads, exactly as L-BFGS's searches take
// them: a side whose value is -inf gives way to the one-sided difference of
// the other.
double finite_difference_gradient(const LogDensity &log_density,
                                  const std::array<bool, NPARAMS> &moves, const ChainPoint &y,
                                  double step, GradientRule rule, int threads,
                                  ChainPoint &gradient);

// `count` starts: `start` itself, then count - 1 points whose moving
// coordinates are each drawn uniform on start +- spread from `rng`, in turn.
std::vector<ChainPoint> spread_starts(const ChainPoint &start,
                                      const std::array<bool, NPARAMS> &moves, int count,
                                      double spread, gsl_rng *rng);

// A local maximisation of `log_density` over the moving coordinates from each
// start, on at most `threads` threads at once; the other coordinates keep the
// start's values. The ends in the order of the starts. Throws FitError when
// nothing moves.
std::vector<SearchEnd> search_modes(const LogDensity &log_density,
                                    const std::array<bool, NPARAMS> &moves,
                                    const std::vector<ChainPoint> &starts,
                                    const LocalSearch &search, int threads);
