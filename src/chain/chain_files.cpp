#include "chain/chain_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "chain/chain_lock.hpp"
#include "common/fit_error.hpp"
#include "common/print.hpp"
#include "input/proposal_file.hpp"
#include "input/read_param.hpp"

namespace {

// The trace line of iteration isim for the chain's state.
std::string trace_line(int isim, const Chain &chain) {
  const ChainPoint &p = chain.current();
  char line[256];
  std::snprintf(line, sizeof line, "%d\t%e\t%e\t%e\t%e\t%Le\t%Le\t%d\n", isim, p[P_BETA],
                p[P_ALPHA], p[P_OVERDISP], p[P_UNDERREP], chain.likelihood(),
                chain.log10_likelihood(), chain.id_current());
  return line;
}

void write_trace_line(FILE *trace, const std::string &line) {
  // A chain runs for hours: a trace that cannot be written must stop it, not
  // let it finish with a success status and a truncated file. It is forced to
  // the disk before the checkpoint that counts its line.
  if (std::fputs(line.c_str(), trace) < 0 || std::fflush(trace) != 0 || std::ferror(trace) ||
      (fsync(fileno(trace)) != 0 && errno != EINVAL))
    throw FitError("Error writing file mcmcprogress\n");
}

// The options other than the default follow the widths in sigmas, as
// parameter-file lines, so that a chain's files say how it was sampled: the
// options the chain was built with, and the proposal file it started from.
void write_sampler_options(FILE *sigmas, const SamplerOptions &options,
                           const std::string &proposal_file) {
  if (options.exact) std::fprintf(sigmas, "EXACT_METROPOLIS\t%d\n", 1);
  if (options.adapt_iterations != 0)
    std::fprintf(sigmas, "ADAPT_ITERATIONS\t%d\n", options.adapt_iterations);
  if (!proposal_file.empty()) std::fprintf(sigmas, "PROPOSAL_FILE\t%s\n", proposal_file.c_str());
  if (options.independence) std::fprintf(sigmas, "SAMPLER\tindependence\n");
  if (options.forgetting) {
    const ForgettingSettings &f = options.forgetting_settings;
    std::fprintf(sigmas,
                 "ADAPTATION\tforgetting\nADAPT_FORGET_RATE\t%.17g\nADAPT_ACCEPTANCE_TARGET\t%.17g\n"
                 "ADAPT_INITIAL_VCV_WEIGHT\t%.17g\n",
                 f.forget_rate, f.acceptance_target, f.initial_weight);
  }
  if (options.unconstrained) std::fprintf(sigmas, "PROPOSAL_SCALE\tlog\n");
  // Every parameter's prior, the flat ones as "flat", once the file sets one.
  if (sets_a_prior(options.priors))
    for (int k = 0; k < NPARAMS; ++k)
      std::fprintf(sigmas, "PRIOR_%s\t%s\n", PARAMETER_NAMES[k],
                   prior_value_text(options.priors[k]).c_str());
}

// Whether `name` is one of the files a chain writes in its directory, the lock
// aside: the fixed ones and their temporaries, and the result files of its
// iterations.
bool is_chain_file(const std::string &name) {
  static const char *const FIXED[] = {"mcmcprogress",     "sigmas",   "checkpoint",
                                      "progress",         "proposal", "popByAge_1850",
                                      "populationByAge_0"};
  for (const char *fixed : FIXED)
    if (name == fixed || name == std::string(fixed) + ".tmp") return true;
  for (const char *prefix : {"CumInfByAge_", "seropos2003_"}) {
    const size_t n = std::strlen(prefix);
    if (name.size() > n && name.starts_with(prefix) &&
        name.find_first_not_of("0123456789", n) == std::string::npos)
      return true;
  }
  return false;
}

// A chain that starts where another one has its checkpoint would leave that
// chain's later result files (and its proposal) beside its own: the directory
// would mix two chains. Its files go first, with a word. Other files stay, and
// so does a proposal file that this chain starts from.
void clear_earlier_chain(const std::string &directory, const std::string &named_proposal) {
  namespace fs = std::filesystem;
  std::fprintf(stderr,
               "msirfit: %s held another chain (it has a checkpoint): its files are removed and "
               "a new chain starts (to go on with that chain instead, run with -resume 1)\n",
               directory.c_str());
  std::error_code error;
  std::vector<fs::path> earlier;
  for (const fs::directory_entry &entry : fs::directory_iterator(directory, error)) {
    std::error_code same;
    if (is_chain_file(entry.path().filename().string()) &&
        !(!named_proposal.empty() && fs::equivalent(entry.path(), named_proposal, same)))
      earlier.push_back(entry.path());
  }
  for (const fs::path &file : earlier)
    if (!error) fs::remove(file, error);
  if (error)
    throw_fit_error("msirfit: cannot remove the files of the chain in %s: %s\n",
                    directory.c_str(), error.message().c_str());
}

}  // namespace

