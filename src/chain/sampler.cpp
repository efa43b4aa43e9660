#include "chain/sampler.hpp"

#include <gsl/gsl_randist.h>

#include <algorithm>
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

bool accept_candidate_exact(long double candidate, long double current, double u) {
  return static_cast<long double>(u) < candidate / current;
}

bool within_bounds(const ChainPoint &p) {
  for (int k = 0; k < NPARAMS; ++k)
    if (!(p[k] >= LOWER[k] && p[k] <= UPPER[k])) return false;
  return true;
}

Chain::Chain(const ChainPoint &start, const ChainPoint &widths, const SamplerOptions &options)
    : current_(start),
      widths_(widths),
      exact_(options.exact ? 1 : 0),
      joint_(options.from_covariance ? 1 : 0),
      adapt_iterations_(options.adapt_iterations) {
  if (options.from_covariance) {
    covariance_ = options.start_covariance;
    if (!cholesky_factor(covariance_, factor_))
      fatal("sampler: the start covariance is not positive definite\n");
  } else {
    for (int k = 0; k < NPARAMS; ++k) covariance_[k][k] = widths_[k] * widths_[k];
  }
  for (int k = 0; k < NPARAMS; ++k) diagonal_[k] = DIAGONAL_SHARE * covariance_[k][k];
  // The start proposal serves the first quarter of the adaptation, so that
  // the chain has states to take a covariance from.
  if (adapt_iterations_ > 0) adapt_from_ = std::max(1, adapt_iterations_ / 4) + 1;
}

void Chain::start(long double likelihood) {
  likelihood_ = likelihood;
  id_current_ = 0;
  states_ = 0;
  mean_ = ChainPoint{};
  comoment_ = ChainMatrix{};
  if (adapt_iterations_ > 0) record_state();
}

ChainPoint Chain::propose(gsl_rng *rng) const {
  if (joint_ == 0) return propose_widths(rng);
  ChainPoint candidate = propose_joint(rng);
  if (exact_ == 0)
    while (!within_bounds(candidate)) candidate = propose_joint(rng);
  return candidate;
}

ChainPoint Chain::propose_widths(gsl_rng *rng) const {
  ChainPoint candidate;
  // Every parameter is settled before the next one is drawn.
  for (int k = 0; k < NPARAMS; ++k) {
    if (exact_ != 0)
      candidate[k] = gsl_ran_gaussian(rng, 1.0) * widths_[k] + current_[k];
    else
      candidate[k] = propose_one(current_[k], widths_[k], LOWER[k], UPPER[k], rng);
  }
  return candidate;
}

ChainPoint Chain::propose_joint(gsl_rng *rng) const {
  double mean[NPARAMS], lower[NPARAMS * NPARAMS];
  ChainPoint candidate;
  for (int i = 0; i < NPARAMS; ++i) {
    mean[i] = current_[i];
    for (int j = 0; j < NPARAMS; ++j) lower[i * NPARAMS + j] = factor_[i][j];
  }
  gsl_vector_const_view mu = gsl_vector_const_view_array(mean, NPARAMS);
  gsl_matrix_const_view l = gsl_matrix_const_view_array(lower, NPARAMS, NPARAMS);
  gsl_vector_view result = gsl_vector_view_array(candidate.data(), NPARAMS);
  gsl_ran_multivariate_gaussian(rng, &mu.vector, &l.matrix, &result.vector);
  return candidate;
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
  if (adapt_iterations_ > 0 && frozen_at_ == 0) {
    record_state();
    update_proposal(isim + 1);
  }
  return accepted;
}

// Welford's update of the mean and of the sum of outer products of the
// deviations; each increment is formed symmetric.
void Chain::record_state() {
  ++states_;
  const double n = static_cast<double>(states_);
  const double share = (n - 1.0) / n;
  ChainPoint deviation;
  for (int i = 0; i < NPARAMS; ++i) deviation[i] = current_[i] - mean_[i];
  for (int i = 0; i < NPARAMS; ++i) {
    mean_[i] += deviation[i] / n;
    for (int j = 0; j < NPARAMS; ++j) comoment_[i][j] += deviation[i] * deviation[j] * share;
  }
}

ChainMatrix Chain::chain_covariance() const {
  ChainMatrix c{};
  if (states_ < 2) return c;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j) c[i][j] = comoment_[i][j] / static_cast<double>(states_ - 1);
  return c;
}

