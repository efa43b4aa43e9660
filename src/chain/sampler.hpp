// The chain's decisions: the candidate each iteration proposes and whether the
// chain moves to it. They are kept apart from the model run that scores a
// candidate, so that the same steps can be driven by a cheap target, and so
// that a copy of a chain (with a copy of its generator) can be taken down
// either outcome of a decision ahead of time.
#pragma once

#include <gsl/gsl_rng.h>

#include <cmath>
#include <variant>


#include "common/global.hpp"
#include "chain/acceptance.hpp"
#include "chain/adaptation.hpp"
#include "chain/mixture_proposal.hpp"
#include "chain/proposal.hpp"
#include "chain/state_record.hpp"
#include "chain/transform.hpp"
#include "numerics/parameters.hpp"
#include "numerics/prior.hpp"


// How a chain proposes and decides. The default is the chain's historical
// rule: independent steps of the widths, redrawn into the bounds, accepted on
// exp(log10 Lc - log10 Lcur) >= u.
struct SamplerOptions {
  // The Metropolis rule on the likelihood ratio, compared in logs; a candidate
  // outside the bounds is rejected without a run (not redrawn).
  bool exact = false;
  // Adaptive Metropolis over the first `adapt_iterations` iterations; 0: none.
  int adapt_iterations = 0;
  // Joint Gaussian steps of `start_covariance` instead of the widths.
  bool from_covariance = false;
  ChainMatrix start_covariance{};
  // The forgetting, self-scaling adaptation over the first
  // adapt_iterations iterations instead of Haario's.
  bool forgetting = false;
  ForgettingSettings forgetting_settings{};
  // Steps on the unconstrained scale (log, logit for UNDERREP) with the
  // Jacobian in the exact rule; the start covariance is then on that scale,
  // and the widths are carried to it at the start values.
  bool unconstrained = false;
  // The parameters' priors, which the exact rule multiplies into the ratio
  // (on the parameters' own scale; the default rule has none but the flat
  // one on the box).
  Priors priors{};
  // Candidates drawn from the mixture of multivariate t's `t_proposal` (one
  // t or several) on the unconstrained scale whatever the state (an
  // independence sampler), with
  // the exact rule and without adaptation; the parameters the t holds keep
  // their start values, the others are stepped on the unconstrained scale
  // (`unconstrained` is implied).
  bool independence = false;
  TMixture t_proposal{};
};

// A value type: copying a chain copies everything its later steps depend on
// (apart from the generator, which the caller owns). It is made of the
// pieces a sampler keeps apart: where the chain is, its proposal, its
// acceptance rule and its adaptation schedule; save / restore carry them whole.
class Chain {
 public:
  // A chain at `start` (iteration 0) whose proposals take Gaussian steps of
  // `widths`, or of the start covariance of `options`; every parameter is at
  // least 0 and UNDERREP at most 1. A parameter whose width (or variance) is
  // 0 stays at its start value. The start covariance must be positive
  // definite over the parameters it moves (the proposal file's reader checks
  // it); FitError is thrown when it is not, and when an independence chain
  // has a t mixture that is not one, no exact rule, or an adaptation.
  Chain(const ChainPoint &start, const ChainPoint &widths, const SamplerOptions &options = {});

  // Records the likelihood of the start, the state of iteration 0, and its
  // log; given the likelihood alone, its log is taken (-inf where it is 0).
  // The exact rule decides on the logs, the default rule on the likelihoods.
  void start(long double likelihood, long double log_likelihood);
  void start(long double likelihood) { start(likelihood, logl(likelihood)); }

  // The candidate of the next iteration, drawn from `rng`. With the default
  // rule each parameter in turn takes steps g * width from its current value,
  // redrawn until the value lies within its bounds (a joint step is redrawn
  // whole); with the exact rule the one draw is returned, inside or not. An
  // independence chain draws from its t mixture, whatever its state.
  ChainPoint propose(gsl_rng *rng) const;

  // Whether the candidate needs a model run: one outside the bounds, or
  // where the prior's density is 0, is rejected without one.
  bool needs_run(const ChainPoint &candidate) const {
    return within_bounds(candidate) && log_prior(priors_, moves_, candidate) > -HUGE_VAL;
  }

