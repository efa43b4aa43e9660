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

class ChainFiles {
 public:
  // Prints the directory's name on standard error, makes the directory for
  // a chain that starts (an existing one is used as it is) and takes its lock
  // (chain_lock.hpp). A chain that starts where another chain has a
  // checkpoint removes that chain's files first, and says so.
  explicit ChainFiles(std::string directory);
  ChainFiles(const ChainFiles &) = delete;
  ChainFiles &operator=(const ChainFiles &) = delete;
  ~ChainFiles();

  // Opens the chain's files. A resumed chain (RESUME) is first loaded from
  // its checkpoint into `chain` and `rng` and its trace is checked against
  // it; when it has finished, says so and returns false, and otherwise says
  // on standard error at which iteration it goes on. Then writes sigmas
  // and, for a chain that starts, an empty trace and the checkpoint of no
  // iteration; then the progress line. tally() tells where the chain is.
  bool open(Chain &chain, gsl_rng *rng);
  const ChainTally &tally() const { return tally_; }

  // Writes the proposal the chain froze to the file proposal.
  void write_frozen_proposal(const Chain &chain);

  // After iteration isim, `accepted` when its candidate was: its trace line
  // (forced to the disk), the checkpoint that counts it and the progress line.
  void iteration_done(int isim, const Chain &chain, const gsl_rng *rng, bool accepted);

  // Closes the trace; a failure ends the process.
  void close();

 private:
  std::string path(const char *name) const { return directory_ + "/" + name; }

  std::string directory_;
  ChainInputs inputs_;
  ChainTally tally_;
  FILE *trace_ = nullptr;
  std::optional<Progress> progress_;
};
