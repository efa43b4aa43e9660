// Adaptation schedules: what a chain learns from its states and when its
// proposal stops changing. Each schedule sees the state after every decision
// and may hand its proposal a new covariance; once frozen, the chain is an
// ordinary Metropolis chain.
#pragma once

#include <deque>
#include <string>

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
  // The state after the decision of iteration isim (`accepted`: whether it
  // moved); the proposal of iteration isim + 1 follows.
  void observe(int isim, const ChainPoint &state, bool accepted, GaussianProposal &proposal);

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

// What the forgetting adaptation is told.
struct ForgettingSettings {
  // The states before this share of the iterations so far are dropped from
  // the covariance, so that the climb from the start is forgotten.
  double forget_rate = 0.5;
  // The acceptance rate the scale is steered to: 0.234, the optimum of a
  // random walk in several dimensions (Roberts, Gelman and Gilks, 1997).
  double acceptance_target = 0.234;
  // How many states' worth of weight the start proposal keeps beside the
  // states' covariance: enough to keep the covariance positive definite
  // while the window holds few distinct states, little enough that a start
  // proposal far off (20 times too wide) does not shape the frozen one.
  double initial_weight = 1.0;
  // The proposal is frozen from this iteration on.
  int adapt_end = 0;
  // The offset t0 of the scale's gain c / (t0 + i)^(2/3): without one the
  // first step alone moves the scale by a factor of about 10 (c (1 - 0.234)
  // is about 2.3 for four parameters); with it the first steps are smaller
  // and the gain still decays as i^(-2/3).
  double gain_offset = 27.0;
};

// An adaptive random walk that forgets the climb and scales itself. The
// joint steps take s^2 (2.38^2 / d) V with
//   V = ((n - 1) C + w V0) / (n - 1 + w),
// C the covariance of the n states of the window (the states from the
// iteration forget_rate x the iterations so far on), V0 the start proposal
// divided by 2.38^2 / d (so that the first steps are the start proposal's)
// with the weight w, and log s steered toward the target acceptance by the
// Robbins-Monro step c (a - target) / (t0 + i)^(2/3), a = 1 when iteration i
// accepted and 0 otherwise, c the constant of Garthwaite, Fan and Sisson
// (2016) for d parameters. The decision itself, not its probability, steers
// the scale, so that a copy of the chain taken down either outcome of a
// decision proposes what the chain will. Frozen from adapt_end on.
class ForgettingAdaptation {
 public:
  ForgettingAdaptation() = default;
  // `start_covariance`: the start proposal, on the scale the steps are taken on.
  ForgettingAdaptation(const ForgettingSettings &settings, const ChainMatrix &start_covariance);

  void start(const ChainPoint &state);
  void observe(int isim, const ChainPoint &state, bool accepted, GaussianProposal &proposal);

  int frozen_at() const { return frozen_at_; }
  // The covariance of the window's states, and their number.
  ChainMatrix chain_covariance() const { return window_.covariance(); }
  long window_size() const { return window_.count(); }
  // The global scale s of the steps.
  double scale() const;

  void save_settings(StateRecord &record, const std::string &prefix) const;
  void save_estimate(StateRecord &record, const std::string &prefix) const;
  bool restore(const StateRecord &record, const std::string &prefix);

 private:
  struct Run {  // a state and the iterations in a row that were at it
    ChainPoint state;
    long count;
  };
  void push(const ChainPoint &state);
  void drop_oldest();

  ForgettingSettings settings_;
  ChainMatrix prior_{};  // V0
  int moving_ = 0;       // d
  double step_ = 0.0;    // c
  double log_scale_ = 0.0;
  int frozen_at_ = 0;
  RunningCovariance window_;
  long first_kept_ = 0;   // the iteration of the window's oldest state
  std::deque<Run> runs_;  // the window's states, oldest first
};
