#include "chain/mcmc.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "chain/chain_lock.hpp"
#include "chain/checkpoint.hpp"
#include "model/compute_c_matrix.hpp"
#include "chain/percent.hpp"
#include "common/print.hpp"
#include "chain/progress.hpp"
#include "input/proposal_file.hpp"
#include "input/read_param.hpp"
#include "model/run_files.hpp"
#include "chain/sampler.hpp"
#include "model/strategy_0.hpp"

namespace {

void print_state(const char *label, int id, double beta, double alpha, double overdisp,
                 double underrep, long double lkh) {
  std::printf(
      "%s IDCURRENT=%d\tbeta=%.3e\talpha=%.3e\toverdisp=%.3e\tunderrep=%.3e\tLKH=%.3Le\t"
      "LOGLKHCURRENT=%.3Le\n\n",
      label, id, beta, alpha, overdisp, underrep, lkh, log10l(lkh));
}

// The trace line of iteration isim for the published current state.
std::string trace_line(int isim) {
  char line[256];
  std::snprintf(line, sizeof line, "%d\t%e\t%e\t%e\t%e\t%Le\t%Le\t%d\n", isim, BETACURRENT,
                ALPHACURRENT, OVERDISPCURRENT, UNDERREPCURRENT, LKHCURRENT, log10l(LKHCURRENT),
                IDCURRENT);
  return line;
}

void write_trace_line(FILE *trace, int isim) {
  // A chain runs for hours: a trace that cannot be written must stop it, not
  // let it finish with a success status and a truncated file. It is forced to
  // the disk before the checkpoint that counts its line.
  if (std::fputs(trace_line(isim).c_str(), trace) < 0 || std::fflush(trace) != 0 ||
      std::ferror(trace) || (fsync(fileno(trace)) != 0 && errno != EINVAL))
    fatal("Error writing file mcmcprogress\n");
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
  return options;
}

// The options other than the default follow the widths in sigmas, as
// parameter-file lines, so that a chain's files say how it was sampled.
void write_sampler_options(FILE *sigmas) {
  if (EXACT_METROPOLIS != 0) std::fprintf(sigmas, "EXACT_METROPOLIS\t%d\n", EXACT_METROPOLIS);
  if (ADAPT_ITERATIONS != 0) std::fprintf(sigmas, "ADAPT_ITERATIONS\t%d\n", ADAPT_ITERATIONS);
  if (!PROPOSAL_FILE.empty()) std::fprintf(sigmas, "PROPOSAL_FILE\t%s\n", PROPOSAL_FILE.c_str());
}

void write_frozen_proposal(const std::string &directory, const Chain &chain) {
  const std::string path = directory + "/proposal";
  if (!write_proposal_file(path.c_str(), chain.proposal_covariance(), chain.frozen_at()))
    fatal("Error writing file proposal\n");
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
  // A negative or undefined removal rate makes the infected grow without
  // bound: the integrator's steps shrink until a run never ends.
  check_start("GAMMA", GAMMA, 0.0, inf, "[0, inf)");
}

void mcmc(RunSource *source) {
  Predictions predictions;
  // A source of runs makes its own contacts.
  const Contacts contacts = source == nullptr ? Contacts::REBUILD : Contacts::ECHO_ONLY;

  const std::string directory = EXP_STRING + "output_files";
  std::fprintf(stderr, "%s\n", directory.c_str());
  // A resumed chain's directory exists: one that does not has no checkpoint.
  if (RESUME == 0) mkdir(directory.c_str(), 0700);  // an existing directory is used as it is
  lock_chain(directory);

  Chain chain({BETASTART, ALPHASTART, OVERDISPSTART, UNDERREPSTART},
              {SD_BETA, SD_ALPHA, SD_OVERDISP, SD_UNDERREP}, sampler_options());
  const ChainInputs inputs =
      chain_inputs(prefixed_path("input_files/parameters"), named_proposal_path());
  const std::string checkpoint_path = directory + "/checkpoint";
  ChainTally tally;
  if (RESUME == 1) {
    tally = load_checkpoint(checkpoint_path, inputs, chain, R_GLOBAL);
    if (tally.iterations >= NSIM) {
      std::fprintf(stderr, "msirfit: the chain in %s has finished: %d of %d iterations done\n",
                   directory.c_str(), tally.iterations, NSIM);
      return;
    }
    if (tally.iterations > 0) publish_current(chain);
  }

  // A resumed chain's trace is checked against its checkpoint before anything is written.
  const std::string trace_path = directory + "/mcmcprogress";
  FILE *trace = nullptr;
  if (RESUME == 1)
    trace = reopen_trace(trace_path, tally.iterations,
                         tally.iterations > 0 ? trace_line(tally.iterations - 1) : "");

  const std::string sigmas_path = directory + "/sigmas";
  FILE *sigmas = std::fopen(sigmas_path.c_str(), "w");
  if (sigmas == nullptr) fatal("Error opening file sigmas for writing\n");
  std::fprintf(sigmas, "%e\t%e\t%e\t%e\n", SD_BETA, SD_ALPHA, SD_OVERDISP, SD_UNDERREP);
  write_sampler_options(sigmas);
  if (std::fclose(sigmas) != 0) fatal("Error writing file sigmas\n");

  if (RESUME == 0) {
    trace = std::fopen(trace_path.c_str(), "w");
    if (trace == nullptr) fatal("Error opening file mcmcprogress for writing\n");
    save_checkpoint(checkpoint_path, tally, chain, R_GLOBAL, inputs);
  }

  const std::string progress_path = directory + "/progress";
  Progress progress(NSIM, tally.iterations, tally.accepted, tally.elapsed, monotonic_seconds());
  replace_file(progress_path, progress.line(), Durability::FLUSHED);
  for (int isim = tally.iterations; isim < NSIM; ++isim) {
    bool accepted = false;
    percent(isim, NSIM, 1, stderr);
    if (isim == 0) {
      set_run_parameters(chain.current(), contacts);
      run_model(source, 0, chain, chain.current(), predictions);
      chain.start(run_likelihood(predictions, chain.current()));
      publish_current(chain);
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
      if (chain.frozen_at() == isim + 1) write_frozen_proposal(directory, chain);
    }
    write_trace_line(trace, isim);
    progress.iteration_done(monotonic_seconds(), accepted);
    tally = {progress.done(), progress.accepted(), progress.elapsed()};
    save_checkpoint(checkpoint_path, tally, chain, R_GLOBAL, inputs);
    replace_file(progress_path, progress.line(), Durability::FLUSHED);
  }
  if (std::fclose(trace) != 0) fatal("Error writing file mcmcprogress\n");
}
