#include "sampler.hpp"

#include <gsl/gsl_randist.h>

#include <climits>
#include <cmath>

namespace {

constexpr ChainPoint LOWER = {0.0, 0.0, 0.0, 0.0};
constexpr ChainPoint UPPER = {HUGE_VAL, HUGE_VAL, HUGE_VAL, 1.0};

// Draws g * sd + current until the value lies within [lo, hi].
double propose_one(double current, double sd, double lo, double hi, gsl_rng *rng) {
  double candidate = -1.0;
  do {
    const double step = gsl_ran_gaussian(rng, 1.0) * sd;
    candidate = step + current;
  } while (candidate < lo || candidate > hi);
  return candidate;
}

}  // namespace

bool accept_candidate(long double candidate, long double current, double u) {
  const long double a = expl(log10l(candidate) - log10l(current));
  return a >= static_cast<long double>(u);
}

Chain::Chain(const ChainPoint &start, const ChainPoint &widths)
    : current_(start), widths_(widths) {}

void Chain::start(long double likelihood) {
  likelihood_ = likelihood;
  id_current_ = 0;
}

ChainPoint Chain::propose(gsl_rng *rng) const {
  ChainPoint candidate;
  // Every parameter is settled before the next one is drawn.
  for (int k = 0; k < NPARAMS; ++k)
    candidate[k] = propose_one(current_[k], widths_[k], LOWER[k], UPPER[k], rng);
  return candidate;
}

bool Chain::decide(int isim, const ChainPoint &candidate, long double likelihood, gsl_rng *rng) {
  const double u = gsl_ran_flat(rng, 0.0, 1.0);
  if (!accept_candidate(likelihood, likelihood_, u)) return false;
  current_ = candidate;
  likelihood_ = likelihood;
  id_current_ = isim;
  return true;
}

void Chain::save(StateRecord &record) const {
  record.put_doubles("chain_current", current_.data(), NPARAMS);
  record.put_doubles("chain_widths", widths_.data(), NPARAMS);
  record.put_long_double("chain_likelihood", likelihood_);
  record.put_int("chain_id_current", id_current_);
}

bool Chain::restore(const StateRecord &record) {
  Chain read = *this;
  long long id = 0;
  if (!record.get_doubles("chain_current", read.current_.data(), NPARAMS) ||
      !record.get_doubles("chain_widths", read.widths_.data(), NPARAMS) ||
      !record.get_long_double("chain_likelihood", &read.likelihood_) ||
      !record.get_int("chain_id_current", &id) || id < 0 || id > INT_MAX)
    return false;
  read.id_current_ = static_cast<int>(id);
  *this = read;
  return true;
}
