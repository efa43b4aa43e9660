// One complete run of the population model: seeding, a burn-in at the rates of
// 1850, the rescale to the 1850 population, the years 1851..2015, the result
// files and the predictions of the fitted years.
#pragma once

#include <gsl/gsl_rng.h>

#include <array>
#include <ctime>
#include <memory>
#include <vector>

#include "common/global.hpp"
#include "model/run_records.hpp"
#include "model/week_integrator.hpp"

// The ages at which a run seeds its infections, one draw each.
using SeedAges = std::array<int, NINITIALINFECTIONS>;

// Draws the seeding ages of a run from `rng`: uniform on 0..NAGES-1.
SeedAges draw_seed_ages(gsl_rng *rng);

// Gives ages 1..NAGES-1 of y 200000 susceptibles each and seeds an infection
// at each of `ages`; age 0 is left as passed.
void seed_state(const SeedAges &ages, double *y);

// seed_state at ages drawn from R_GLOBAL. isim is not used.
void set_initial_conditions(int isim, double *y);

// Moves classes 0..3 of every age up by one year; age 0 becomes empty and the
// oldest group leaves. Class 4 is left as it is. year is not used.
void aging(double *y, int year);

// Scales classes 0..3 to POP1850 in total (using POPULATIONSIZE as the last
// evaluation of the equations left it), clears class 4 and fills TOTP. Ends
// the process when the population is below POP1850. isim is not used.
void rescale_pop(int isim, double *y);

// All-zero Jacobian: the explicit stepper does not use it.
int jac(double t, const double y[], double *dfdy, double dfdt[], void *params);

// Burn-in, rescale and the historical years of a seeded state y, recording
// into `records`, with `weeks` integrating every week.
void integrate_run(double *y, RunRecords &records, WeekIntegrator &weeks);

// The same with the program's integration of `rhs` (diff_mod in the program);
// with count_rhs the evaluations are counted.
void integrate_run(double *y, RunRecords &records, RightHandSide rhs, bool count_rhs = false);

// The predictions of every fitted year and band from a run's records.
void compute_predictions(RunRecords &records, double **p_model_inc);

// The model part of a run on a seeded state y: integration, the records and
// the predictions. Prints nothing and writes no file.
void simulate(double *y, RunRecords &records, double **p_model_inc);

// The lines that name a run's parameters (the current BETA, ALPHA, OVERDISP
// and UNDERREP), printed before the model runs.
void print_run_parameters(int isim);

// What a run prints after the model and the result files numbered by isim;
// the processor time it reports counts from `start`.
void report_run(int isim, const RunRecords &records, clock_t start);

// One run for the current BETA, ALPHA, OVERDISP and UNDERREP: writes the result
// files numbered by isim that RUN_FILES keeps (run_files.hpp) and fills
// p_model_inc. p_model_sero is not used.
void strategy_0(int isim, double *p_model_sero, double **p_model_inc);
