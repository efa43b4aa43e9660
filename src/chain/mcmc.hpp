// The fit: the Metropolis chain over the model's runs.
#pragma once

#include "common/global.hpp"
#include "chain/likelihood.hpp"
#include "chain/sampler.hpp"

// Refuses, with a message and exit status 1, start values outside the bounds
// that proposals must meet, proposal widths that are negative or not numbers,
// and a removal rate GAMMA that is negative or not finite. Checks nothing when
// the chain has no iteration.
void check_chain_settings();

// What set_run_parameters does with the contacts: rebuild them for the new
// parameters, or leave them as they are and only echo the trend, for a
// process that does not run the model itself.
enum class Contacts { REBUILD, ECHO_ONLY };

// Makes `p` the parameters of the next run (BETA, ALPHA, OVERDISP, UNDERREP)
// and, as `contacts` says, the contacts they imply.
void set_run_parameters(const ChainPoint &p, Contacts contacts = Contacts::REBUILD);

// Where the chain's runs come from when they are not made in turn by the
// chain's own process. run() is called where strategy_0 would be, with the
// parameters of the run set (but not the contacts: the source makes its
// own), R_GLOBAL before the run's seeding draw, the chain
// before the decision of iteration isim and that iteration's candidate; it
// must print, write and predict (into `predictions`) exactly what
// strategy_0 would.
class RunSource {
 public:
  virtual ~RunSource() = default;
  virtual void run(int isim, const Chain &chain, const ChainPoint &candidate,
                   Predictions &predictions) = 0;
};

// Runs NSIM iterations of the chain from the start values (with RESUME, from
// its checkpoint), writing sigmas and the trace mcmcprogress under
// <prefix>output_files, and after every iteration its checkpoint and progress
// line. Only one process at a time runs the chain of a directory. Each
// iteration's run is strategy_0, or comes from `source` when one is given.
void mcmc(RunSource *source = nullptr);
