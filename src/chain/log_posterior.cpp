/*
 * Evaluates the log posterior density of a point given in unconstrained coordinates. Each call
 * maps the point back to model parameters, checks the prior and the transform, runs the model in
 * the caller's slot and sums the terms. Calls with different slots use separate scratch space,
 * results and run counts.
 */
#include "chain/log_posterior.hpp"

#include <cmath>

#include "common/fit_error.hpp"
#include "numerics/prior.hpp"

std::array<bool, NPARAMS> moving_parameters(const FitSettings &settings) {
  std::array<bool, NPARAMS> moves{};
  const bool from_file = !settings.proposal_file.empty();
  for (int k = 0; k < NPARAMS; ++k)
    moves[k] = from_file ? settings.proposal_covariance[k][k] > 0.0 : settings.widths[k] > 0.0;
  return moves;
}

LogPosterior::LogPosterior(const Model &model, const FitSettings &settings, const SeedAges &seeds,
                           int slots)
    : model_(model),
      priors_(settings.priors),
      start_(settings.start),
      moves_(moving_parameters(settings)),
      transform_(moves_),
      seeds_(seeds) {
  slots_.reserve(slots);
  for (int s = 0; s < slots; ++s) slots_.push_back({model.scratch(), model.result(), 0});
}

ChainPoint LogPosterior::parameters(const ChainPoint &y) const {
  ChainPoint x = transform_.from_unconstrained(y);
  // A parameter that does not move takes its start value exactly, whatever `y` holds for it.
  for (int k = 0; k < NPARAMS; ++k)
    if (!moves_[k]) x[k] = start_[k];
  return x;
}

double LogPosterior::operator()(const ChainPoint &y, int slot) {
  const ChainPoint x = parameters(y);
  const double prior = log_prior(priors_, moves_, x);
  bool inside = std::isfinite(prior);
  for (int k = 0; k < NPARAMS; ++k)
    inside = inside && std::isfinite(x[k]) && (!moves_[k] || transform_.derivative(k, x[k]) > 0.0);
  if (!inside) return -HUGE_VAL;  // x(y) left the box: its prior is 0
  Slot &s = slots_[slot];
  // Counted before the run, so a run that throws is included in runs().
  ++s.runs;
  try {
    model_.run(x, seeds_, s.scratch, s.result);
  } catch (const FitError &) {
    return -HUGE_VAL;
  }
  long double sum = model_.log_likelihood(s.result.predictions, x);
  sum += prior;
  // The log derivatives turn the density in x into one in y; fixed parameters contribute none.
  for (int k = 0; k < NPARAMS; ++k)
    if (moves_[k]) sum += logl(static_cast<long double>(transform_.derivative(k, x[k])));
  return std::isfinite(sum) ? static_cast<double>(sum) : -HUGE_VAL;
}

long LogPosterior::runs() const {
  long n = 0;
  for (const Slot &s : slots_) n += s.runs;
  return n;
}
