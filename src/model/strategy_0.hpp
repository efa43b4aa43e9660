// One complete run of the population model: seeding, a burn-in at the rates of
// 1850, the rescale to the 1850 population, the years 1851..2015, the result
// files and the predictions of the fitted years.
#pragma once

#include <gsl/gsl_odeiv.h>
#include <gsl/gsl_rng.h>

#include <array>
#include <ctime>
#include <memory>
#include <vector>

#include "common/global.hpp"

// Signature of a right-hand side in the form GSL's integrator calls.
using RightHandSide = int (*)(double t, const double y[], double f[], void *params);

// What one run records besides its predictions.
struct RunRecords {
  std::vector<double> cum_infected;  // NAGES x NYEARS, new infections of each year, row = age
  std::vector<double> population;    // NAGES x NYEARS, population at the end of each year
  std::vector<double> seropos_2003;  // NAGES, classes 2 + 0 + 3 at the end of YEAR_SERO
  std::vector<double> pop_1850;      // NAGES, population right after the rescale
  std::vector<double> totp;          // NAGES, filled by rescale_pop
  double population_after_rescale = 0.0;
  double final_population = 0.0;  // POPULATIONSIZE as the run's last evaluation left it
  long rhs_evaluations = 0;       // counted only when the run is asked to count them

  RunRecords();
  double *cum_infected_row(int age) { return &cum_infected[static_cast<size_t>(age) * NYEARS]; }
  double *population_row(int age) { return &population[static_cast<size_t>(age) * NYEARS]; }
};

// Sum over the ages lo..hi of one year's column of an age-by-year record of
// RunRecords (cum_infected or population), adding the ages in order.
double band_sum(const std::vector<double> &record, int lo, int hi, int year);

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

// What integrates the state over the weeks of a run: integrate_run hands it
// every week in order, [week, week + 1) of year index `year` for week =
// 1..NWEEKS, with ID_YEAR already set to `year`.
class WeekIntegrator {
 public:
  virtual ~WeekIntegrator() = default;
  virtual void integrate_week(int year, int week, double *y) = 0;
  virtual long evaluations() const = 0;  // of the right-hand side so far
};

// GSL's evolution of rhs with its rk8pd stepper and an absolute tolerance of
// 1e-6, every call from a trial step of STEP; a failed call gives up the rest
// of its week. The straightforward build integrates with it, and it is the
// reference of the program's own.
class GslWeeks : public WeekIntegrator {
 public:
  explicit GslWeeks(RightHandSide rhs);
  ~GslWeeks() override;
  GslWeeks(const GslWeeks &) = delete;
  GslWeeks &operator=(const GslWeeks &) = delete;
  void integrate_week(int year, int week, double *y) override;
  long evaluations() const override { return evaluations_; }

 private:
  static int counting_rhs(double t, const double y[], double f[], void *self);
  gsl_odeiv_step *step_;
  gsl_odeiv_control *control_;
  gsl_odeiv_evolve *evolve_;
  RightHandSide rhs_;
  gsl_odeiv_system system_{};
  double h_ = STEP;
  long evaluations_ = 0;
};

// The program's integration: the same trials and the same bits as GslWeeks
// with diff_mod, from the stepper of rk8pd.hpp. rhs must compute diff_mod's
// equations (diff_mod, diff_mod_portable or an equivalent such as the
// straightforward one): the stepper skips evaluations that cannot change the
// result by what it knows of them. With `portable`, the stepper's baseline
// kernels are used whatever the processor.
std::unique_ptr<WeekIntegrator> own_weeks(RightHandSide rhs, bool portable = false);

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
