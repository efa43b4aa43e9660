#include "model/strategy_0.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_rng.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "model/diff_mod.hpp"
#include "model/run_files.hpp"

namespace {

constexpr double INITIAL_SUSCEPTIBLES = 200000.0;  // per age group 1..NAGES-1

double &cell(double *y, int age, int iclass) { return y[age * NEPICLASSES + iclass]; }

void clear_new_infections(double *y) {
  for (int a = 0; a < NAGES; ++a) cell(y, a, NEW_INFECTIONS) = 0.0;
}

// Classes 1 + 0 + 2 + 3 of one age: its population.
double population_of(const double *y, int age) {
  const double *c = y + age * NEPICLASSES;
  return c[SUSCEPTIBLE] + c[MATERNAL] + c[INFECTED] + c[REMOVED];
}

// 52 one-week intervals with the rates of year index `year`.
void integrate_year(WeekIntegrator &weeks, int year, double *y) {
  for (int week = 1; week <= NWEEKS; ++week) {
    ID_YEAR = year;
    weeks.integrate_week(year, week, y);
  }
}

void predict_incidence(const RunRecords &records, int f, int year, double *p) {
  for (int b = 0; b < NAGES_FIT; ++b) {
    const int lo = AGE_DATA_INC[f][b][0], hi = AGE_DATA_INC[f][b][1];
    const double cases = band_sum(records.cum_infected, lo, hi, year);
    const double pop = band_sum(records.population, lo, hi, year);
    if (NEG_BIN == 1) {
      // A band without population has no expected cases (rather than 0 / 0).
      const double expected = pop > 0.0 ? DATA_INC[f][b][1] * (cases / pop) : 0.0;
      const double mean = UNDERREP * expected;
      p[b] = 1 - mean / (mean + OVERDISP);
    } else {
      // This form never computes expected counts, so its predictions are 0.
      const double expected = 0.0;
      p[b] = pop > 0.0 ? UNDERREP * expected / pop : 0.0;
    }
  }
}

void predict_age_distribution(const RunRecords &records, int f, int year, double *p) {
  double cases[NAGES_FIT];
  double total = 0.0;
  for (int b = 0; b < NAGES_FIT; ++b) {
    cases[b] = band_sum(records.cum_infected, AGE_DATA_INC[f][b][0], AGE_DATA_INC[f][b][1], year);
    total += cases[b];
  }
  for (int b = 0; b < NAGES_FIT; ++b) p[b] = total > 0.0 ? cases[b] / total : 0.0;
}

}  // namespace

SeedAges draw_seed_ages(gsl_rng *rng) {
  SeedAges ages;
  for (int &a : ages) a = static_cast<int>(gsl_rng_uniform_int(rng, NAGES));
  return ages;
}

void seed_state(const SeedAges &ages, double *y) {
  for (int a = 1; a < NAGES; ++a) {
    cell(y, a, MATERNAL) = 0.0;
    cell(y, a, SUSCEPTIBLE) = INITIAL_SUSCEPTIBLES;
    cell(y, a, INFECTED) = 0.0;
    cell(y, a, REMOVED) = 0.0;
    cell(y, a, NEW_INFECTIONS) = 0.0;
  }
  for (const int a : ages) {
    if (cell(y, a, SUSCEPTIBLE) >= 1.0) {  // an empty age (age 0) seeds nothing
      cell(y, a, SUSCEPTIBLE) -= 1.0;
      cell(y, a, INFECTED) += 1.0;
      cell(y, a, NEW_INFECTIONS) += 1.0;  // the seed is a new infection of the first year
    }
    if (cell(y, a, SUSCEPTIBLE) < 0.0) {
      std::fprintf(stderr, "Error: after initial conditions: y[1+iage*NEPICLASSES] %e\n",
                   cell(y, a, SUSCEPTIBLE));
      fatal("");
    }
  }
}

void set_initial_conditions(int, double *y) { seed_state(draw_seed_ages(R_GLOBAL), y); }

void aging(double *y, int) {
  for (int a = NAGES - 1; a >= 1; --a)
    for (int c = MATERNAL; c <= REMOVED; ++c) cell(y, a, c) = cell(y, a - 1, c);
  for (int c = MATERNAL; c <= REMOVED; ++c) cell(y, 0, c) = 0.0;
}

void rescale_pop(int, double *y) {
  // A population that is not a number is refused too: scaling by it would
  // silently turn the whole state into NaN.
  const double target = CALENDAR.first_year_population;
  if (!(POPULATIONSIZE >= target)) {
    const std::string message = "Population equilibrium smaller than real " +
                                std::to_string(CALENDAR.first_year) + " population\n";
    fatal(message.c_str());
  }
  SCALINGPOP = target / POPULATIONSIZE;
  POPULATIONSIZE = 0.0;
  for (int a = 0; a < NAGES; ++a) {
    TOTP[a] = 0.0;
    for (int c = MATERNAL; c <= REMOVED; ++c) {
      cell(y, a, c) *= SCALINGPOP;
      TOTP[a] += cell(y, a, c);
    }
    cell(y, a, NEW_INFECTIONS) = 0.0;
    POPULATIONSIZE += TOTP[a];
  }
}

