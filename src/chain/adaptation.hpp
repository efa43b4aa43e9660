// Adaptation schedules: what a chain learns from its states and when its
// proposal stops changing. Each schedule sees the state after every decision
// and may hand its proposal a new covariance; once frozen, the chain is an
// ordinary Metropolis chain.
#pragma once

#include "chain/proposal.hpp"
#include "chain/state_record.hpp"
#include "chain/welford.hpp"
#include "numerics/parameters.hpp"

// Adaptive Metropolis (Haario, Saksman and Tamminen, 2001): the start
// proposal serves the first quarter of the iterations before N, then the
// joint steps take (2.38^2 / d) (C + D), C the covariance of every state
// since iteration 0, D a small diagonal share of the start proposal's
// variances and d the number of parameters that move; frozen from N on.
// adapt_iterations 0: no adaptation at all.
class HaarioAdaptation {
 public:
  // Proposal scale: 2.38^2 / d for d moving parameters.
  static constexpr double SCALE_NUMERATOR = 2.38 * 2.38;
  // The small diagonal term of the adaptive covariance, as a share of the
  // start proposal's variances: it keeps the covariance positive definite
  // while the chain has not yet moved in some direction.
  static constexpr double DIAGONAL_SHARE = 0.01;

  HaarioAdaptation() = default;
  HaarioAdaptation(int adapt_iterations, const ChainMatrix &start_covariance);

  // Iteration 0's state.
  void start(const ChainPoint &state);
  // The state after the decision of iteration isim; the proposal of
  // iteration isim + 1 follows.
  void observe(int isim, const ChainPoint &state, GaussianProposal &proposal);

  // The iteration from which the proposal is frozen, or 0 while it adapts
  // (or when it never does).
  int frozen_at() const { return frozen_at_; }
  // The covariance of the states seen so far.
  ChainMatrix chain_covariance() const { return states_.covariance(); }

  // The settings (before the proposal's entries in a record) and the
  // estimate (after them), under the keys of "<prefix>_".
  void save_settings(StateRecord &record, const std::string &prefix) const;
  void save_estimate(StateRecord &record, const std::string &prefix) const;
  bool restore(const StateRecord &record, const std::string &prefix);

 private:
  bool adapting() const { return adapt_iterations_ > 0 && frozen_at_ == 0; }

  int adapt_iterations_ = 0;  // N: adapts over iterations before N; 0: never
  int adapt_from_ = 0;        // first iteration whose proposal adapts
  int frozen_at_ = 0;
  ChainPoint diagonal_{};  // the small diagonal term of the adaptive covariance
  RunningCovariance states_;
};