  // Decides iteration `isim` on a candidate of likelihood `likelihood` and
  // log likelihood `log_likelihood` (taken from the likelihood when not
  // given), drawing the uniform variate from `rng`; moves to it when accepted. A
  // candidate that needs no run is rejected without a draw. Then the
  // adaptive proposal takes the iteration's state into account.
  bool decide(int isim, const ChainPoint &candidate, long double likelihood,
              long double log_likelihood, gsl_rng *rng);
  bool decide(int isim, const ChainPoint &candidate, long double likelihood, gsl_rng *rng) {
    return decide(isim, candidate, likelihood, logl(likelihood), rng);
  }

  // Decides iteration `isim` on a candidate whose run failed (RunFailed): it
  // is rejected after the uniform variate that any run's decision draws, so
  // that the generator goes on as along a rejection, whatever the variate.
  void reject_failed_run(int isim, const ChainPoint &candidate, gsl_rng *rng);

  const ChainPoint &current() const { return current_; }
  long double likelihood() const { return likelihood_; }
  long double log_likelihood() const { return log_likelihood_; }
  // The base-10 log of the likelihood that the trace prints: under the exact
  // rule from the log likelihood it decides on, finite where the product
  // underflowed; under the default rule the log of the product, as always.
  long double log10_likelihood() const { return log10_of(likelihood_, log_likelihood_); }
  long double log10_of(long double likelihood, long double log_likelihood) const;
  int id_current() const { return id_current_; }

  // The covariance of the joint Gaussian steps the next proposal takes (the
  // widths squared on the diagonal before any adaptation).
  const ChainMatrix &proposal_covariance() const { return proposal_.covariance(); }
  // The covariance of the chain's states so far (iterations 0 .. states - 1),
  // kept while the proposal adapts.
  // (On the scale of the steps; for the forgetting adaptation, of the
  // states it has not forgotten.)
  ChainMatrix chain_covariance() const;
  // The iteration from which the proposal is frozen, or 0 while it adapts
  // (or when it never does).
  int frozen_at() const;
  // The global scale of the forgetting adaptation's steps (1 for the others).
  double adaptive_scale() const;
  // Whether the steps are taken on the unconstrained scale.
  bool unconstrained() const { return !transform_.identity(); }
  // Whether the candidates are drawn whatever the state (an independence
  // chain): the candidate of each iteration and the draws made for it are
  // then the same along every outcome of the decisions before it.
  bool proposes_independently() const { return independence_ != 0; }

  // Everything the chain's later steps depend on, with every bit, under keys
  // of its own; restore() takes it back and returns false (the chain left as
  // it was) when an entry is missing or malformed.
  void save(StateRecord &record) const;
  bool restore(const StateRecord &record);

 private:
  // log prior(candidate) - log prior(current), on the parameters' own scale:
  // the exact rule's prior term, apart from the Jacobian of the transform.
  long double log_prior_ratio(const ChainPoint &candidate) const;
  // The adaptive proposal takes iteration isim's state into account.
  void observe(int isim, bool accepted);

  // Where the chain is.
  ChainPoint current_;
  long double likelihood_ = 0.0L;
  long double log_likelihood_ = -HUGE_VALL;
  int id_current_ = 0;

  // How it proposes, decides and learns. The proposal and the adaptation
  // work on the scale of the transform.
  int exact_ = 0;  // 1: the exact rule
  // The prior of the exact rule over the moving parameters. It comes from
  // the parameter file, which the checkpoint digests, so save / restore
  // leave it to the constructor.
  Priors priors_;
  std::array<bool, NPARAMS> moves_;
  ParameterTransform transform_;
  GaussianProposal proposal_;
  std::variant<HaarioAdaptation, ForgettingAdaptation> adaptation_;
  // The independence sampler: its t mixture, and the mixture's log density
  // at the current state (taken once for each candidate, kept when it is
  // accepted).
  int independence_ = 0;  // 1: candidates from t_proposal_
  TMixtureProposal t_proposal_;
  long double log_proposal_current_ = 0.0L;
};
