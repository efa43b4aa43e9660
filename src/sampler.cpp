/*
 * A Metropolis chain over NPARAMS parameters, some of which may be held by a zero width or
 * variance. After start() has set the first likelihood, each iteration calls propose() for a
 * candidate and then decide() with that candidate's likelihood. While adaptation lasts, decide()
 * also feeds the state into running moments and rebuilds the joint proposal from them, which the
 * next propose() uses. save() and restore() carry the whole of this through text, so that a chain
 * can go on where it stood.
 */
#include "sampler.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_randist.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

constexpr ChainPoint LOWER = {0.0, 0.0, 0.0, 0.0};
constexpr ChainPoint UPPER = {HUGE_VAL, HUGE_VAL, HUGE_VAL, 1.0};

// Draws g * sd + current until the value lies within [lo, hi].
double propose_one(double current, double sd, double lo, double hi, gsl_rng *rng) {
  double candidate = -1.0;
  // With sd 0 the candidate is current itself, so current must lie within the bounds or the loop
  // would not end.
  do {
    const double step = gsl_ran_gaussian(rng, 1.0) * sd;
    candidate = step + current;
  } while (candidate < lo || candidate > hi);
  return candidate;
}

// ---- Text of the saved state: "name value..." lines, numbers in %a ----------

void put(std::string &text, const char *name, const double *values, int n) {
  text += name;
  char buffer[64];
  for (int i = 0; i < n; ++i) {
    // Hexadecimal floating point holds every bit of the double, so the value read back by strtod
    // is the one saved; a rounded decimal could send the resumed chain elsewhere.
    std::snprintf(buffer, sizeof buffer, " %a", values[i]);
    text += buffer;
  }
  text += '\n';
}

void put(std::string &text, const char *name, const ChainMatrix &m) {
  for (int i = 0; i < NPARAMS; ++i) put(text, name, m[i].data(), NPARAMS);
}

void put(std::string &text, const char *name, long value) {
  text += name;
  text += ' ';
  text += std::to_string(value);
  text += '\n';
}

// Reads the saved state back line by line; any mismatch sets `ok` false.
class StateReader {
 public:
  explicit StateReader(const std::string &text) : in_(text) {}

  // The line must hold the name and exactly n numbers: a missing one fails in number(), a surplus
  // one in end().
  void get(const char *name, double *values, int n) {
    std::istringstream line = next(name);
    for (int i = 0; i < n; ++i) values[i] = number<double>(line, std::strtod);
    end(line);
  }
  void get(const char *name, ChainMatrix &m) {
    for (int i = 0; i < NPARAMS; ++i) get(name, m[i].data(), NPARAMS);
  }
  void get(const char *name, long double &value) {
    std::istringstream line = next(name);
    value = number<long double>(line, std::strtold);
    end(line);
  }
  template <typename Int>
  void get(const char *name, Int &value) {
    std::istringstream line = next(name);
    const long read =
        number<long>(line, [](const char *s, char **e) { return std::strtol(s, e, 10); });
    value = static_cast<Int>(read);
    // A number too large for Int changes in the cast and no longer equals what was read, so it is
    // refused instead of being stored altered.
    if (static_cast<long>(value) != read) ok = false;
    end(line);
  }

  // Whether nothing but white space is left.
  bool at_end() {
    std::string word;
    return !(in_ >> word);
  }

  bool ok = true;

 private:
  // A failure only clears `ok`; reading goes on with empty lines and zero values, and the caller
  // tests `ok` once at the end.
  std::istringstream next(const char *name) {
    std::string line, key;
    if (!std::getline(in_, line)) ok = false;
    std::istringstream words(line);
    if (!(words >> key) || key != name) ok = false;
    return words;
  }
  template <typename T, typename Parse>
  T number(std::istringstream &line, Parse parse) {
    std::string word;
    if (!(line >> word)) {
      ok = false;
      return T{};
    }
    char *end = nullptr;
    const T value = parse(word.c_str(), &end);
    // The whole word must be used up: "12x" stops at the x and is refused.
    if (end == word.c_str() || *end != '\0') ok = false;
    return value;
  }
  void end(std::istringstream &line) {
    std::string extra;
    if (line >> extra) ok = false;
  }

