// How a chain draws its candidates: the box the parameters live in and the
// Gaussian steps taken from the current state.
#pragma once

#include <gsl/gsl_rng.h>

#include <string>

#include "chain/state_record.hpp"
#include "numerics/parameters.hpp"

// Whether every parameter lies within its bounds: at least 0, UNDERREP at most 1.
bool within_bounds(const ChainPoint &p);

// Draws g * sd + current until the value lies within the bounds of parameter k.
double propose_within_bounds(double current, double sd, int k, gsl_rng *rng);

// Gaussian random-walk steps from the current point: independent steps of
// the widths, or, once a covariance is adopted, joint steps with it (drawn
// through its lower Cholesky factor). A parameter whose width (or variance)
// is 0 stays where it is.
class GaussianProposal {
 public:
  GaussianProposal() = default;
  // Independent steps of `widths`.
  explicit GaussianProposal(const ChainPoint &widths);
  // Joint steps of `covariance` from the first; throws FitError when it is
  // not positive definite over the parameters it moves.
  GaussianProposal(const ChainPoint &widths, const ChainMatrix &covariance);

  // A candidate from `current`. With `redraw`, a step that leaves the bounds
  // is drawn again (each parameter in turn for independent steps, the joint
  // step whole); without, the one draw is returned, inside or not.
  ChainPoint draw(const ChainPoint &current, bool redraw, gsl_rng *rng) const;

  // Joint steps with `covariance` from now on; false, the proposal left as
  // it was, when it cannot be factored.
  bool adopt(const ChainMatrix &covariance);

  const ChainPoint &widths() const { return widths_; }
  bool joint() const { return joint_ != 0; }
  // The covariance of the steps (the widths squared on the diagonal for
  // independent steps).
  const ChainMatrix &covariance() const { return covariance_; }

  // "<prefix>_covariance_<row>" and "<prefix>_factor_<row>"; the widths and
  // the kind of step are the owner's to save and to hand back to restore().
  void save_covariance(StateRecord &record, const std::string &prefix) const;
  bool restore(const StateRecord &record, const std::string &prefix, const ChainPoint &widths,
               bool joint);

 private:
  ChainPoint draw_joint(const ChainPoint &current, gsl_rng *rng) const;

  ChainPoint widths_{};
  int joint_ = 0;  // 1: joint steps with factor_, 0: independent steps of widths_
  ChainMatrix covariance_{};
  ChainMatrix factor_{};  // lower Cholesky factor of covariance_
};
