#include "chain/sampler.hpp"

#include <gsl/gsl_randist.h>

#include <climits>

namespace {

GaussianProposal start_proposal(const ChainPoint &widths, const SamplerOptions &options) {
  if (options.from_covariance) return GaussianProposal(widths, options.start_covariance);
  return GaussianProposal(widths);
}

}  // namespace

Chain::Chain(const ChainPoint &start, const ChainPoint &widths, const SamplerOptions &options)
    : current_(start),
      exact_(options.exact ? 1 : 0),
      proposal_(start_proposal(widths, options)),
      adaptation_(options.adapt_iterations, proposal_.covariance()) {}

void Chain::start(long double likelihood) {
  likelihood_ = likelihood;
  id_current_ = 0;
  adaptation_.start(current_);
}

ChainPoint Chain::propose(gsl_rng *rng) const {
  return proposal_.draw(current_, exact_ == 0, rng);
}

bool Chain::decide(int isim, const ChainPoint &candidate, long double likelihood, gsl_rng *rng) {
  bool accepted = false;
  // Outside the bounds the flat prior is 0: no run, no uniform variate.
  if (within_bounds(candidate)) {
    const double u = gsl_ran_flat(rng, 0.0, 1.0);
    accepted = exact_ != 0 ? accept_candidate_exact(likelihood, likelihood_, u)
                           : accept_candidate(likelihood, likelihood_, u);
  }
  if (accepted) {
    current_ = candidate;
    likelihood_ = likelihood;
    id_current_ = isim;
  }
  adaptation_.observe(isim, current_, proposal_);
  return accepted;
}

// The entries keep the order of the first checkpoints: the chain's state,
// the proposal's widths and kind, the schedule's settings, the proposal's
// covariance, the schedule's estimate.
void Chain::save(StateRecord &record) const {
  record.put_doubles("chain_current", current_.data(), NPARAMS);
  record.put_doubles("chain_widths", proposal_.widths().data(), NPARAMS);
  record.put_long_double("chain_likelihood", likelihood_);
  record.put_int("chain_id_current", id_current_);
  record.put_int("chain_exact", exact_);
  record.put_int("chain_joint", proposal_.joint() ? 1 : 0);
  adaptation_.save_settings(record, "chain");
  proposal_.save_covariance(record, "chain");
  adaptation_.save_estimate(record, "chain");
}

bool Chain::restore(const StateRecord &record) {
  Chain read = *this;
  ChainPoint widths;
  long long id = 0, exact = 0, joint = 0;
  if (!record.get_doubles("chain_current", read.current_.data(), NPARAMS) ||
      !record.get_doubles("chain_widths", widths.data(), NPARAMS) ||
      !record.get_long_double("chain_likelihood", &read.likelihood_) ||
      !get_int_within(record, "chain_id_current", 0, INT_MAX, &id) ||
      !get_int_within(record, "chain_exact", 0, 1, &exact) ||
      !get_int_within(record, "chain_joint", 0, 1, &joint) ||
      !read.adaptation_.restore(record, "chain") ||
      !read.proposal_.restore(record, "chain", widths, joint == 1))
    return false;
  read.id_current_ = static_cast<int>(id);
  read.exact_ = static_cast<int>(exact);
  *this = read;
  return true;
}
