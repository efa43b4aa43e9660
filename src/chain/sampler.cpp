/*
 * Carries a Metropolis chain from one state to the next. After start, each iteration calls
 * propose, then either decide or reject_failed_run, and both finish in observe, which feeds the
 * adaptation. The current state is held on the parameters' own scale, while the proposals and the
 * adaptation work on the transform's scale, so points are converted on the way in and out. save
 * and restore carry the state, the proposal and the adaptation through a record; the priors and
 * their mask stay as constructed.
 */
#include "chain/sampler.hpp"

#include <gsl/gsl_randist.h>

#include <climits>

#include "common/fit_error.hpp"

namespace {

// Picks the matrix that will drive the proposals: the independence mixture comes before a start
// covariance, and a null pointer leaves the widths alone to go by.
std::array<bool, NPARAMS> moving(const ChainPoint &widths, const SamplerOptions &options) {
  return moving_parameters(widths, options.independence      ? &moving_scale(options.t_proposal)
                                   : options.from_covariance ? &options.start_covariance
                                                             : nullptr);
}

// An independence chain gets the transform even when unconstrained is off, because its t's live on
// that scale.
ParameterTransform start_transform(const ChainPoint &widths, const SamplerOptions &options) {
  if (!options.unconstrained && !options.independence) return ParameterTransform();
  return ParameterTransform(moving(widths, options));
}

// The start proposal on the scale of the steps: a proposal file's covariance
// is already on it; widths are carried to it at the start (width / (dx/dy)).
GaussianProposal start_proposal(const ChainPoint &start, const ChainPoint &widths,
                                const SamplerOptions &options, const ParameterTransform &t) {
  // An independence chain takes no steps: the widths stay in its record.
  if (options.independence) return GaussianProposal(widths);
  if (options.from_covariance) return GaussianProposal(widths, options.start_covariance);
  if (t.identity()) return GaussianProposal(widths);
  ChainMatrix covariance{};
  for (int k = 0; k < NPARAMS; ++k) {
    // On a log scale dx/dy equals x, so a width of 0.2 at a start value of 2 becomes sd 0.1 and
    // variance 0.01. A width of 0 gives variance 0, which keeps the parameter held.
    const double sd = widths[k] / t.derivative(k, start[k]);
    covariance[k][k] = sd * sd;
  }
  return GaussianProposal(widths, covariance);
}

// Chooses the schedule the variant will hold. Both kinds begin from the proposal's covariance, and
// for the forgetting one adapt_iterations overrides whatever adapt_end its settings carried.
std::variant<HaarioAdaptation, ForgettingAdaptation> start_adaptation(
    const SamplerOptions &options, const ChainMatrix &start_covariance) {
  if (!options.forgetting) return HaarioAdaptation(options.adapt_iterations, start_covariance);
  ForgettingSettings settings = options.forgetting_settings;
  settings.adapt_end = options.adapt_iterations;
  return ForgettingAdaptation(settings, start_covariance);
}

// Other chains get an empty mixture, which must not be drawn from. The exact rule is required
// because the proposal density ratio enters the decision there and nowhere else; adaptation is
// refused because it works on proposal_, from which an independence chain does not draw.
TMixtureProposal start_t_proposal(const SamplerOptions &options) {
  if (!options.independence) return TMixtureProposal();
  if (!options.exact)
    throw FitError("sampler: the independence proposal needs the exact rule\n");
  if (options.adapt_iterations > 0 || options.forgetting)
    throw FitError("sampler: the independence proposal does not adapt\n");
  return TMixtureProposal(options.t_proposal);
}

}  // namespace

// Members are initialised in the order the class declares them, and that order matters: proposal_
// reads transform_, and adaptation_ reads the covariance of proposal_. Moving those fields in the
// class would read them before they are built.
Chain::Chain(const ChainPoint &start, const ChainPoint &widths, const SamplerOptions &options)
    : current_(start),
      exact_(options.exact ? 1 : 0),
      priors_(options.priors),
      moves_(moving(widths, options)),
      transform_(start_transform(widths, options)),
      proposal_(start_proposal(start, widths, options, transform_)),
      adaptation_(start_adaptation(options, proposal_.covariance())),
      independence_(options.independence ? 1 : 0),
      t_proposal_(start_t_proposal(options)) {}

// Must come before the first decision unless the chain is restored: decide compares against the
// likelihoods set here and, for an independence chain, against the mixture density at the start.
// The adaptation also receives the start as its first state.
void Chain::start(long double likelihood, long double log_likelihood) {
  likelihood_ = likelihood;
  log_likelihood_ = log_likelihood;
  id_current_ = 0;
  const ChainPoint y = transform_.to_unconstrained(current_);
  if (independence_ == 1) log_proposal_current_ = t_proposal_.log_density(y);
  std::visit([&](auto &a) { a.start(y); }, adaptation_);
}