ChainFiles::ChainFiles(std::string directory, const ModelInputs &model,
                       const FitSettings &settings, const RunOptions &options,
                       const SamplerOptions &sampler)
    : directory_(std::move(directory)),
      model_(model),
      settings_(settings),
      options_(options),
      sampler_(sampler) {
  std::fprintf(stderr, "%s\n", directory_.c_str());
  // A resumed chain's directory exists: one that does not has no checkpoint.
  const bool resume = options_.resume == 1;
  if (!resume) mkdir(directory_.c_str(), 0700);  // an existing directory is used as it is
  lock_chain(directory_);
  if (!resume && access(path("checkpoint").c_str(), F_OK) == 0)
    clear_earlier_chain(directory_, named_proposal_path(settings_, options_.directory));
}

ChainFiles::~ChainFiles() {
  if (trace_ != nullptr) std::fclose(trace_);
}

bool ChainFiles::open(Chain &chain, gsl_rng *rng) {
  const int nsim = settings_.nsim;
  inputs_ = chain_inputs(settings_.parameter_text,
                         settings_.proposal_file.empty()
                             ? std::nullopt
                             : std::optional<std::string>(settings_.proposal_text),
                         model_, options_, rng);
  if (options_.resume == 1) {
    tally_ = load_checkpoint(path("checkpoint"), inputs_, nsim, chain, rng);
    if (tally_.iterations >= nsim) {
      std::fprintf(stderr, "msirfit: the chain in %s has finished: %d of %d iterations done\n",
                   directory_.c_str(), tally_.iterations, nsim);
      return false;
    }
    // The trace is checked against the checkpoint before anything is written.
    trace_ = reopen_trace(path("mcmcprogress"), tally_.iterations,
                          tally_.iterations > 0 ? trace_line(tally_.iterations - 1, chain) : "");
    // The one line by which a resumed run's standard error differs from that
    // of the run without a stop: the iteration it goes on with, as the trace
    // numbers them.
    std::fprintf(stderr, "msirfit: resumed at iteration %d of %d\n", tally_.iterations, nsim);
  }

  FILE *sigmas = std::fopen(path("sigmas").c_str(), "w");
  if (sigmas == nullptr) throw FitError("Error opening file sigmas for writing\n");
  const ChainPoint &widths = settings_.widths;
  std::fprintf(sigmas, "%e\t%e\t%e\t%e\n", widths[P_BETA], widths[P_ALPHA], widths[P_OVERDISP],
               widths[P_UNDERREP]);
  write_sampler_options(sigmas, sampler_, settings_.proposal_file);
  if (std::fclose(sigmas) != 0) throw FitError("Error writing file sigmas\n");

  if (options_.resume == 0) {
    trace_ = std::fopen(path("mcmcprogress").c_str(), "w");
    if (trace_ == nullptr) throw FitError("Error opening file mcmcprogress for writing\n");
    save_checkpoint(path("checkpoint"), tally_, nsim, chain, rng, inputs_);
  }

  progress_.emplace(nsim, tally_.iterations, tally_.accepted, tally_.elapsed, monotonic_seconds());
  replace_file(path("progress"), progress_->line(), Durability::FLUSHED);
  return true;
}

void ChainFiles::write_frozen_proposal(const Chain &chain) {
  if (!write_proposal_file(path("proposal").c_str(), chain.proposal_covariance(),
                           chain.frozen_at(),
                           chain.unconstrained() ? StepScale::UNCONSTRAINED : StepScale::ORIGINAL))
    throw FitError("Error writing file proposal\n");
}

void ChainFiles::iteration_done(int isim, const Chain &chain, const gsl_rng *rng, bool accepted) {
  write_trace_line(trace_, trace_line(isim, chain));
  progress_->iteration_done(monotonic_seconds(), accepted);
  tally_ = {progress_->done(), progress_->accepted(), progress_->elapsed(), tally_.failed_runs};
  // What the iteration printed reaches the log before the checkpoint counts
  // it: a resumed run prints only from the iterations it reruns.
  std::fflush(stdout);
  save_checkpoint(path("checkpoint"), tally_, settings_.nsim, chain, rng, inputs_);
  replace_file(path("progress"), progress_->line(), Durability::FLUSHED);
}

void ChainFiles::close() {
  FILE *trace = std::exchange(trace_, nullptr);
  if (std::fclose(trace) != 0) throw FitError("Error writing file mcmcprogress\n");
}
