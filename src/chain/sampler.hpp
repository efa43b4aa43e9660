// The chain's decisions: the candidate each iteration proposes and whether the
// chain moves to it. They are kept apart from the model run that scores a
// candidate, so that the same steps can be driven by a cheap target, and so
// that a copy of a chain (with a copy of its generator) can be taken down
// either outcome of a decision ahead of time.
#pragma once

#include <gsl/gsl_rng.h>

#include <array>
#include <string>

#include "common/global.hpp"
#include "chain/state_record.hpp"
#include "numerics/parameters.hpp"


// Whether a chain moves from a state of likelihood `current` to one of
// likelihood `candidate` for the uniform variate u: exp(log10 Lc - log10 Lcur) >= u.
bool accept_candidate(long double candidate, long double current, double u);

// The Metropolis rule on the likelihood ratio: u < Lc / Lcur, the ratio in
// extended precision (a positive Lc over Lcur = 0 accepts, 0 / 0 rejects).
bool accept_candidate_exact(long double candidate, long double current, double u);

// Whether every parameter lies within its bounds: at least 0, UNDERREP at most 1.
bool within_bounds(const ChainPoint &p);

// How a chain proposes and decides. The default is the chain's historical
// rule: independent steps of the widths, redrawn into the bounds, accepted on
// exp(log10 Lc - log10 Lcur) >= u.
struct SamplerOptions {
  // The Metropolis rule on the plain ratio; a candidate outside the bounds
  // is rejected without a run (not redrawn).
  bool exact = false;
  // Adaptive Metropolis over the first `adapt_iterations` iterations; 0: none.
  int adapt_iterations = 0;
  // Joint Gaussian steps of `start_covariance` instead of the widths.
  bool from_covariance = false;
  ChainMatrix start_covariance{};
};

// A value type: copying a chain copies everything its later steps depend on
// (apart from the generator, which the caller owns). All of its state is in
// plain members, and save / restore carry it whole.
class Chain {
 public:
  // Proposal scale of the adaptive chain: 2.38^2 / d for d moving parameters.
  static constexpr double SCALE_NUMERATOR = 2.38 * 2.38;
  // The small diagonal term of the adaptive covariance, as a share of the
  // start proposal's variances: it keeps the covariance positive definite
  // while the chain has not yet moved in some direction.
  static constexpr double DIAGONAL_SHARE = 0.01;

  // A chain at `start` (iteration 0) whose proposals take Gaussian steps of
  // `widths`, or of the start covariance of `options`; every parameter is at
  // least 0 and UNDERREP at most 1. A parameter whose width (or variance) is
  // 0 stays at its start value. The start covariance must be positive
  // definite over the parameters it moves (the proposal file's reader checks
  // it); the process ends with a message when it is not.
  Chain(const ChainPoint &start, const ChainPoint &widths, const SamplerOptions &options = {});

  // Records the likelihood of the start, the state of iteration 0.
  void start(long double likelihood);

  // The candidate of the next iteration, drawn from `rng`. With the default
  // rule each parameter in turn takes steps g * width from its current value,
  // redrawn until the value lies within its bounds (a joint step is redrawn
  // whole); with the exact rule the one draw is returned, inside or not.
  ChainPoint propose(gsl_rng *rng) const;

  // Whether the candidate needs a model run: one outside the bounds is
  // rejected without one.
  bool needs_run(const ChainPoint &candidate) const { return within_bounds(candidate); }

  // Decides iteration `isim` on a candidate of likelihood `likelihood`,
  // drawing the uniform variate from `rng`; moves to it when accepted. A
  // candidate outside the bounds is rejected without a draw. Then the
  // adaptive proposal takes the iteration's state into account.
  bool decide(int isim, const ChainPoint &candidate, long double likelihood, gsl_rng *rng);

  const ChainPoint &current() const { return current_; }
  long double likelihood() const { return likelihood_; }
  int id_current() const { return id_current_; }

  // The covariance of the joint Gaussian steps the next proposal takes (the
  // widths squared on the diagonal before any adaptation).
  const ChainMatrix &proposal_covariance() const { return covariance_; }
  // The covariance of the chain's states so far (iterations 0 .. states - 1),
  // kept while the proposal adapts.
  ChainMatrix chain_covariance() const;
  // The iteration from which the proposal is frozen, or 0 while it adapts
  // (or when it never does).
  int frozen_at() const { return frozen_at_; }

  // Everything the chain's later steps depend on, with every bit, under keys
  // of its own; restore() takes it back and returns false (the chain left as
  // it was) when an entry is missing or malformed.
  void save(StateRecord &record) const;
  bool restore(const StateRecord &record);

 private:
  void record_state();
  void update_proposal(int next_iteration);
  ChainPoint propose_widths(gsl_rng *rng) const;
  ChainPoint propose_joint(gsl_rng *rng) const;

  // Where the chain is.
  ChainPoint current_;
  long double likelihood_ = 0.0L;
  int id_current_ = 0;

  // How it proposes and decides.
  ChainPoint widths_;
  int exact_ = 0;             // 1: the exact rule
  int joint_ = 0;             // 1: joint steps with factor_, 0: independent steps of widths_
  int adapt_iterations_ = 0;  // N: adapts over iterations before N; 0: never
  int adapt_from_ = 0;        // first iteration whose proposal adapts
  int frozen_at_ = 0;
  ChainPoint diagonal_{};  // the small diagonal term of the adaptive covariance
  ChainMatrix covariance_{};
  ChainMatrix factor_{};  // lower Cholesky factor of covariance_

  // Running mean and sum of outer products of deviations of the states.
  long states_ = 0;
  ChainPoint mean_{};
  ChainMatrix comoment_{};
};
