/*
 * Draws candidates from a weighted mixture of multivariate t's and gives the mixture's log
 * density. The constructor checks the mixture and turns its weights into two tables: log weights,
 * which log_density adds to the component densities, and cumulative weights, which draw searches
 * with one uniform variate. A mixture of one component bypasses both tables and behaves as the
 * bare t, in its draws, its density and its saved keys. restore goes back through the constructor,
 * so a record meets the same checks.
 */
#include "chain/mixture_proposal.hpp"

#include <cmath>

#include "common/fit_error.hpp"

TMixtureProposal::TMixtureProposal(const TMixture &mixture) : mixture_(mixture) {
  const size_t count = mixture_.components.size();
  if (count == 0 || mixture_.weights.size() != count)
    throw FitError("sampler: the t mixture has no components, or not one weight for each\n");
  double sum = 0.0;
  for (double w : mixture_.weights) {
    if (!(std::isfinite(w) && w > 0.0))
      throw FitError("sampler: a weight of the t mixture is not a finite number above 0\n");
    sum += w;
  }
  // Finite weights can still overflow: two of 1e308 sum to infinity, and every normalised weight
  // would then be 0.
  if (!std::isfinite(sum))
    throw FitError("sampler: the weights of the t mixture do not sum to a finite number\n");
  double below = 0.0;
  for (size_t c = 0; c < count; ++c) {
    components_.emplace_back(mixture_.components[c]);
    // moves(k) reads component 0, so that component sets the pattern the later ones must match.
    for (int k = 0; k < NPARAMS; ++k)
      if ((mixture_.components[c].scale[k][k] > 0.0) != moves(k))
        throw FitError("sampler: the components of the t mixture move different parameters\n");
    // Weights 1 and 3 become 0.25 and 0.75, with cumulative entries 0.25 and 1.
    const double w = mixture_.weights[c] / sum;
    log_weights_.push_back(logl(static_cast<long double>(w)));
    below += w;
    cumulative_.push_back(below);
  }
  // Rounding must not leave a uniform variate without a component.
  cumulative_.back() = 1.0;
}

ChainPoint TMixtureProposal::draw(const ChainPoint &current, gsl_rng *rng) const {
  if (components_.size() == 1) return components_[0].draw(current, rng);
  const double u = gsl_rng_uniform(rng);
  // The variate is below 1 and the last entry is 1, so the search stops inside the table.
  size_t c = 0;
  while (!(u < cumulative_[c])) ++c;
  return components_[c].draw(current, rng);
}

long double TMixtureProposal::log_density(const ChainPoint &y) const {
  if (components_.size() == 1) return components_[0].log_density(y);
  std::vector<long double> terms(components_.size());
  long double largest = -HUGE_VALL;
  for (size_t c = 0; c < components_.size(); ++c) {
    terms[c] = log_weights_[c] + components_[c].log_density(y);
    if (terms[c] > largest) largest = terms[c];
  }
  // With largest at -inf, the subtraction below would give NaN.
  if (!std::isfinite(largest)) return largest;
  long double sum = 0.0L;
  // Two terms of -20000 each add exp(0) = 1, so the result is -20000 + log 2.
  for (long double term : terms) sum += expl(term - largest);
  return largest + logl(sum);
}

void TMixtureProposal::save(StateRecord &record, const std::string &prefix) const {
  if (components_.size() == 1) {
    components_[0].save(record, prefix);
    return;
  }
  record.put_int(prefix + "_t_components", static_cast<long long>(components_.size()));
  record.put_doubles(prefix + "_t_weights", mixture_.weights.data(), mixture_.weights.size());
  for (size_t c = 0; c < components_.size(); ++c)
    components_[c].save(record, prefix + "_component_" + std::to_string(c));
}

bool TMixtureProposal::restore(const StateRecord &record, const std::string &prefix) {
  TMixture read;
  std::string text;
  if (!record.get(prefix + "_t_components", &text)) {
    TProposal one;
    if (!one.restore(record, prefix)) return false;
    // A lone weight normalises to 1 whatever it was, so this layout stores none.
    read = {{1.0}, {one.distribution()}};
  } else {
    long long count = 0;
    // A count of 1 is refused, because save writes a single t without the count key.
    if (!get_int_within(record, prefix + "_t_components", 2, MAX_MIXTURE_COMPONENTS, &count))
      return false;
    read.weights.resize(count);
    if (!record.get_doubles(prefix + "_t_weights", read.weights.data(), read.weights.size()))
      return false;
    for (long long c = 0; c < count; ++c) {
      TProposal component;
      if (!component.restore(record, prefix + "_component_" + std::to_string(c))) return false;
      read.components.push_back(component.distribution());
    }
  }
  // The assignment happens after construction has succeeded, so a throw leaves this proposal
  // untouched.
  try {
    *this = TMixtureProposal(read);
  } catch (const FitError &) {
    return false;
  }
  return true;
}
