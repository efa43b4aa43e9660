// The state vector of a run (NEPICLASSES values per age group, age-major) and
// the operations that change it between periods of integration.
#pragma once

#include "common/global.hpp"

// Class `iclass` of age group `age` in the state vector y.
inline double &cell(double *y, int age, int iclass) { return y[age * NEPICLASSES + iclass]; }

// Classes 1 + 0 + 2 + 3 of one age: its population.
inline double population_of(const double *y, int age) {
  const double *c = y + age * NEPICLASSES;
  return c[SUSCEPTIBLE] + c[MATERNAL] + c[INFECTED] + c[REMOVED];
}

// Sets class 4 (the new infections of the year) of every age to 0.
void clear_new_infections(double *y);

// Moves classes 0..3 of every age up by one year; age 0 becomes empty and the
// oldest group leaves. Class 4 is left as it is. year is not used.
void aging(double *y, int year);

// Scales classes 0..3 to POP1850 in total (using POPULATIONSIZE as the last
// evaluation of the equations left it), clears class 4 and fills TOTP. Ends
// the process when the population is below POP1850. isim is not used.
void rescale_pop(int isim, double *y);
