#include "chain/mcmc.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "chain/chain_files.hpp"
#include "chain/percent.hpp"
#include "chain/sampler.hpp"
#include "common/fit_error.hpp"
#include "model/compute_c_matrix.hpp"
#include "model/log_likelihood_terms_file.hpp"
#include "model/strategy_0.hpp"

namespace {

void print_state(const char *label, int id, const ChainPoint &p, long double lkh,
                 long double log10_lkh) {
  std::printf(
      "%s IDCURRENT=%d\tbeta=%.3e\talpha=%.3e\toverdisp=%.3e\tunderrep=%.3e\tLKH=%.3Le\t"
      "LOGLKHCURRENT=%.3Le\n\n",
      label, id, p[P_BETA], p[P_ALPHA], p[P_OVERDISP], p[P_UNDERREP], lkh, log10_lkh);
}

// A failed run's message as one line: without its end of line and the
// program's name, which the line it goes into has already.
std::string failure_reason(std::string message) {
  while (!message.empty() && message.back() == '\n') message.pop_back();
  const std::string name = "msirfit: ";
  if (message.starts_with(name)) message.erase(0, name.size());
  return message;
}

void refuse(const char *name, double value, const char *bounds) {
  throw_fit_error("mcmc: %s = %g is outside %s; the chain could not start from it\n", name,
               value, bounds);
}

void check_start(const char *name, double value, double lo, double hi, const char *bounds) {
  if (!(value >= lo && value <= hi) || !std::isfinite(value)) refuse(name, value, bounds);
}

void check_width(const char *name, double value) {
  if (!(value >= 0.0 && std::isfinite(value))) refuse(name, value, "[0, inf)");
}

}  // namespace

SamplerOptions sampler_options(const FitSettings &settings) {
  SamplerOptions options;
  options.exact = settings.exact_metropolis == 1;
  options.adapt_iterations = settings.adapt_iterations;
  options.independence = settings.sampler_independence == 1;
  options.t_proposal = settings.t_proposal;
  options.from_covariance = !settings.proposal_file.empty() && !options.independence;
  options.start_covariance = settings.proposal_covariance;
  options.forgetting = settings.adapt_forgetting == 1;
  options.forgetting_settings.forget_rate = settings.adapt_forget_rate;
  options.forgetting_settings.acceptance_target = settings.adapt_acceptance_target;
  options.forgetting_settings.initial_weight = settings.adapt_initial_vcv_weight;
  // An independence chain's t is on the unconstrained scale.
  options.unconstrained = settings.proposal_scale_log == 1 || options.independence;
  options.priors = settings.priors;
  return options;
}

void check_chain_settings(const FitSettings &settings) {
  if (settings.nsim < 1) return;
  const double inf = HUGE_VAL;
  const ChainPoint &start = settings.start;
  check_start("BETASTART", start[P_BETA], 0.0, inf, "[0, inf)");
  check_start("ALPHASTART", start[P_ALPHA], 0.0, inf, "[0, inf)");
  if (!(start[P_OVERDISP] > 0.0 && start[P_OVERDISP] < inf))
    refuse("OVERDISPSTART", start[P_OVERDISP], "(0, inf)");
  check_start("UNDERREPSTART", start[P_UNDERREP], 0.0, 1.0, "[0, 1]");
  for (int k = 0; k < NPARAMS; ++k)
    check_width((std::string("SD_") + PARAMETER_NAMES[k]).c_str(), settings.widths[k]);
  // Keys that only mean something beside others.
  for (const KeyProblem &p : sampler_key_problems(settings)) throw FitError("mcmc: " + p.what + "\n");
  // A negative or undefined removal rate makes the infected grow without
  // bound: the integrator's steps shrink until a run never ends.
  check_start("GAMMA", settings.gamma, 0.0, inf, "[0, inf)");
}

namespace {

// The chain's loop with what it needs at hand: the model and its runs, the
// chain's files and the display of its progress.
class ChainLoop {
 public:
  ChainLoop(const Model &model, const FitSettings &settings, const RunOptions &options,
            gsl_rng *rng, RunSource *source)
      : model_(model),
        settings_(settings),
        rng_(rng),
        source_(source),
        sampler_(sampler_options(settings)),
        files_(options.directory + "output_files", model.inputs(), settings, options, sampler_),
        run_files_(options.directory, settings.run_files, model.calendar()),
        directory_(options.directory),
        scratch_(source == nullptr ? model.scratch() : RunScratch{}),
        result_(model.result()) {}

  void run();

 private:
  struct Score {
    long double likelihood;      // what the trace and the lines print
    long double log_likelihood;  // what the exact rule decides on
    std::string failure;         // why the run failed (RunFailed); empty when it ran
  };
  // The run of iteration isim for `p`: the contacts' echo, then the run
  // made here or by the source; returns its likelihood and its log. A
  // candidate's run that fails scores 0 with the reason; the start's ends
  // the fit.
  Score score(int isim, const Chain &chain, const ChainPoint &p);
  // The pointwise log likelihood of the run just made for `p`, to its file.
  void write_start_terms(const ChainPoint &p) {
    LogLikelihoodTerms terms;
    model_.log_likelihood_terms(result_.predictions, p, terms);
    write_log_likelihood_terms(directory_, terms);
  }
  // Whether a likelihood lets the chain move: above 0, or under the exact
  // rule a finite log.
  bool moves_on(long double likelihood, long double log_likelihood) const {
    return likelihood > 0.0L || (sampler_.exact && log_likelihood > -HUGE_VALL);
  }