int jac(double, const double[], double *dfdy, double dfdt[], void *) {
  gsl_matrix_view dfdy_mat = gsl_matrix_view_array(dfdy, NSTATE, NSTATE);
  for (size_t i = 0; i < NSTATE; ++i)
    for (size_t j = 0; j < NSTATE; ++j) gsl_matrix_set(&dfdy_mat.matrix, i, j, 0.0);
  for (int i = 0; i < NSTATE; ++i) dfdt[i] = 0.0;
  return GSL_SUCCESS;
}

void integrate_run(double *y, RunRecords &records, WeekIntegrator &weeks) {
  TOTP = records.totp.data();
  const int last_burnin_year = CALENDAR.last_burnin_year();
  const int nyears = CALENDAR.nyears();
  const int sero_year = CALENDAR.idyear_sero();

  for (int year = 0; year <= last_burnin_year; ++year) {
    clear_new_infections(y);
    integrate_year(weeks, 0, y);
    if (year < last_burnin_year) aging(y, year);
  }

  rescale_pop(0, y);
  records.population_after_rescale = POPULATIONSIZE;
  for (int a = 0; a < NAGES; ++a) {
    const double *c = y + a * NEPICLASSES;
    records.pop_1850[a] = c[MATERNAL] + c[SUSCEPTIBLE] + c[INFECTED] + c[REMOVED];
  }
  aging(y, last_burnin_year + 1);

  for (int year = 1; year < nyears; ++year) {
    clear_new_infections(y);
    integrate_year(weeks, year, y);
    for (int a = 0; a < NAGES; ++a) {
      records.cum_infected_row(a)[year] = cell(y, a, NEW_INFECTIONS);
      records.population_row(a)[year] = population_of(y, a);
      if (year == sero_year) {
        const double *c = y + a * NEPICLASSES;
        records.seropos_2003[a] = c[INFECTED] + c[MATERNAL] + c[REMOVED];
      }
    }
    aging(y, year);
  }
  TOTP = nullptr;
}

void integrate_run(double *y, RunRecords &records, RightHandSide rhs, bool count_rhs) {
  const std::unique_ptr<WeekIntegrator> weeks = program_weeks(rhs);
  integrate_run(y, records, *weeks);
  records.rhs_evaluations = count_rhs ? weeks->evaluations() : 0;
}

void compute_predictions(RunRecords &records, double **p_model_inc) {
  const int first = CALENDAR.idyear_start_fit();
  for (int year = first; year <= CALENDAR.idyear_end_fit(); ++year) {
    const int f = year - first;
    if (FIT_INC == 1)
      predict_incidence(records, f, year, p_model_inc[f]);
    else
      predict_age_distribution(records, f, year, p_model_inc[f]);
  }
}

void simulate(double *y, RunRecords &records, double **p_model_inc) {
  integrate_run(y, records, diff_mod);
  records.final_population = POPULATIONSIZE;
  compute_predictions(records, p_model_inc);
}

void print_run_parameters(int isim) {
  std::printf("evaluating isim=%d\n", isim);
  std::printf("evaluating BETA=%e\n", BETA);
  std::printf("evaluating ALPHA=%e\n", ALPHA);
  std::printf("evaluating OVERDISP=%e\n", OVERDISP);
  std::printf("evaluating UNDERREP=%e\n", UNDERREP);
}

void report_run(int isim, const RunRecords &records, clock_t start) {
  std::fprintf(stderr, "POPULATIONSIZE=%f\n", records.population_after_rescale);
  std::fprintf(stderr, "EXP_STRING=%s\n\n", EXP_STRING.c_str());
  std::fprintf(stderr, "year=%d\n\n", CALENDAR.last_burnin_year() + 1);
  write_run_files(isim, records);

  if (NINITIALINFECTIONS < 1) fatal("initial infections <1!\n");
  std::fflush(stderr);
  std::fflush(stdout);
  std::fprintf(stderr, "\n\npopulation size=%e\n\n", records.final_population);
  std::fprintf(stderr, "Time elapsed: %f\n",
               (static_cast<double>(std::clock()) - static_cast<double>(start)) / 1000000.0);
}

void strategy_0(int isim, double *, double **p_model_inc) {
  const clock_t start = std::clock();
  RunRecords records;
  std::vector<double> y(NSTATE, 0.0);

  set_initial_conditions(isim, y.data());
  print_run_parameters(isim);
  simulate(y.data(), records, p_model_inc);
  report_run(isim, records, start);
}
