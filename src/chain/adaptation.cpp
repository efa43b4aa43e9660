/*
 * Lets a chain tune its random-walk proposal from its own history, by two schedules. In each,
 * start takes the first state and observe takes one state per iteration, updates a running
 * covariance and hands a scaled form of it to the caller's proposal, until a set iteration freezes
 * it. The first schedule keeps each state it sees while adapting; the second keeps a sliding
 * window and also steers a step scale by whether moves were accepted. Saving is split into
 * settings and estimate, and restore needs both halves under one prefix.
 */
#include "chain/adaptation.hpp"

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

HaarioAdaptation::HaarioAdaptation(int adapt_iterations, const ChainMatrix &start_covariance)
    : adapt_iterations_(adapt_iterations) {
  // A start variance of zero gives a zero here, and observe reads that zero as the mark of a held
  // parameter.
  for (int k = 0; k < NPARAMS; ++k) diagonal_[k] = DIAGONAL_SHARE * start_covariance[k][k];
  // The start proposal serves the first quarter of the adaptation, so that
  // the chain has states to take a covariance from.
  if (adapt_iterations_ > 0) adapt_from_ = std::max(1, adapt_iterations_ / 4) + 1;
}

void HaarioAdaptation::start(const ChainPoint &state) {
  states_.clear();
  if (adapt_iterations_ > 0) states_.add(state);
}

void HaarioAdaptation::observe(int isim, const ChainPoint &state, bool,
                               GaussianProposal &proposal) {
  // Once frozen, states are no longer added either, so chain_covariance stays at its value from
  // the freeze.
  if (!adapting()) return;
  states_.add(state);
  // The limits are compared with the iteration the new proposal will serve. For N = 1000,
  // adapt_from_ is 251: the first covariance is handed over after iteration 250 and the last after
  // iteration 999, which sets frozen_at_ to 1000.
  const int next_iteration = isim + 1;
  if (next_iteration < adapt_from_) return;
  int d = 0;
  for (int k = 0; k < NPARAMS; ++k)
    if (diagonal_[k] > 0.0) ++d;
  // With four moving parameters the scale is 5.6644 / 4, about 1.416; the zero case avoids a
  // division by zero when all are held.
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

// Everything is read into a fresh object and copied over only at the end, so a failed restore
// leaves this one as it was.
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

namespace {

// The steps of the scale shrink as i^-2/3: slowly enough to follow a scale
// that is far off at the start, fast enough that the frozen scale does not
// wander (on Gaussian targets the frozen acceptance came within 0.04 of the
// target after 3,000 iterations, where steps of i^-1/2 left it 0.06 away).
constexpr double STEP_DECAY = 2.0 / 3.0;

// The constant of the Robbins-Monro search for the scale (Garthwaite, Fan
// and Sisson, 2016) for d parameters and the target acceptance p.
double robbins_monro_constant(int d, double p) {
  // p / 2 lies below one half, so the quantile is negative and a comes out positive. For p = 0.234
  // a is about 1.19, and with d = 4 the constant is about 3.0.
  const double a = -gsl_cdf_ugaussian_Pinv(p / 2.0);
  return (1.0 - 1.0 / d) * std::sqrt(2.0 * M_PI) * std::exp(a * a / 2.0) / (2.0 * a) +
         1.0 / (d * p * (1.0 - p));
}

}  // namespace

ForgettingAdaptation::ForgettingAdaptation(const ForgettingSettings &settings,
                                           const ChainMatrix &start_covariance)
    : settings_(settings) {
  for (int k = 0; k < NPARAMS; ++k)
    if (start_covariance[k][k] > 0.0) ++moving_;
  // With nothing to move, step_ and prior_ stay zero and observe returns at once, so moving_ is
  // never used as a zero divisor.
  if (moving_ == 0) return;
  const double base = HaarioAdaptation::SCALE_NUMERATOR / moving_;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j) prior_[i][j] = start_covariance[i][j] / base;
  step_ = robbins_monro_constant(moving_, settings_.acceptance_target);
}

double ForgettingAdaptation::scale() const { return std::exp(log_scale_); }

void ForgettingAdaptation::start(const ChainPoint &state) {
  window_.clear();
  runs_.clear();
  first_kept_ = 0;
  push(state);
}

// A rejected move repeats the state, so equal neighbours share one run with a count. The counts in
// runs_ must always add up to window_.count(); restore checks this.
void ForgettingAdaptation::push(const ChainPoint &state) {
  window_.add(state);
  if (!runs_.empty() && runs_.back().state == state)
    ++runs_.back().count;
  else
    runs_.push_back({state, 1});
}

// Needs a non-empty window. The state is taken out of the covariance before its run may be popped,
// since the reference to it ends with the run.
void ForgettingAdaptation::drop_oldest() {
  window_.remove(runs_.front().state);
  if (--runs_.front().count == 0) runs_.pop_front();
  ++first_kept_;
}

