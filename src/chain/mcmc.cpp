#include "chain/mcmc.hpp"

#include <cmath>
#include <cstdio>

#include "chain/chain_files.hpp"
#include "chain/percent.hpp"
#include "chain/sampler.hpp"
#include "input/read_param.hpp"
#include "model/compute_c_matrix.hpp"
#include "model/run_files.hpp"
#include "model/strategy_0.hpp"

namespace {

void print_state(const char *label, int id, double beta, double alpha, double overdisp,
                 double underrep, long double lkh) {
  std::printf(
      "%s IDCURRENT=%d\tbeta=%.3e\talpha=%.3e\toverdisp=%.3e\tunderrep=%.3e\tLKH=%.3Le\t"
      "LOGLKHCURRENT=%.3Le\n\n",
      label, id, beta, alpha, overdisp, underrep, lkh, log10l(lkh));
}

void refuse(const char *name, double value, const char *bounds) {
  std::fprintf(stderr, "mcmc: %s = %g is outside %s; the chain could not start from it\n", name,
               value, bounds);
  fatal("");
}

void check_start(const char *name, double value, double lo, double hi, const char *bounds) {
  if (!(value >= lo && value <= hi) || !std::isfinite(value)) refuse(name, value, bounds);
}

void check_width(const char *name, double value) {
  if (!(value >= 0.0 && std::isfinite(value))) refuse(name, value, "[0, inf)");
}

void run_model(RunSource *source, int isim, const Chain &chain, const ChainPoint &candidate,
               Predictions &predictions) {
  if (source == nullptr) {
    double p_model_sero[NAGES_SERO] = {};  // the run's signature takes it; nothing reads it
    strategy_0(isim, p_model_sero, predictions.rows());
  } else {
    source->run(isim, chain, candidate, predictions);
  }
}

// The chain's state in the process-wide variables that the printing and the
// trace read.
void publish_current(const Chain &chain) {
  BETACURRENT = chain.current()[P_BETA];
  ALPHACURRENT = chain.current()[P_ALPHA];
  OVERDISPCURRENT = chain.current()[P_OVERDISP];
  UNDERREPCURRENT = chain.current()[P_UNDERREP];
  LKHCURRENT = chain.likelihood();
  IDCURRENT = chain.id_current();
}

// The sampler's options of the parameter file.
SamplerOptions sampler_options() {
  SamplerOptions options;
  options.exact = EXACT_METROPOLIS == 1;
  options.adapt_iterations = ADAPT_ITERATIONS;
  options.from_covariance = !PROPOSAL_FILE.empty();
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j) options.start_covariance[i][j] = PROPOSAL_COVARIANCE[i][j];
  options.forgetting = ADAPT_FORGETTING == 1;
  options.forgetting_settings.forget_rate = ADAPT_FORGET_RATE;
  options.forgetting_settings.acceptance_target = ADAPT_ACCEPTANCE_TARGET;
  options.forgetting_settings.initial_weight = ADAPT_INITIAL_VCV_WEIGHT;
  options.unconstrained = PROPOSAL_SCALE_LOG == 1;
  return options;
}

}  // namespace

void set_run_parameters(const ChainPoint &p, Contacts contacts) {
  BETA = p[P_BETA];
  ALPHA = p[P_ALPHA];
  OVERDISP = p[P_OVERDISP];
  UNDERREP = p[P_UNDERREP];
  if (contacts == Contacts::REBUILD)
    update_c_matrix();
  else
    echo_contact_trend();
}

void check_chain_settings() {
  if (NSIM < 1) return;
  const double inf = HUGE_VAL;
  check_start("BETASTART", BETASTART, 0.0, inf, "[0, inf)");
  check_start("ALPHASTART", ALPHASTART, 0.0, inf, "[0, inf)");
  if (!(OVERDISPSTART > 0.0 && OVERDISPSTART < inf))
    refuse("OVERDISPSTART", OVERDISPSTART, "(0, inf)");
  check_start("UNDERREPSTART", UNDERREPSTART, 0.0, 1.0, "[0, 1]");
  check_width("SD_BETA", SD_BETA);
  check_width("SD_ALPHA", SD_ALPHA);
  check_width("SD_OVERDISP", SD_OVERDISP);
  check_width("SD_UNDERREP", SD_UNDERREP);
  // Keys that only mean something beside others.
  for (const KeyProblem &p : sampler_key_problems()) fatal(("mcmc: " + p.what + "\n").c_str());
  // A negative or undefined removal rate makes the infected grow without
  // bound: the integrator's steps shrink until a run never ends.
  check_start("GAMMA", GAMMA, 0.0, inf, "[0, inf)");
}

