// The state vector of a run (NEPICLASSES values per age group, age-major) and
// the operations that change it between periods of integration.
#pragma once

#include "common/calendar.hpp"
#include "common/global.hpp"

// Class `iclass` of age group `age` in the state vector y.
inline double &cell(double *y, int age, int iclass) { return y[age * NEPICLASSES + iclass]; }

// Classes 1 + 0 + 2 + 3 of one group (its NEPICLASSES values of a state
// vector), added in this order: its population.
__attribute__((always_inline)) inline double group_population(const double *group) {
  return group[SUSCEPTIBLE] + group[MATERNAL] + group[INFECTED] + group[REMOVED];
}

// The population of age group `age` of y.
inline double population_of(const double *y, int age) {
  return group_population(y + age * NEPICLASSES);
}

// Sets class 4 (the new infections of the year) of every age to 0.
void clear_new_infections(double *y);

// Moves classes 0..3 of every age up by one year; age 0 becomes empty and the
// oldest group leaves. Class 4 is left as it is. year is not used.
void aging(double *y, int year);

// Scales classes 0..3 of y, whose population is `population` as the last
// evaluation of the equations left it, to the calendar's first-year
// population in total, clears class 4 and fills totp (NAGES) with the
// population of each age. Returns the new total. Throws FitError when the
// population is below the first year's (or is no number).
double rescale_pop(double *y, double population, const Calendar &calendar, double *totp);
