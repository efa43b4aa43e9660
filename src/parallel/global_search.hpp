// A global search for the modes of a log density on the unconstrained
// scale: a space-filling design over a region (every point at once on the
// threads), local searches from its best distinct points, each end carried on
// until it is a mode (a small gradient in the Hessian's metric and a negative
// definite Hessian), ends joined by a ridge taken as one mode, and each mode's
// Laplace approximation and share of the evidence.
//
//   GlobalSearch g;  g.design_points = 256;
//   GlobalResult r = global_search(log_density, moves, start, region, g, threads);
//   r.modes[0] is the highest mode; r.mode_of_end[i] the mode of local search i.
//
// Every stage stores each value under its own index and makes its choices
// in a fixed order, so the result does not depend on the number of threads.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "numerics/prior_region.hpp"
#include "parallel/laplace.hpp"
#include "parallel/mode_search.hpp"

struct GlobalSearch {
  int design_points = 256;  // of the Sobol design over the region
  int local_starts = 8;     // the start, then the best distinct design points
  // Design points closer than this share of the region's width in every
  // coordinate to a better chosen one are not taken as starts.
  double distinct = 0.1;
  LocalSearch local;
  // An end is a mode when the Hessian there is negative definite and the
  // quadratic through it rises less than this above it (log density units).
  double rise_tolerance = 0.01;
  int max_restarts = 4;  // local searches after the first, from an end that is not a mode yet
  // Two ends are one mode when the log density along the segment between
  // them never falls more than `ridge_dip` below the lower end (looked at on
  // `segment_points` points strictly between them), or when they lie within
  // `same_point` of each other in every coordinate.
  double ridge_dip = 0.5;
  int segment_points = 8;
  double same_point = 0.01;
  double scale = 1.2;  // the modes' scale matrices: scale x (-H)^-1
};

struct FoundMode {
  ChainPoint y{};
  LaplaceFit fit;
  bool is_mode = false;  // negative definite and within the rise tolerance
  double rise = 0.0;     // g' (-H)^-1 g / 2 with g by central differences, where negative definite
  int restarts = 0;      // local searches after the first
  double log_evidence = 0.0;  // Laplace's, where is_mode
  double weight = 0.0;        // its share of the modes' evidence, where is_mode
};

struct GlobalResult {
  std::vector<ChainPoint> design;
  std::vector<double> design_values;
  std::vector<SearchEnd> ends;   // of the local searches, in the order of their starts
  std::vector<int> mode_of_end;  // 1, 2, ...: the index in `modes` plus 1
  std::vector<FoundMode> modes;  // highest log density first
};

// The starts of the local searches: `start`, then the design points from the
// highest value down (of two equal, the earlier), each taken unless it is
// -inf or lies within `distinct` x the region's width in every moving
// coordinate of one taken before, until there are `count`.
std::vector<ChainPoint> distinct_starts(const ChainPoint &start,
                                        const std::vector<ChainPoint> &design,
                                        const std::vector<double> &values,
                                        const PriorRegion &region,
                                        const std::array<bool, NPARAMS> &moves, int count,
                                        double distinct);

// Which points are one mode (the rule of GlobalSearch::ridge_dip): taken from
// the highest value down, each joins the first mode, in the order they were
// begun, whose first point it is joined to, or else begins one. The mode of
// each point, 1, 2, ... in the order begun.
std::vector<int> join_by_ridges(const LogDensity &log_density,
                                const std::array<bool, NPARAMS> &moves,
                                const std::vector<ChainPoint> &points,
                                const std::vector<double> &values, const GlobalSearch &settings,
                                int threads);

GlobalResult global_search(const LogDensity &log_density, const std::array<bool, NPARAMS> &moves,
                           const ChainPoint &start, const PriorRegion &region,
                           const GlobalSearch &settings, int threads);