void mcmc(RunSource *source) {
  Predictions predictions;
  // A source of runs makes its own contacts.
  const Contacts contacts = source == nullptr ? Contacts::REBUILD : Contacts::ECHO_ONLY;
  ChainFiles files(EXP_STRING + "output_files");

  Chain chain({BETASTART, ALPHASTART, OVERDISPSTART, UNDERREPSTART},
              {SD_BETA, SD_ALPHA, SD_OVERDISP, SD_UNDERREP}, sampler_options());
  if (!files.open(chain, R_GLOBAL)) return;  // a resumed chain that has finished
  const int first = files.tally().iterations;
  if (first > 0) publish_current(chain);
  percent_resume(first, NSIM, 1);  // the marks of the chain run without a stop
  // The negative binomial of the age-distribution fit gives 0 almost
  // everywhere: a chain that never saw anything else says so at its end.
  bool saw_likelihood = first > 0 && LKHCURRENT > 0.0L;

  for (int isim = first; isim < NSIM; ++isim) {
    bool accepted = false;
    percent(isim, NSIM, 1, stderr);
    if (isim == 0) {
      set_run_parameters(chain.current(), contacts);
      run_model(source, 0, chain, chain.current(), predictions);
      chain.start(run_likelihood(predictions, chain.current()));
      publish_current(chain);
      saw_likelihood = saw_likelihood || LKHCURRENT > 0.0L;
      std::fprintf(stderr, "initial likelihood=%Le\n", LKHCURRENT);
    } else {
      const ChainPoint candidate = chain.propose(R_GLOBAL);
      BETACANDIDATE = candidate[P_BETA];
      ALPHACANDIDATE = candidate[P_ALPHA];
      OVERDISPCANDIDATE = candidate[P_OVERDISP];
      UNDERREPCANDIDATE = candidate[P_UNDERREP];
      const bool run = chain.needs_run(candidate);
      LKHCANDIDATE = 0.0L;  // outside the bounds the prior is 0: no run
      if (run) {
        set_run_parameters(candidate, contacts);
        run_model(source, isim, chain, candidate, predictions);
        LKHCANDIDATE = run_likelihood(predictions, candidate);
        saw_likelihood = saw_likelihood || LKHCANDIDATE > 0.0L;
      }

      print_state("candidate", isim, BETACANDIDATE, ALPHACANDIDATE, OVERDISPCANDIDATE,
                  UNDERREPCANDIDATE, LKHCANDIDATE);
      print_state("current", IDCURRENT, BETACURRENT, ALPHACURRENT, OVERDISPCURRENT, UNDERREPCURRENT,
                  LKHCURRENT);
      if (!run) std::printf("\toutside the bounds: rejected without a run\n");
      accepted = chain.decide(isim, candidate, LKHCANDIDATE, R_GLOBAL);
      if (accepted) {
        std::printf("\taccepted!\n");
        publish_current(chain);
      }
      settle_run_files(isim, accepted);
      if (chain.frozen_at() == isim + 1) files.write_frozen_proposal(chain);
    }
    files.iteration_done(isim, chain, R_GLOBAL, accepted);
  }
  files.close();
  if (FIT_INC == 0 && DISTRIBUTION_LIKELIHOOD == DistributionLikelihood::NONE &&
      files.tally().iterations > 0 && !saw_likelihood)
    std::fprintf(stderr,
                 "msirfit: every likelihood of this chain was 0: the negative binomial of the "
                 "age-distribution fit (-fitinc 0) scores band shares against case counts and "
                 "gives 0 even at the true values, so the chain never moved; add "
                 "DISTRIBUTION_LIKELIHOOD dirichlet-multinomial (or multinomial) to the "
                 "parameter file\n");
  else if (FIT_INC == 0 && DISTRIBUTION_LIKELIHOOD != DistributionLikelihood::NONE &&
           files.tally().iterations > 0 && !saw_likelihood)
    std::fprintf(stderr,
                 "msirfit: every likelihood of this chain was 0 (below the range of the "
                 "extended format), so the chain never moved; with many cases a year the "
                 "multinomial is that sharp: use DISTRIBUTION_LIKELIHOOD dirichlet-multinomial, "
                 "or start nearer the data\n");
}
