// One complete run of the population model: seeding, a burn-in at the rates of
// 1850, the rescale to the 1850 population, the years 1851..2015, the result
// files and the predictions of the fitted years.
#pragma once

#include <vector>

#include "global.hpp"

// Signature of a right-hand side handed to GSL's integrator.
using RightHandSide = int (*)(double t, const double y[], double f[], void *params);

// What one run records besides its predictions.
struct RunRecords {
  std::vector<double> cum_infected;  // NAGES x NYEARS, new infections of each year, row = age
  std::vector<double> population;    // NAGES x NYEARS, population at the end of each year
  std::vector<double> seropos_2003;  // NAGES, classes 2 + 0 + 3 at the end of YEAR_SERO
  std::vector<double> pop_1850;      // NAGES, population right after the rescale
  std::vector<double> totp;          // NAGES, filled by rescale_pop
  double population_after_rescale = 0.0;
  long rhs_evaluations = 0;  // counted only when the run is asked to count them

  RunRecords();
  double *cum_infected_row(int age) { return &cum_infected[static_cast<size_t>(age) * NYEARS]; }
  double *population_row(int age) { return &population[static_cast<size_t>(age) * NYEARS]; }
};

// Sum over the ages lo..hi of one year's column of an age-by-year record of
// RunRecords (cum_infected or population), adding the ages in order.
double band_sum(const std::vector<double> &record, int lo, int hi, int year);

// Gives ages 1..NAGES-1 of y 200000 susceptibles each and seeds
// NINITIALINFECTIONS infections at ages drawn from R_GLOBAL; age 0 is left as
// passed. isim is not used.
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
// into `records`. `rhs` is the right-hand side to integrate (diff_mod in the
// program); with count_rhs the evaluations are counted.
void integrate_run(double *y, RunRecords &records, RightHandSide rhs, bool count_rhs = false);

// The predictions of every fitted year and band from a run's records.
void compute_predictions(RunRecords &records, double **p_model_inc);

// One run for the current BETA, ALPHA, OVERDISP and UNDERREP: writes the result
// files numbered by isim that RUN_FILES keeps (run_files.hpp) and fills
// p_model_inc. p_model_sero is not used.
void strategy_0(int isim, double *p_model_sero, double **p_model_inc);