// The proposal of iteration `next_iteration`: the start one until
// adapt_from_, then (2.38^2 / d) (chain covariance + small diagonal), frozen
// from adapt_iterations_ on.
void Chain::update_proposal(int next_iteration) {
  if (next_iteration < adapt_from_) return;
  int d = 0;
  for (int k = 0; k < NPARAMS; ++k)
    if (diagonal_[k] > 0.0) ++d;
  const double scale = d > 0 ? SCALE_NUMERATOR / d : 0.0;
  const ChainMatrix sample = chain_covariance();
  ChainMatrix proposal;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j)
      proposal[i][j] = scale * (sample[i][j] + (i == j ? diagonal_[i] : 0.0));
  // A held parameter stays out of the joint step.
  for (int i = 0; i < NPARAMS; ++i)
    if (diagonal_[i] == 0.0)
      for (int j = 0; j < NPARAMS; ++j) proposal[i][j] = proposal[j][i] = 0.0;
  ChainMatrix factor;
  if (cholesky_factor(proposal, factor)) {
    covariance_ = proposal;
    factor_ = factor;
    joint_ = 1;
  }  // otherwise the last proposal serves on
  if (next_iteration >= adapt_iterations_) frozen_at_ = adapt_iterations_;
}

namespace {

// A matrix goes into the record as its rows, under "<key>_<row>".
void put_matrix(StateRecord &record, const std::string &key, const ChainMatrix &m) {
  for (int i = 0; i < NPARAMS; ++i)
    record.put_doubles(key + "_" + std::to_string(i), m[i].data(), NPARAMS);
}

bool get_matrix(const StateRecord &record, const std::string &key, ChainMatrix &m) {
  for (int i = 0; i < NPARAMS; ++i)
    if (!record.get_doubles(key + "_" + std::to_string(i), m[i].data(), NPARAMS)) return false;
  return true;
}

bool get_int(const StateRecord &record, const char *key, long long lo, long long hi,
             long long *out) {
  return record.get_int(key, out) && *out >= lo && *out <= hi;
}

}  // namespace

void Chain::save(StateRecord &record) const {
  record.put_doubles("chain_current", current_.data(), NPARAMS);
  record.put_doubles("chain_widths", widths_.data(), NPARAMS);
  record.put_long_double("chain_likelihood", likelihood_);
  record.put_int("chain_id_current", id_current_);
  record.put_int("chain_exact", exact_);
  record.put_int("chain_joint", joint_);
  record.put_int("chain_adapt_iterations", adapt_iterations_);
  record.put_int("chain_adapt_from", adapt_from_);
  record.put_int("chain_frozen_at", frozen_at_);
  record.put_doubles("chain_diagonal", diagonal_.data(), NPARAMS);
  put_matrix(record, "chain_covariance", covariance_);
  put_matrix(record, "chain_factor", factor_);
  record.put_int("chain_states", states_);
  record.put_doubles("chain_mean", mean_.data(), NPARAMS);
  put_matrix(record, "chain_comoment", comoment_);
}

bool Chain::restore(const StateRecord &record) {
  Chain read = *this;
  long long id = 0, exact = 0, joint = 0, adapt = 0, from = 0, frozen = 0, states = 0;
  if (!record.get_doubles("chain_current", read.current_.data(), NPARAMS) ||
      !record.get_doubles("chain_widths", read.widths_.data(), NPARAMS) ||
      !record.get_long_double("chain_likelihood", &read.likelihood_) ||
      !get_int(record, "chain_id_current", 0, INT_MAX, &id) ||
      !get_int(record, "chain_exact", 0, 1, &exact) ||
      !get_int(record, "chain_joint", 0, 1, &joint) ||
      !get_int(record, "chain_adapt_iterations", 0, INT_MAX, &adapt) ||
      !get_int(record, "chain_adapt_from", 0, INT_MAX, &from) ||
      !get_int(record, "chain_frozen_at", 0, INT_MAX, &frozen) ||
      !record.get_doubles("chain_diagonal", read.diagonal_.data(), NPARAMS) ||
      !get_matrix(record, "chain_covariance", read.covariance_) ||
      !get_matrix(record, "chain_factor", read.factor_) ||
      !get_int(record, "chain_states", 0, LONG_MAX, &states) ||
      !record.get_doubles("chain_mean", read.mean_.data(), NPARAMS) ||
      !get_matrix(record, "chain_comoment", read.comoment_))
    return false;
  read.id_current_ = static_cast<int>(id);
  read.exact_ = static_cast<int>(exact);
  read.joint_ = static_cast<int>(joint);
  read.adapt_iterations_ = static_cast<int>(adapt);
  read.adapt_from_ = static_cast<int>(from);
  read.frozen_at_ = static_cast<int>(frozen);
  read.states_ = static_cast<long>(states);
  *this = read;
  return true;
}
