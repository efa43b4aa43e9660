/*
 * Integrates a seeded state through the burn-in, the rescale and the later years. Each year clears
 * the new infections, integrates its weeks and then ages the population, with the recording of the
 * later years placed just before the aging. The equations object carries the current year in and
 * the population of the last evaluation out, and the rescale depends on the latter. The second
 * overload only builds an integrator and delegates to the first.
 */
#include "model/model_run.hpp"

#include <memory>

#include "model/diff_mod.hpp"
#include "model/population_state.hpp"

namespace {

// 52 one-week intervals with the rates of year index `year`.
void integrate_year(WeekIntegrator &weeks, ModelEquations &equations, int year, double *y) {
  for (int week = 1; week <= NWEEKS; ++week) {
    equations.year = year;
    weeks.integrate_week(year, week, y);
  }
}

void check_stop(const std::atomic<bool> *stop) {
  // Relaxed order is enough because only the flag itself is read. Without a flag the run cannot be
  // stopped, and a flag raised in mid-year takes effect at the next year's check.
  if (stop != nullptr && stop->load(std::memory_order_relaxed)) throw RunStopped{};
}

}  // namespace

void integrate_run(double *y, RunRecords &records, WeekIntegrator &weeks,
                   ModelEquations &equations, const Calendar &calendar,
                   const std::atomic<bool> *stop) {
  const int last_burnin_year = calendar.last_burnin_year();
  const int nyears = calendar.nyears();
  const int sero_year = calendar.idyear_sero();

  for (int year = 0; year <= last_burnin_year; ++year) {
    check_stop(stop);
    clear_new_infections(y);
    // The year index stays 0 whatever the loop counter, which holds the rates fixed during the
    // burn-in.
    integrate_year(weeks, equations, 0, y);
    // The last burn-in year is not aged here, so that the rescale sees its end-of-year state. With
    // last_burnin_year = 2, three years are integrated, two agings happen in this loop and the
    // third follows the rescale.
    if (year < last_burnin_year) aging(y, year);
  }

  equations.population = rescale_pop(y, equations.population, calendar, records.totp.data());
  records.population_after_rescale = equations.population;
  // The sum of classes 0 + 1 + 2 + 3 has the same bits: its first addition
  // is the one of group_population with its terms swapped.
  for (int a = 0; a < NAGES; ++a) records.pop_1850[a] = population_of(y, a);
  aging(y, last_burnin_year + 1);

  for (int year = 1; year < nyears; ++year) {
    check_stop(stop);
    clear_new_infections(y);
    integrate_year(weeks, equations, year, y);
    // Recorded before aging, which would move each group's people to the next age while leaving
    // the new infections in place. Column 0 is not written, since this loop starts at year 1.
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
  records.final_population = equations.population;
}

void integrate_run(double *y, RunRecords &records, RightHandSide rhs, ModelEquations &equations,
                   const Calendar &calendar, const std::atomic<bool> *stop) {
  const std::unique_ptr<WeekIntegrator> weeks = program_weeks(rhs, equations);
  integrate_run(y, records, *weeks, equations, calendar, stop);
}
