// The files of a chain in its output directory, as the chain's loop meets
// them: the directory and its lock, the digests of the inputs, the
// checkpoint, the trace mcmcprogress, sigmas, the progress line and the
// frozen proposal. The loop itself (mcmc) runs the iterations.
#pragma once

#include <gsl/gsl_rng.h>

#include <cstdio>
#include <optional>
#include <string>

#include "chain/checkpoint.hpp"
#include "chain/progress.hpp"
#include "chain/sampler.hpp"
#include "common/model_inputs.hpp"
#include "common/run_options.hpp"
#include "input/read_param.hpp"

class ChainFiles {
 public:
  // The files in `directory` of a chain of `model` with the settings of its
  // parameter file, the command line's options and the sampler's options.
  // Prints the directory's name on standard error, makes the directory for
  // a chain that starts (an existing one is used as it is) and takes its lock
  // (chain_lock.hpp). A chain that starts where another chain has a
  // checkpoint removes that chain's files first, and says so.
  ChainFiles(std::string directory, const ModelInputs &model, const FitSettings &settings,
             const RunOptions &options, const SamplerOptions &sampler);
  ChainFiles(const ChainFiles &) = delete;
  ChainFiles &operator=(const ChainFiles &) = delete;
  ~ChainFiles();

  // Opens the chain's files. A resumed chain (-resume 1) is first loaded from
  // its checkpoint into `chain` and `rng` and its trace is checked against
  // it; when it has finished, says so and returns false, and otherwise says
  // on standard error at which iteration it goes on. Then writes sigmas
  // and, for a chain that starts, an empty trace and the checkpoint of no
  // iteration; then the progress line. tally() tells where the chain is.
  bool open(Chain &chain, gsl_rng *rng);
  const ChainTally &tally() const { return tally_; }
  // Counts a candidate whose run failed, in the checkpoint of its iteration.
  void count_failed_run() { ++tally_.failed_runs; }

  // Writes the proposal the chain froze to the file proposal.
  void write_frozen_proposal(const Chain &chain);

  // After iteration isim, `accepted` when its candidate was: its trace line
  // (forced to the disk), the checkpoint that counts it and the progress line.
  void iteration_done(int isim, const Chain &chain, const gsl_rng *rng, bool accepted);

  // Closes the trace; a failure ends the fit.
  void close();

 private:
  std::string path(const char *name) const { return directory_ + "/" + name; }

  std::string directory_;
  const ModelInputs &model_;
  const FitSettings &settings_;
  const RunOptions &options_;
  const SamplerOptions &sampler_;
  ChainInputs inputs_;
  ChainTally tally_;
  FILE *trace_ = nullptr;
  std::optional<Progress> progress_;
};