  std::istringstream in_;
};

}  // namespace

bool accept_candidate(long double candidate, long double current, double u) {
  const long double a = expl(log10l(candidate) - log10l(current));
  return a >= static_cast<long double>(u);
}

// The strict comparison refuses a candidate of likelihood 0 even when u is exactly 0.
bool accept_candidate_exact(long double candidate, long double current, double u) {
  return static_cast<long double>(u) < candidate / current;
}

// The test is written as a negated "inside", so a NaN, which fails both comparisons, counts as
// outside.
bool within_bounds(const ChainPoint &p) {
  for (int k = 0; k < NPARAMS; ++k)
    if (!(p[k] >= LOWER[k] && p[k] <= UPPER[k])) return false;
  return true;
}

// Factors only the rows and columns of parameters with a variance above 0 and puts the result back
// in their places. Variances 0.04, 0, 0.01, 0 give moving = {0, 2} and d = 2, and the 2 x 2 factor
// lands in entries (0,0), (2,0) and (2,2).
bool cholesky_factor(const ChainMatrix &covariance, ChainMatrix &factor) {
  int moving[NPARAMS];
  int d = 0;
  for (int i = 0; i < NPARAMS; ++i) {
    // Symmetry is tested by exact equality, so callers must build both halves with the same
    // arithmetic.
    for (int j = 0; j < NPARAMS; ++j)
      if (!std::isfinite(covariance[i][j]) || covariance[i][j] != covariance[j][i]) return false;
    if (covariance[i][i] < 0.0) return false;
    if (covariance[i][i] > 0.0) moving[d++] = i;
  }
  // A parameter held at its value has neither variance nor covariance.
  for (int i = 0; i < NPARAMS; ++i)
    if (covariance[i][i] == 0.0)
      for (int j = 0; j < NPARAMS; ++j)
        if (covariance[i][j] != 0.0) return false;

  double block[NPARAMS * NPARAMS];
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b) block[a * d + b] = covariance[moving[a]][moving[b]];
  gsl_matrix_view m = gsl_matrix_view_array(block, d, d);
  int status = GSL_SUCCESS;
  if (d > 0) {
    // GSL's default handler aborts the program on a matrix that is not positive definite; here
    // that is an ordinary answer, returned as false.
    gsl_error_handler_t *handler = gsl_set_error_handler_off();
    status = gsl_linalg_cholesky_decomp1(&m.matrix);
    gsl_set_error_handler(handler);
  }
  if (status != GSL_SUCCESS) return false;
  // `factor` is touched only after success, so a caller's earlier factor survives a refusal.
  factor = ChainMatrix{};
  // Only the lower triangle is copied, since GSL leaves the input's values above the diagonal.
  for (int a = 0; a < d; ++a)
    for (int b = 0; b <= a; ++b) factor[moving[a]][moving[b]] = block[a * d + b];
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
  // Besides steadying the adapted covariance, a zero here marks a held parameter for
  // update_proposal().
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
  // The start state is the first of the sample from which the covariance is taken.
  if (adapt_iterations_ > 0) record_state();
}

// Without the exact rule a joint draw outside the bounds is thrown away whole and made again, as
// its coordinates are correlated. With the exact rule it is returned as it is, and decide()
// refuses it.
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

