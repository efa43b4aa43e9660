// The fit: the Metropolis chain over the model's runs.
#pragma once

#include <gsl/gsl_rng.h>

#include "chain/sampler.hpp"
#include "common/run_options.hpp"
#include "input/read_param.hpp"
#include "model/model.hpp"
#include "model/run_files.hpp"

// Refuses, with a FitError, start values outside the bounds that proposals
// must meet, proposal widths that are negative or not numbers, sampler keys
// that only mean something beside others, and a removal rate GAMMA that is
// negative or not finite. Checks nothing when the chain has no iteration.
void check_chain_settings(const FitSettings &settings);

// The sampler's options of the parameter file.
SamplerOptions sampler_options(const FitSettings &settings);

// Where the chain's runs come from when they are not made in turn by the
// chain's own process. run() is called where strategy_0 would be, with `rng`
// before the run's seeding draw, the chain before the decision of iteration
// isim and that iteration's candidate; it must print, write (through
// `files`) and return in `result` exactly what strategy_0 would.
class RunSource {
 public:
  virtual ~RunSource() = default;
  virtual void run(int isim, const Chain &chain, const ChainPoint &candidate, gsl_rng *rng,
                   RunFileWriter &files, RunResult &result) = 0;
};

// Runs settings.nsim iterations of the chain of `model` from the start values
// (with -resume 1, from its checkpoint), drawing from `rng`, writing sigmas
// and the trace mcmcprogress under <directory>output_files, and after every
// iteration its checkpoint and progress line. Only one process at a time runs
// the chain of a directory. Each iteration's run is strategy_0, or comes from
// `source` when one is given. Throws FitError when the fit cannot go on.
void mcmc(const Model &model, const FitSettings &settings, const RunOptions &options,
          gsl_rng *rng, RunSource *source = nullptr);
