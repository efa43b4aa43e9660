#include "chain/adaptation.hpp"

#include <algorithm>
#include <climits>

HaarioAdaptation::HaarioAdaptation(int adapt_iterations, const ChainMatrix &start_covariance)
    : adapt_iterations_(adapt_iterations) {
  for (int k = 0; k < NPARAMS; ++k) diagonal_[k] = DIAGONAL_SHARE * start_covariance[k][k];
  // The start proposal serves the first quarter of the adaptation, so that
  // the chain has states to take a covariance from.
  if (adapt_iterations_ > 0) adapt_from_ = std::max(1, adapt_iterations_ / 4) + 1;
}

void HaarioAdaptation::start(const ChainPoint &state) {
  states_.clear();
  if (adapt_iterations_ > 0) states_.add(state);
}

void HaarioAdaptation::observe(int isim, const ChainPoint &state, GaussianProposal &proposal) {
  if (!adapting()) return;
  states_.add(state);
  const int next_iteration = isim + 1;
  if (next_iteration < adapt_from_) return;
  int d = 0;
  for (int k = 0; k < NPARAMS; ++k)
    if (diagonal_[k] > 0.0) ++d;
  const double scale = d > 0 ? SCALE_NUMERATOR / d : 0.0;
  const ChainMatrix sample = states_.covariance();
  ChainMatrix covariance;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j)
      covariance[i][j] = scale * (sample[i][j] + (i == j ? diagonal_[i] : 0.0));
  // A held parameter stays out of the joint step.
  for (int i = 0; i < NPARAMS; ++i)
    if (diagonal_[i] == 0.0)
      for (int j = 0; j < NPARAMS; ++j) covariance[i][j] = covariance[j][i] = 0.0;
  proposal.adopt(covariance);  // when it cannot be factored, the last proposal serves on
  if (next_iteration >= adapt_iterations_) frozen_at_ = adapt_iterations_;
}

void HaarioAdaptation::save_settings(StateRecord &record, const std::string &prefix) const {
  record.put_int(prefix + "_adapt_iterations", adapt_iterations_);
  record.put_int(prefix + "_adapt_from", adapt_from_);
  record.put_int(prefix + "_frozen_at", frozen_at_);
  record.put_doubles(prefix + "_diagonal", diagonal_.data(), NPARAMS);
}

void HaarioAdaptation::save_estimate(StateRecord &record, const std::string &prefix) const {
  states_.save(record, prefix);
}

bool HaarioAdaptation::restore(const StateRecord &record, const std::string &prefix) {
  HaarioAdaptation read;
  long long adapt = 0, from = 0, frozen = 0;
  if (!get_int_within(record, prefix + "_adapt_iterations", 0, INT_MAX, &adapt) ||
      !get_int_within(record, prefix + "_adapt_from", 0, INT_MAX, &from) ||
      !get_int_within(record, prefix + "_frozen_at", 0, INT_MAX, &frozen) ||
      !record.get_doubles(prefix + "_diagonal", read.diagonal_.data(), NPARAMS) ||
      !read.states_.restore(record, prefix))
    return false;
  read.adapt_iterations_ = static_cast<int>(adapt);
  read.adapt_from_ = static_cast<int>(from);
  read.frozen_at_ = static_cast<int>(frozen);
  *this = read;
  return true;
}