void ForgettingAdaptation::observe(int isim, const ChainPoint &state, bool accepted,
                                   GaussianProposal &proposal) {
  if (frozen_at_ != 0 || moving_ == 0) return;
  const double outcome = accepted ? 1.0 : 0.0;
  // An acceptance raises the log scale by 0.766 of the gain and a rejection lowers it by 0.234 at
  // the default target, so the two balance when 23.4% of moves are accepted. With four parameters
  // and the offset 27, an acceptance at iteration 1 multiplies the scale by about 1.28.
  log_scale_ += step_ * (outcome - settings_.acceptance_target) /
                std::pow(settings_.gain_offset + static_cast<double>(isim), STEP_DECAY);
  push(state);
  // At rate 0.5, after iteration 99 the limit is 50, so iterations 0 to 49 are dropped and 50
  // states remain. The loop stops at one state whatever the rate.
  const auto keep_from = static_cast<long>(settings_.forget_rate * (isim + 1));
  while (first_kept_ < keep_from && window_.count() > 1) drop_oldest();

  const double n = static_cast<double>(window_.count());
  const double w = settings_.initial_weight;
  const ChainMatrix sample = window_.covariance();
  // The exponent is doubled because a covariance scales with the square of the step scale. The
  // last divisor turns the sum below into a weighted mean: with n = 50 and w = 1, the sample has
  // weight 49/50 and the start proposal 1/50.
  const double factor =
      std::exp(2.0 * log_scale_) * HaarioAdaptation::SCALE_NUMERATOR / moving_ / (n - 1.0 + w);
  ChainMatrix covariance;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j)
      covariance[i][j] = factor * ((n - 1.0) * sample[i][j] + w * prior_[i][j]);
  // A held parameter stays out of the joint step.
  for (int i = 0; i < NPARAMS; ++i)
    if (prior_[i][i] == 0.0)
      for (int j = 0; j < NPARAMS; ++j) covariance[i][j] = covariance[j][i] = 0.0;
  if (n - 1.0 + w > 0.0) proposal.adopt(covariance);  // otherwise the last proposal serves on
  // The covariance just handed over is the one that serves from adapt_end on, so freezing comes
  // after the adoption.
  if (isim + 1 >= settings_.adapt_end) frozen_at_ = settings_.adapt_end;
}

void ForgettingAdaptation::save_settings(StateRecord &record, const std::string &prefix) const {
  record.put(prefix + "_adaptation", "forgetting");
  // restore picks these five values by position, so their order must match the indices there.
  const double settings[] = {settings_.forget_rate, settings_.acceptance_target,
                             settings_.initial_weight, step_, log_scale_};
  record.put_doubles(prefix + "_forgetting", settings, 5);
  record.put_int(prefix + "_adapt_end", settings_.adapt_end);
  record.put_int(prefix + "_moving", moving_);
  record.put_int(prefix + "_frozen_at", frozen_at_);
  put_matrix(record, prefix + "_prior", prior_);
  record.put_doubles(prefix + "_gain_offset", &settings_.gain_offset, 1);
}

void ForgettingAdaptation::save_estimate(StateRecord &record, const std::string &prefix) const {
  window_.save(record, prefix + "_window");
  record.put_int(prefix + "_window_first", first_kept_);
  // Each run is flattened to its count followed by its NPARAMS coordinates, oldest run first;
  // restore steps through with the same stride.
  std::vector<double> runs;
  for (const Run &r : runs_) {
    runs.push_back(static_cast<double>(r.count));
    runs.insert(runs.end(), r.state.begin(), r.state.end());
  }
  record.put_int(prefix + "_window_runs", static_cast<long long>(runs_.size()));
  if (!runs_.empty()) record.put_doubles(prefix + "_window_run_states", runs.data(), runs.size());
}

bool ForgettingAdaptation::restore(const StateRecord &record, const std::string &prefix) {
  ForgettingAdaptation read;
  std::string kind;
  double settings[5];
  long long end = 0, moving = 0, frozen = 0, first = 0, nruns = 0;
  // HaarioAdaptation writes no such key, so a record holding only its settings is refused here.
  if (!record.get(prefix + "_adaptation", &kind) || kind != "forgetting" ||
      !record.get_doubles(prefix + "_forgetting", settings, 5) ||
      !get_int_within(record, prefix + "_adapt_end", 0, INT_MAX, &end) ||
      !get_int_within(record, prefix + "_moving", 0, NPARAMS, &moving) ||
      !get_int_within(record, prefix + "_frozen_at", 0, INT_MAX, &frozen) ||
      !get_matrix(record, prefix + "_prior", read.prior_) ||
      !read.window_.restore(record, prefix + "_window") ||
      !get_int_within(record, prefix + "_window_first", 0, LONG_MAX, &first) ||
      !get_int_within(record, prefix + "_window_runs", 0, INT_MAX, &nruns))
    return false;
  std::vector<double> runs(static_cast<size_t>(nruns) * (NPARAMS + 1));
  if (nruns > 0 && !record.get_doubles(prefix + "_window_run_states", runs.data(), runs.size()))
    return false;
  long states = 0;
  for (size_t r = 0; r < static_cast<size_t>(nruns); ++r) {
    Run run{};
    run.count = static_cast<long>(runs[r * (NPARAMS + 1)]);
    // drop_oldest removes a run when its count falls to exactly zero, so a count below one would
    // never be cleared that way.
    if (run.count < 1) return false;
    states += run.count;
    for (int k = 0; k < NPARAMS; ++k) run.state[k] = runs[r * (NPARAMS + 1) + 1 + k];
    read.runs_.push_back(run);
  }
  // A chain saved before the gain had its offset goes on without one.
  std::string text;
  double offset = 0.0;
  // The plain lookup tells an absent offset, which is allowed, from one that is present but
  // malformed, which is refused. The negated comparison also catches NaN.
  if (record.get(prefix + "_gain_offset", &text) &&
      (!record.get_doubles(prefix + "_gain_offset", &offset, 1) || !(offset >= 0.0) ||
       !std::isfinite(offset)))
    return false;
  // The runs and the covariance are stored separately and must describe the same number of states,
  // or later removals would take out states the covariance never held.
  if (states != read.window_.count()) return false;
  read.settings_ = {settings[0], settings[1], settings[2], static_cast<int>(end), offset};
  read.step_ = settings[3];
  read.log_scale_ = settings[4];
  read.moving_ = static_cast<int>(moving);
  read.frozen_at_ = static_cast<int>(frozen);
  read.first_kept_ = static_cast<long>(first);
  *this = read;
  return true;
}
