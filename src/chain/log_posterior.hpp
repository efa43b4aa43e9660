// The fit's log posterior on the unconstrained scale y (log BETA, log ALPHA,
// log OVERDISP, logit UNDERREP):
//   log p(y) = log L(x(y)) + log prior(x(y)) + sum_k log dx_k/dy_k,
// summed in extended precision over the parameters that move; a held
// parameter stays at its start value whatever y holds for it. Every run is
// seeded at the same ages, so that log p is a function of y alone, as a
// search for its maximum and finite differences need.
//
//   LogPosterior posterior(model, settings, seeds, threads);
//   double lp = posterior(y, thread);  // thread: 0 .. threads - 1
#pragma once

#include <array>
#include <vector>

#include "chain/transform.hpp"
#include "input/read_param.hpp"
#include "model/model.hpp"

// The parameters a chain of `settings` moves: those of positive width, or of
// positive variance in the proposal file when the parameter file names one.
std::array<bool, NPARAMS> moving_parameters(const FitSettings &settings);

class LogPosterior {
 public:
  // For the runs of `model` at the settings' start values, moves and priors,
  // seeded at `seeds`, with scratch space for `slots` threads.
  LogPosterior(const Model &model, const FitSettings &settings, const SeedAges &seeds, int slots);

  const std::array<bool, NPARAMS> &moves() const { return moves_; }
  // The start on the unconstrained scale (held parameters on their own).
  ChainPoint start() const { return transform_.to_unconstrained(start_); }
  // The parameters at y: the moving ones from y, the held ones at the start.
  ChainPoint parameters(const ChainPoint &y) const;

  // log p(y), made with the scratch space of `slot`, which one thread at a
  // time may use. -inf where the prior is 0 (no run is made then), where the
  // run cannot go on, or where the data are impossible.
  double operator()(const ChainPoint &y, int slot);

  // Model runs made so far, over every slot.
  long runs() const;

 private:
  struct Slot {
    RunScratch scratch;
    RunResult result;
    long runs = 0;
  };
  const Model &model_;
  Priors priors_;
  ChainPoint start_;
  std::array<bool, NPARAMS> moves_;
  ParameterTransform transform_;
  SeedAges seeds_;
  std::vector<Slot> slots_;
};
