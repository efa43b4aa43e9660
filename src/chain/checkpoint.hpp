// The chain's checkpoint, output_files/checkpoint: replaced after every
// iteration, it holds all a resumed chain needs to go on exactly as if it had
// never stopped (the iterations done, the Chain, the generator's type and
// state) and digests of the inputs, so that a chain is resumed only with the
// inputs it was started with.
#pragma once

#include <gsl/gsl_rng.h>

#include <cstdio>
#include <optional>
#include <string>

#include "chain/sampler.hpp"
#include "common/model_inputs.hpp"
#include "common/run_options.hpp"

// What a chain's steps depend on besides its state: digests (64-bit FNV-1a)
// of the parameter file's bytes, of the demographic, contact and case tables
// as read, of the options that shape the chain (the generator's seed, -exp,
// -fitinc, -negbin) and of the proposal file's bytes when the chain starts
// from one; and the generator's type.
struct ChainInputs {
  unsigned long long parameters = 0, data = 0, options = 0;
  std::string parameter_text;  // the parameter file's bytes, to tell a change of NSIM alone
  std::optional<unsigned long long> proposal;  // none: the chain names no proposal file
  std::string generator;
};

// The inputs of a chain of `model` under `options` drawing from `rng`, whose
// parameter file held `parameter_text` and which starts from a proposal file
// holding `proposal_text`, when it names one.
ChainInputs chain_inputs(const std::string &parameter_text,
                         const std::optional<std::string> &proposal_text, const ModelInputs &model,
                         const RunOptions &options, const gsl_rng *rng);

// The counts that the progress line carries across a resume.
struct ChainTally {
  int iterations = 0;    // iterations done: the next one to run
  int accepted = 0;      // candidates accepted among them
  double elapsed = 0.0;  // wall-clock seconds spent on them
  int failed_runs = 0;   // candidates rejected because their run failed
};

// Replaces the checkpoint `path` (durably) with the state after `tally`'s
// iterations. A checkpoint that cannot be written ends the fit: a chain
// that cannot be resumed should not run for days believing it can.
void save_checkpoint(const std::string &path, const ChainTally &tally, int nsim,
                     const Chain &chain, const gsl_rng *rng, const ChainInputs &inputs);

// Reads the checkpoint `path` of a chain of `nsim` iterations into `chain` and
// `rng` and returns its tally. Throws FitError when there is none, when it is
// damaged, or when it was written for other inputs than `inputs`. A parameter
// file that differs only in the value of NSIM is the same input: the chain
// is extended (or, when stopped early, finished at the new length), as long
// as the new NSIM is not below the iterations done.
ChainTally load_checkpoint(const std::string &path, const ChainInputs &inputs, int nsim,
                           Chain &chain, gsl_rng *rng);

// Opens the trace `path` of a resumed chain for appending after its first
// `iterations` lines, cutting off whatever follows them (a line cut short, or
// the line of an iteration the checkpoint had not recorded yet). Throws
// FitError when it holds fewer lines, or when its last kept line
// is not `last_line` (the trace of another chain).
FILE *reopen_trace(const std::string &path, int iterations, const std::string &last_line);
