#include "model/model_run.hpp"

#include <memory>

#include "common/calendar.hpp"
#include "model/diff_mod.hpp"
#include "model/population_state.hpp"
#include "model/predictions.hpp"

namespace {

// 52 one-week intervals with the rates of year index `year`.
void integrate_year(WeekIntegrator &weeks, int year, double *y) {
  for (int week = 1; week <= NWEEKS; ++week) {
    ID_YEAR = year;
    weeks.integrate_week(year, week, y);
  }
}

}  // namespace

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
  // The sum of classes 0 + 1 + 2 + 3 has the same bits: its first addition
  // is the one of group_population with its terms swapped.
  for (int a = 0; a < NAGES; ++a) records.pop_1850[a] = population_of(y, a);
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

void integrate_run(double *y, RunRecords &records, RightHandSide rhs) {
  const std::unique_ptr<WeekIntegrator> weeks = program_weeks(rhs);
  integrate_run(y, records, *weeks);
}

void simulate(double *y, RunRecords &records, double **p_model_inc) {
  integrate_run(y, records, diff_mod);
  records.final_population = POPULATIONSIZE;
  compute_predictions(records, p_model_inc);
}