// The candidate is the current point plus the factor times a vector of standard normals. A held
// parameter has a zero row in the factor and so keeps its value.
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
    // The variate is drawn even when acceptance is certain, so the generator moves on equally
    // whether the candidate is taken or not.
    const double u = gsl_ran_flat(rng, 0.0, 1.0);
    accepted = exact_ != 0 ? accept_candidate_exact(likelihood, likelihood_, u)
                           : accept_candidate(likelihood, likelihood_, u);
  }
  if (accepted) {
    current_ = candidate;
    likelihood_ = likelihood;
    id_current_ = isim;
  }
  // A refused candidate records the current state once more: the repeats give each state its due
  // weight in the covariance. Once frozen, moments and proposal both stay as they are.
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
  // Deviations are from the mean before this state, which the factor (n - 1) / n makes up for.
  // States 1 and 3 give a deviation of 2 at n = 2 and add 2 * 2 * 0.5 = 2, so the variance is 2 /
  // (2 - 1) = 2.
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
  // One state has no spread, and the divisor below would be 0.
  if (states_ < 2) return c;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j) c[i][j] = comoment_[i][j] / static_cast<double>(states_ - 1);
  return c;
}

// The proposal of iteration `next_iteration`: the start one until
// adapt_from_, then (2.38^2 / d) (chain covariance + small diagonal), frozen
// from adapt_iterations_ on.
void Chain::update_proposal(int next_iteration) {
  // With 1000 adaptation iterations adapt_from_ is 251, so the decision of iteration 250 is the
  // first to change the proposal.
  if (next_iteration < adapt_from_) return;
  int d = 0;
  for (int k = 0; k < NPARAMS; ++k)
    if (diagonal_[k] > 0.0) ++d;
  const double scale = d > 0 ? SCALE_NUMERATOR / d : 0.0;
  // If no candidate has been accepted yet, this is all zeros; the added diagonal keeps a moving
  // parameter's variance above 0, so that it is not taken for a held one.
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
    // From here on propose() draws all the parameters jointly, even if the chain began with
    // separate widths.
    joint_ = 1;
  }  // otherwise the last proposal serves on
  // Freezing does not wait for a successful factorisation: if the last one failed, the proposal
  // before it is kept for good.
  if (next_iteration >= adapt_iterations_) frozen_at_ = adapt_iterations_;
}

// restore() reads the lines strictly in this order and by these names, so a change here needs the
// same change there.
std::string Chain::save() const {
  std::string text = "msirfit-chain 1\n";
  put(text, "current", current_.data(), NPARAMS);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "likelihood %La\n", likelihood_);
  text += buffer;
  put(text, "id_current", id_current_);
  put(text, "widths", widths_.data(), NPARAMS);
  put(text, "exact", exact_);
  put(text, "joint", joint_);
  put(text, "adapt_iterations", adapt_iterations_);
  put(text, "adapt_from", adapt_from_);
  put(text, "frozen_at", frozen_at_);
  put(text, "diagonal", diagonal_.data(), NPARAMS);
  put(text, "covariance", covariance_);
  put(text, "factor", factor_);
  put(text, "states", states_);
  put(text, "mean", mean_.data(), NPARAMS);
  put(text, "comoment", comoment_);
  return text;
}

bool Chain::restore(const std::string &text) {
  // Everything is read into a copy, so a text that fails halfway leaves this chain untouched.
  Chain c = *this;
  StateReader in(text);
  int version = 0;
  in.get("msirfit-chain", version);
  in.get("current", c.current_.data(), NPARAMS);
  in.get("likelihood", c.likelihood_);
  in.get("id_current", c.id_current_);
  in.get("widths", c.widths_.data(), NPARAMS);
  in.get("exact", c.exact_);
  in.get("joint", c.joint_);
  in.get("adapt_iterations", c.adapt_iterations_);
  in.get("adapt_from", c.adapt_from_);
  in.get("frozen_at", c.frozen_at_);
  in.get("diagonal", c.diagonal_.data(), NPARAMS);
  in.get("covariance", c.covariance_);
  in.get("factor", c.factor_);
  in.get("states", c.states_);
  in.get("mean", c.mean_.data(), NPARAMS);
  in.get("comoment", c.comoment_);
  if (!in.ok || !in.at_end() || version != 1) return false;
  *this = c;
  return true;
}