// Redrawing into the bounds would make a Gaussian step asymmetric, so redraw is requested only
// under the default rule; an exact chain leaves out-of-bounds points for decide to reject. The
// independence draw is given the current state for the sake of the held parameters.
ChainPoint Chain::propose(gsl_rng *rng) const {
  if (independence_ == 1)
    return transform_.from_unconstrained(
        t_proposal_.draw(transform_.to_unconstrained(current_), rng));
  if (transform_.identity()) return proposal_.draw(current_, exact_ == 0, rng);
  return transform_.from_unconstrained(
      proposal_.draw(transform_.to_unconstrained(current_), exact_ == 0, rng));
}

bool Chain::decide(int isim, const ChainPoint &candidate, long double likelihood,
                   long double log_likelihood, gsl_rng *rng) {
  bool accepted = false;
  long double log_proposal_candidate = 0.0L;
  // Outside the bounds, or where a prior is 0, the posterior is 0: no run,
  // no uniform variate.
  if (needs_run(candidate)) {
    // Drawn before the rules part, so that each decision on a run uses one variate under either
    // rule.
    const double u = gsl_ran_flat(rng, 0.0, 1.0);
    if (exact_ == 0) {
      accepted = accept_candidate(likelihood, likelihood_, u);
    } else {
      // The independence proposal's density ratio, log q(current) - log
      // q(candidate): the one term a random walk's symmetric steps lack.
      long double log_proposal_ratio = 0.0L;
      if (independence_ == 1) {
        log_proposal_candidate =
            t_proposal_.log_density(transform_.to_unconstrained(candidate));
        // With log densities of -3 at the current state and -5 at the candidate the term is 2,
        // which favours a candidate the mixture seldom proposes.
        log_proposal_ratio = log_proposal_current_ - log_proposal_candidate;
      }
      accepted = accept_candidate_exact(log_likelihood, log_likelihood_, u,
                                        transform_.log_jacobian_ratio(candidate, current_) +
                                            log_proposal_ratio,
                                        log_prior_ratio(candidate));
    }
  }
  // These fields describe one state and must change together. id_current_ keeps the iteration that
  // entered the state, so rejections leave it alone. The stored proposal density saves evaluating
  // the mixture again at the next decision; it is 0 and unread in a random walk.
  if (accepted) {
    current_ = candidate;
    likelihood_ = likelihood;
    log_likelihood_ = log_likelihood;
    id_current_ = isim;
    log_proposal_current_ = log_proposal_candidate;
  }
  // Comes after the move, so a rejection counts the old state once more, as the averages of a
  // Metropolis chain require.
  observe(isim, accepted);
  return accepted;
}

// The needs_run test mirrors decide, which draws nothing for such a candidate; an unconditional
// draw would shift the generator. The adaptation still counts the iteration.
void Chain::reject_failed_run(int isim, const ChainPoint &candidate, gsl_rng *rng) {
  if (needs_run(candidate)) gsl_ran_flat(rng, 0.0, 1.0);
  observe(isim, false);
}

// Reads current_, so it must follow any move. The schedule receives proposal_ itself, so that what
// it learns can shape the next candidate.
void Chain::observe(int isim, bool accepted) {
  const ChainPoint y = transform_.to_unconstrained(current_);
  std::visit([&](auto &a) { a.observe(isim, y, accepted, proposal_); }, adaptation_);
}

// Dividing the natural log by log 10 stays finite where the likelihood has underflowed to 0, whose
// own log10 would be -inf.
long double Chain::log10_of(long double likelihood, long double log_likelihood) const {
  return exact_ == 1 ? log_likelihood / logl(10.0L) : log10l(likelihood);
}

// decide asks for this after needs_run has passed, so the candidate's term is above -inf.
long double Chain::log_prior_ratio(const ChainPoint &candidate) const {
  return static_cast<long double>(log_prior(priors_, moves_, candidate)) -
         static_cast<long double>(log_prior(priors_, moves_, current_));
}

ChainMatrix Chain::chain_covariance() const {
  return std::visit([](const auto &a) { return a.chain_covariance(); }, adaptation_);
}

int Chain::frozen_at() const {
  return std::visit([](const auto &a) { return a.frozen_at(); }, adaptation_);
}

// get_if gives null when the variant holds the Haario schedule, which has no global scale.
double Chain::adaptive_scale() const {
  if (const auto *f = std::get_if<ForgettingAdaptation>(&adaptation_)) return f->scale();
  return 1.0;
}

