// How a chain draws its candidates: the box the parameters live in, the
// Gaussian steps taken from the current state, and the multivariate t that
// an independence chain draws from whatever its state.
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

// Candidates drawn from a multivariate t whatever the state (an independence
// proposal), on the scale of the chain's steps. A parameter whose row and
// column of the scale matrix are zero keeps its current value.
class TProposal {
 public:
  TProposal() = default;
  // Throws FitError when df is not a finite number above 0 or the scale
  // matrix is not positive definite over the parameters it moves.
  explicit TProposal(const TDistribution &t);

  // One candidate. The draws, in this order: a standard normal z_k
  // (gsl_ran_gaussian) for each parameter that moves, in the order of the
  // trace, then one chi-square w of df degrees of freedom (gsl_ran_chisq);
  // y = location + L z / sqrt(w / df), L the lower Cholesky factor of the
  // scale matrix. Held parameters are those of `current`.
  ChainPoint draw(const ChainPoint &current, gsl_rng *rng) const;

  // The log density of the t at y over the parameters that move (the held
  // ones are ignored), in extended precision: lgamma((df + d) / 2) -
  // lgamma(df / 2) - d / 2 log(df pi) - log det L - (df + d) / 2 log(1 + q / df),
  // q = (y - location)' S^-1 (y - location), d the parameters that move.
  long double log_density(const ChainPoint &y) const;

  const TDistribution &distribution() const { return t_; }

  // "<prefix>_t_df", "<prefix>_t_location" and "<prefix>_t_scale_<row>";
  // restore() rebuilds the factor from them, and returns false (the
  // proposal left as it was) when one is missing or they make no t.
  void save(StateRecord &record, const std::string &prefix) const;
  bool restore(const StateRecord &record, const std::string &prefix);

 private:
  TDistribution t_{};
  ChainMatrix factor_{};  // lower Cholesky factor of t_.scale
  int moving_ = 0;        // d: the parameters that move
  long double log_constant_ = 0.0L;  // the terms of the log density that do not depend on y
};
