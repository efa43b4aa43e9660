// One complete run of the population model: seeding, the model part
// (model_run.hpp), the result files and the report (run_report.hpp). The
// operations on the state that the run makes, aging and rescale_pop, are
// population_state's.
#pragma once

#include "model/population_state.hpp"

// seed_state (seeding.hpp) at ages drawn from R_GLOBAL. isim is not used.
void set_initial_conditions(int isim, double *y);

// All-zero Jacobian: the explicit stepper does not use it.
int jac(double t, const double y[], double *dfdy, double dfdt[], void *params);

// One run for the current BETA, ALPHA, OVERDISP and UNDERREP: writes the result
// files numbered by isim that RUN_FILES keeps (run_files.hpp) and fills
// p_model_inc. p_model_sero is not used.
void strategy_0(int isim, double *p_model_sero, double **p_model_inc);