// The entries keep the order of the first checkpoints: the chain's state,
// the proposal's widths and kind, the schedule's settings, the proposal's
// covariance, the schedule's estimate; the transform, when there is one, last.
void Chain::save(StateRecord &record) const {
  record.put_doubles("chain_current", current_.data(), NPARAMS);
  record.put_doubles("chain_widths", proposal_.widths().data(), NPARAMS);
  record.put_long_double("chain_likelihood", likelihood_);
  record.put_int("chain_id_current", id_current_);
  record.put_int("chain_exact", exact_);
  // The kind of step needs its own entry because save_covariance does not record it.
  record.put_int("chain_joint", proposal_.joint() ? 1 : 0);
  std::visit([&](const auto &a) { a.save_settings(record, "chain"); }, adaptation_);
  proposal_.save_covariance(record, "chain");
  std::visit([&](const auto &a) { a.save_estimate(record, "chain"); }, adaptation_);
  // Leaving the key out is itself information: restore takes its absence to mean the identity
  // transform.
  if (!transform_.identity()) {
    double mask[NPARAMS];
    for (int k = 0; k < NPARAMS; ++k) mask[k] = transform_.transformed(k) ? 1.0 : 0.0;
    record.put_doubles("chain_unconstrained", mask, NPARAMS);
  }
  // The log likelihood the exact rule decides on, which the likelihood
  // cannot give back where it underflowed.
  if (exact_ == 1) record.put_long_double("chain_log_likelihood", log_likelihood_);
  // The independence sampler's t mixture; the density at the state is taken
  // again from it when restored, to the same bits.
  if (independence_ == 1) {
    record.put("chain_sampler", "independence");
    t_proposal_.save(record, "chain");
  }
}

bool Chain::restore(const StateRecord &record) {
  // Everything is read into a copy that replaces this chain at the very end, so each early return
  // leaves the chain unchanged. The copy also brings along priors_ and moves_, which the record
  // lacks.
  Chain read = *this;
  ChainPoint widths;
  long long id = 0, exact = 0, joint = 0;
  std::string kind;
  // The key's presence, not its text, selects the schedule. The alternative must be in place
  // before the visit, which calls restore on whichever type the variant holds.
  if (record.get("chain_adaptation", &kind))
    read.adaptation_ = ForgettingAdaptation();
  else
    read.adaptation_ = HaarioAdaptation();
  const bool adaptation_read =
      std::visit([&](auto &a) { return a.restore(record, "chain"); }, read.adaptation_);
  // The proposal is restored last because it needs widths and joint, which the earlier conditions
  // have filled by then.
  if (!record.get_doubles("chain_current", read.current_.data(), NPARAMS) ||
      !record.get_doubles("chain_widths", widths.data(), NPARAMS) ||
      !record.get_long_double("chain_likelihood", &read.likelihood_) ||
      !get_int_within(record, "chain_id_current", 0, INT_MAX, &id) ||
      !get_int_within(record, "chain_exact", 0, 1, &exact) ||
      !get_int_within(record, "chain_joint", 0, 1, &joint) || !adaptation_read ||
      !read.proposal_.restore(record, "chain", widths, joint == 1))
    return false;
  double mask[NPARAMS];
  std::array<bool, NPARAMS> moves{};
  if (record.get_doubles("chain_unconstrained", mask, NPARAMS)) {
    for (int k = 0; k < NPARAMS; ++k) {
      // save writes exactly 0 or 1, so any other value marks a damaged record.
      if (mask[k] != 0.0 && mask[k] != 1.0) return false;
      moves[k] = mask[k] == 1.0;
    }
    read.transform_ = ParameterTransform(moves);
  } else {
    read.transform_ = ParameterTransform();
  }
  // A state saved without its log likelihood takes the log of its likelihood.
  std::string text;
  read.log_likelihood_ = logl(read.likelihood_);
  // An entry that is present but unreadable is an error, not a reason to fall back on the log
  // above.
  if (record.get("chain_log_likelihood", &text) &&
      !record.get_long_double("chain_log_likelihood", &read.log_likelihood_))
    return false;
  read.id_current_ = static_cast<int>(id);
  read.exact_ = static_cast<int>(exact);
  // An independence chain has all of its entries, or it is damaged.
  bool independence = false;
  // One of these keys is enough to claim an independence chain, so a record with chain_t_df but no
  // chain_sampler is refused below instead of passing as a random walk.
  for (const char *key : {"chain_sampler", "chain_t_df", "chain_t_location", "chain_t_scale_0",
                          "chain_t_components"})
    independence = independence || record.get(key, &text);
  // Clears what the copy inherited, so that an independence chain can take back a random walk's
  // record.
  read.independence_ = 0;
  read.t_proposal_ = TMixtureProposal();
  read.log_proposal_current_ = 0.0L;
  if (independence) {
    if (!record.get("chain_sampler", &text) || text != "independence" || read.exact_ != 1 ||
        !read.t_proposal_.restore(record, "chain"))
      return false;
    // The mixture moves exactly the parameters the transform carries.
    for (int k = 0; k < NPARAMS; ++k)
      if (read.transform_.transformed(k) != read.t_proposal_.moves(k)) return false;
    read.independence_ = 1;
    // Needs the restored state, transform and mixture, so it follows all three.
    read.log_proposal_current_ =
        read.t_proposal_.log_density(read.transform_.to_unconstrained(read.current_));
  }
  *this = read;
  return true;
}
