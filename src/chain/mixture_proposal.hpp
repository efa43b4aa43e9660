// The independence proposal of a posterior with several modes: a mixture of
// multivariate t's, one component per mode, drawn from whatever the state.
#pragma once

#include <gsl/gsl_rng.h>

#include <string>
#include <vector>

#include "chain/proposal.hpp"
#include "chain/state_record.hpp"
#include "numerics/parameters.hpp"

class TMixtureProposal {
 public:
  TMixtureProposal() = default;
  // Draws component k with probability weights[k] / (the weights' sum). Throws FitError when there
  // is no component, the weights and components differ in number, a weight is not a finite number
  // above 0, a component is no t (as TProposal checks it), or the components do not all move the
  // same parameters.
  explicit TMixtureProposal(const TMixture &mixture);

  // One candidate. With one component, the t's draws alone (as TProposal
  // makes them); with more, first one uniform variate (gsl_rng_uniform)
  // that picks the component, then that component's draws. Which variates
  // are drawn depends on the generator only, never on the chain's state.
  ChainPoint draw(const ChainPoint &current, gsl_rng *rng) const;

  // log sum_k w_k q_k(y) over the parameters that move, in extended
  // precision, summed from the largest term (log-sum-exp) so that the
  // density of a point far from every mode does not underflow to 0.
  long double log_density(const ChainPoint &y) const;

  // The mixture as given, its weights as they were (so that a restored
  // proposal divides the same numbers by the same sum).
  const TMixture &mixture() const { return mixture_; }
  // Whether the components move parameter k (they all move the same); not
  // for a proposal made without a mixture.
  bool moves(int k) const { return mixture_.components[0].scale[k][k] > 0.0; }

  // One component under the keys of TProposal::save with `prefix`; more as
  // "<prefix>_t_components", "<prefix>_t_weights" and each component under
  // "<prefix>_component_<k>". restore() returns false (the proposal left as
  // it was) when an entry is missing or they make no mixture.
  void save(StateRecord &record, const std::string &prefix) const;
  bool restore(const StateRecord &record, const std::string &prefix);

 private:
  TMixture mixture_{};
  std::vector<TProposal> components_;
  std::vector<long double> log_weights_;
  // The weights summed up to each component, the last one 1: component k is
  // drawn for a uniform variate below cumulative_[k] and not below the one before.
  std::vector<double> cumulative_;
};
