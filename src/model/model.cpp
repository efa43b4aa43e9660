/*
 * Runs the model by chaining contacts, seeding, integration and predictions, then scores
 * predictions against the cases held in the inputs. The const inputs are shared; what a run
 * changes lives in the caller's scratch and result, so concurrent runs each need their own pair.
 */
#include "model/model.hpp"

#include <algorithm>

#include "model/diff_mod.hpp"
#include "model/likelihood.hpp"
#include "model/model_run.hpp"

Model::Model(std::shared_ptr<const ModelInputs> inputs) : inputs_(std::move(inputs)) {}

RunScratch Model::scratch() const { return RunScratch{ContactTable(calendar().nyears())}; }

RunResult Model::result() const {
  return RunResult{RunRecords(calendar().nyears()), Predictions(calendar().nyears_fit())};
}

void Model::run(const ChainPoint &parameters, const SeedAges &seeds, RunScratch &scratch,
                RunResult &result, const std::atomic<bool> *stop) const {
  const ModelInputs &in = *inputs_;
  update_c_matrix(in.demography, in.calendar, parameters[P_ALPHA], scratch.contacts);
  double *y = scratch.state.data();
  // A reused scratch still holds the state the previous run ended with, so it is cleared before
  // seeding.
  std::fill(scratch.state.begin(), scratch.state.end(), 0.0);
  seed_state(seeds, y);
  ModelEquations equations{.inputs = &in, .contacts = &scratch.contacts,
                           .beta = parameters[P_BETA]};
  // Fills the records that compute_predictions reads next, so the order is fixed. If this throws,
  // that step is skipped and result.predictions keeps what it held before.
  integrate_run(y, result.records, diff_mod, equations, in.calendar, stop);
  compute_predictions(result.records, in.calendar, in.cases, in.observation, parameters,
                      result.predictions);
}

long double Model::likelihood(const Predictions &predictions, const ChainPoint &parameters) const {
  return run_likelihood(predictions, parameters, inputs_->cases, inputs_->observation);
}

long double Model::log_likelihood(const Predictions &predictions,
                                  const ChainPoint &parameters) const {
  return run_log_likelihood(predictions, parameters, inputs_->cases, inputs_->observation);
}

void Model::log_likelihood_terms(const Predictions &predictions, const ChainPoint &parameters,
                                 LogLikelihoodTerms &terms) const {
  run_log_likelihood_terms(predictions, parameters, inputs_->cases, inputs_->observation, terms);
}
