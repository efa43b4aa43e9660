// The chain's decisions: the candidate each iteration proposes and whether the
// chain moves to it. They are kept apart from the model run that scores a
// candidate, so that the same steps can be driven by a cheap target, and so
// that a copy of a chain (with a copy of its generator) can be taken down
// either outcome of a decision ahead of time.
#pragma once

#include <gsl/gsl_rng.h>

#include <array>

#include "state_record.hpp"

inline constexpr int NPARAMS = 4;

// A point of the chain, in the order of the trace: BETA, ALPHA, OVERDISP, UNDERREP.
using ChainPoint = std::array<double, NPARAMS>;

// Whether a chain moves from a state of likelihood `current` to one of
// likelihood `candidate` for the uniform variate u: exp(log10 Lc - log10 Lcur) >= u.
bool accept_candidate(long double candidate, long double current, double u);

// A value type: copying a chain copies everything its later steps depend on
// (apart from the generator, which the caller owns).
class Chain {
 public:
  // A chain at `start` (iteration 0) whose proposals take Gaussian steps of
  // `widths`; every parameter is at least 0 and UNDERREP at most 1.
  Chain(const ChainPoint &start, const ChainPoint &widths);

  // Records the likelihood of the start, the state of iteration 0.
  void start(long double likelihood);

  // The candidate of the next iteration, drawn from `rng`: each parameter in
  // turn takes steps g * width from its current value, redrawn until the
  // value lies within its bounds.
  ChainPoint propose(gsl_rng *rng) const;

  // Decides iteration `isim` on a candidate of likelihood `likelihood`,
  // drawing the uniform variate from `rng`; moves to it when accepted.
  bool decide(int isim, const ChainPoint &candidate, long double likelihood, gsl_rng *rng);

  const ChainPoint &current() const { return current_; }
  long double likelihood() const { return likelihood_; }
  int id_current() const { return id_current_; }

  // Everything the chain's later steps depend on, with every bit, under keys
  // of its own; restore() takes it back and returns false (the chain left as
  // it was) when an entry is missing or malformed.
  void save(StateRecord &record) const;
  bool restore(const StateRecord &record);

 private:
  ChainPoint current_;
  ChainPoint widths_;
  long double likelihood_ = 0.0L;
  int id_current_ = 0;
};
