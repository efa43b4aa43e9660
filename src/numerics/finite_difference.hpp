// The Hessian of a function by central finite differences, in two halves:
// the points to evaluate (which can be evaluated in any order, on any number
// of threads) and the Hessian from their values (in a fixed order of sums).
//
//   std::vector<ChainPoint> points = hessian_points(y, moves, steps);
//   ... values[i] = f(points[i]) ...
//   ChainMatrix h = hessian_from_values(values, moves, steps);
#pragma once

#include <array>
#include <vector>

#include "numerics/parameters.hpp"

// y, then y +- h_i e_i for each moving i: the points of the Hessian's
// diagonal, the first 1 + 2d of hessian_points.
std::vector<ChainPoint> diagonal_points(const ChainPoint &y, const std::array<bool, NPARAMS> &moves,
                                        const ChainPoint &steps);

// The points of the central differences at y over the coordinates that move,
// with step steps[k] in coordinate k: y itself, then y +- h_i e_i for each
// moving i, then y + (+-h_i e_i) + (+-h_j e_j) for each pair i < j (in the
// order ++, +-, -+, --). 1 + 2d + 2d(d - 1) points for d moving coordinates.
std::vector<ChainPoint> hessian_points(const ChainPoint &y, const std::array<bool, NPARAMS> &moves,
                                       const ChainPoint &steps);

// The Hessian from the values at hessian_points(y, moves, steps), in their
// order: (f(+i) - 2 f(y) + f(-i)) / h_i^2 on the diagonal and
// (f(++) - f(+-) - f(-+) + f(--)) / (4 h_i h_j) off it; zero in the rows and
// columns of the coordinates that do not move.
ChainMatrix hessian_from_values(const std::vector<double> &values,
                                const std::array<bool, NPARAMS> &moves, const ChainPoint &steps);

// How the steps of the Hessian are chosen: a first pass of the diagonal with
// step `pilot` in every coordinate gives each coordinate's curvature c_i (the
// log density falls by c_i h^2 / 2 at distance h, all else fixed); the step
// is then `fraction` / sqrt(c_i) (that share of the coordinate's standard
// deviation, all else fixed), kept within [smallest, largest]. Where the first
// pass finds no downward curvature the step stays `pilot`.
struct StepRule {
  double pilot = 0.01;
  double fraction = 0.5;
  double smallest = 1e-4;
  double largest = 0.5;
};

// The steps of `rule` from the values at diagonal_points(y, moves, pilot steps).
ChainPoint curvature_steps(const std::vector<double> &pilot_values,
                           const std::array<bool, NPARAMS> &moves, const StepRule &rule);
