// One complete run of the population model as the chain makes it: the
// seeding draw, the model (model.hpp), the result files and the report
// (run_report.hpp).
#pragma once

#include <gsl/gsl_rng.h>

#include "model/model.hpp"
#include "model/run_files.hpp"

// The ages at which run `isim` seeds its infections, drawn from `rng`.
SeedAges set_initial_conditions(int isim, gsl_rng *rng);

// All-zero Jacobian: the explicit stepper does not use it.
int jac(double t, const double y[], double *dfdy, double dfdt[], void *params);

// One run of `model` for `parameters`, seeded from `rng`: prints the
// parameters, runs the model into `result` with `scratch`, and reports the
// run and writes the result files numbered by isim that `files` keeps.
void strategy_0(const Model &model, RunScratch &scratch, int isim, const ChainPoint &parameters,
                gsl_rng *rng, RunFileWriter &files, RunResult &result);
