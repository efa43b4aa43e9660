// The transmission model as a value: built once from its inputs and const
// after that, so that any number of runs (on any number of threads) can
// share it. A run takes its parameters and scratch space of its own and
// returns what it recorded and predicted; the likelihood compares that with
// the data.
//
//   Model model(inputs);
//   RunScratch scratch = model.scratch();
//   RunResult result = model.result();
//   model.run(parameters, seeds, scratch, result);
//   long double l = model.likelihood(result.predictions, parameters);
//   long double log_l = model.log_likelihood(result.predictions, parameters);
#pragma once

#include <atomic>
#include <memory>

#include "common/model_inputs.hpp"
#include "model/compute_c_matrix.hpp"
#include "model/likelihood.hpp"
#include "model/predictions.hpp"
#include "model/run_records.hpp"
#include "model/seeding.hpp"
#include "numerics/parameters.hpp"

// What a run changes as it goes besides its result: the contacts of every
// year for its ALPHA and the state vector. Owned by whoever runs the model.
struct RunScratch {
  ContactTable contacts;
  std::vector<double> state = std::vector<double>(NSTATE, 0.0);
};

// What a run gives: its records by age and year and its predictions.
struct RunResult {
  RunRecords records;
  Predictions predictions;
};

class Model {
 public:
  explicit Model(std::shared_ptr<const ModelInputs> inputs);

  const ModelInputs &inputs() const { return *inputs_; }
  const Calendar &calendar() const { return inputs_->calendar; }

  // Scratch space and a result sized for this model's calendar.
  RunScratch scratch() const;
  RunResult result() const;

  // One run for `parameters` (BETA, ALPHA, OVERDISP, UNDERREP) seeded at
  // `seeds`: the contacts of its ALPHA, the burn-in, the rescale, the years
  // of the calendar, the records and the predictions, into `result` (sized as
  // result() sizes it). Prints nothing and writes no file. Throws FitError
  // when the run cannot go on, and RunStopped (model_run.hpp) once `stop`,
  // when given, is raised.
  void run(const ChainPoint &parameters, const SeedAges &seeds, RunScratch &scratch,
           RunResult &result, const std::atomic<bool> *stop = nullptr) const;

  // How probable the case data are under a run's predictions made for
  // `parameters`: the model's comparison with its data.
  long double likelihood(const Predictions &predictions, const ChainPoint &parameters) const;
  // Its log, summed in logs: finite wherever the data are possible, however
  // far below the extended range the likelihood itself is.
  long double log_likelihood(const Predictions &predictions, const ChainPoint &parameters) const;
  // The terms that log sums, in its order (likelihood.hpp).
  void log_likelihood_terms(const Predictions &predictions, const ChainPoint &parameters,
                            LogLikelihoodTerms &terms) const;

 private:
  std::shared_ptr<const ModelInputs> inputs_;
};