  const Model &model_;
  const FitSettings &settings_;
  gsl_rng *rng_;
  RunSource *source_;
  SamplerOptions sampler_;
  ChainFiles files_;
  RunFileWriter run_files_;
  std::string directory_;
  RunScratch scratch_;
  RunResult result_;
  PercentDisplay percent_;
};

ChainLoop::Score ChainLoop::score(int isim, const Chain &chain, const ChainPoint &p) {
  echo_contact_trend(p[P_ALPHA]);
  try {
    if (source_ == nullptr)
      strategy_0(model_, scratch_, isim, p, rng_, run_files_, result_);
    else
      source_->run(isim, chain, p, rng_, run_files_, result_);
  } catch (const RunFailed &e) {
    if (isim == 0) throw;
    return {0.0L, -HUGE_VALL, e.what()};
  }
  return {model_.likelihood(result_.predictions, p), model_.log_likelihood(result_.predictions, p),
          {}};
}

void ChainLoop::run() {
  const int nsim = settings_.nsim;
  Chain chain(settings_.start, settings_.widths, sampler_);
  if (!files_.open(chain, rng_)) return;  // a resumed chain that has finished
  const int first = files_.tally().iterations;
  percent_.resume(first, nsim, 1);  // the marks of the chain run without a stop
  // The negative binomial of the age-distribution fit gives 0 almost
  // everywhere: a chain that never saw anything else says so at its end.
  bool saw_likelihood = first > 0 && moves_on(chain.likelihood(), chain.log_likelihood());

  for (int isim = first; isim < nsim; ++isim) {
    bool accepted = false;
    percent_.percent(isim, nsim, 1, stderr);
    if (isim == 0) {
      const Score s = score(0, chain, chain.current());
      chain.start(s.likelihood, s.log_likelihood);
      if (settings_.log_likelihood_terms == 1) write_start_terms(chain.current());
      saw_likelihood = saw_likelihood || moves_on(s.likelihood, s.log_likelihood);
      std::fprintf(stderr, "initial likelihood=%Le\n", chain.likelihood());
    } else {
      const ChainPoint candidate = chain.propose(rng_);
      const bool run = chain.needs_run(candidate);
      Score s{0.0L, -HUGE_VALL, {}};  // where the prior is 0 (outside the bounds): no run
      if (run) {
        s = score(isim, chain, candidate);
        saw_likelihood = saw_likelihood || moves_on(s.likelihood, s.log_likelihood);
      }

      print_state("candidate", isim, candidate, s.likelihood,
                  chain.log10_of(s.likelihood, s.log_likelihood));
      print_state("current", chain.id_current(), chain.current(), chain.likelihood(),
                  chain.log10_likelihood());
      if (!run)
        std::printf("\t%s: rejected without a run\n",
                    within_bounds(candidate) ? "where the prior is 0" : "outside the bounds");
      if (s.failure.empty()) {
        accepted = chain.decide(isim, candidate, s.likelihood, s.log_likelihood, rng_);
      } else {
        std::fprintf(stderr, "msirfit: iteration %d: the candidate's run failed, so it is "
                     "rejected: %s\n", isim, failure_reason(s.failure).c_str());
        chain.reject_failed_run(isim, candidate, rng_);
        files_.count_failed_run();
      }
      if (accepted) std::printf("\taccepted!\n");
      run_files_.settle(isim, accepted);
      if (chain.frozen_at() == isim + 1) files_.write_frozen_proposal(chain);
    }
    files_.iteration_done(isim, chain, rng_, accepted);
  }
  files_.close();
  if (files_.tally().failed_runs > 0)
    std::fprintf(stderr, "msirfit: %d candidates of this chain were rejected because their run "
                 "failed\n", files_.tally().failed_runs);
  const Observation &observation = model_.inputs().observation;
  if (observation.fit_inc == 0 && files_.tally().iterations > 0 && !saw_likelihood)
    std::fprintf(stderr, "%s",
                 observation.distribution == DistributionLikelihood::NONE
                     ? "msirfit: every likelihood of this chain was 0: the negative binomial of "
                       "the age-distribution fit (-fitinc 0) scores band shares against case "
                       "counts and gives 0 even at the true values, so the chain never moved; "
                       "add DISTRIBUTION_LIKELIHOOD dirichlet-multinomial (or multinomial) to "
                       "the parameter file\n"
                     : "msirfit: every likelihood of this chain was 0 (below the range of the "
                       "extended format), so the chain never moved; with many cases a year the "
                       "multinomial is that sharp: use DISTRIBUTION_LIKELIHOOD "
                       "dirichlet-multinomial, or start nearer the data\n");
}

}  // namespace

void mcmc(const Model &model, const FitSettings &settings, const RunOptions &options,
          gsl_rng *rng, RunSource *source) {
  ChainLoop(model, settings, options, rng, source).run();
}
