/*
 * Fills the derivatives in three passes: the population of each age and their total, the force of
 * infection on each age, then the flows between classes. The total is left in the caller's
 * ModelEquations, so a call changes its params.
 */
#include "reference/diff_mod_reference.hpp"

#include <cstdlib>

#include "model/diff_mod.hpp"

int diff_mod_reference(double, const double y[], double f[], void *params) {
  ModelEquations &e = *static_cast<ModelEquations *>(params);
  const Demography &d = e.inputs->demography;
  const int year = e.year;
  double *population = static_cast<double *>(std::calloc(NAGES, sizeof(double)));
  double *foi = static_cast<double *>(std::calloc(NAGES, sizeof(double)));

  e.population = 0.0;
  for (int a = 0; a < NAGES; ++a) {
    population[a] = y[a * NEPICLASSES + SUSCEPTIBLE] + y[a * NEPICLASSES + MATERNAL] +
                    y[a * NEPICLASSES + INFECTED] + y[a * NEPICLASSES + REMOVED];
    e.population += population[a];
  }

  for (int a = 0; a < NAGES; ++a) {
    double sum = 0.0;
    // An age with nobody in it adds nothing; dividing by its zero population would make the sum
    // NaN.
    for (int j = 0; j < NAGES; ++j)
      if (population[j] > 0.0)
        sum += (y[j * NEPICLASSES + INFECTED] / population[j]) * e.contacts->at(year, a, j);
    foi[a] = e.beta * sum;
  }

  for (int a = 0; a < NAGES; ++a) {
    const double mu = d.mortality[a][year];
    const double m = y[a * NEPICLASSES + MATERNAL], s = y[a * NEPICLASSES + SUSCEPTIBLE];
    const double i = y[a * NEPICLASSES + INFECTED], r = y[a * NEPICLASSES + REMOVED];
    // Dividing by -52 turns a yearly rate into a weekly loss: mu = 0.52 removes 0.01 of the class
    // a week.
    f[a * NEPICLASSES + MATERNAL] = mu * m / -52.0 - e.waning * m;
    // Births, taken from the total over all ages, enter age 0 only, on top of the value just
    // assigned.
    if (a == 0) f[MATERNAL] += e.population * d.crude_birth_rate[year] / 52.0;
    f[a * NEPICLASSES + SUSCEPTIBLE] = e.waning * m - foi[a] * s + mu * s / -52.0;
    f[a * NEPICLASSES + INFECTED] = foi[a] * s - e.inputs->gamma * i + mu * i / -52.0;
    f[a * NEPICLASSES + REMOVED] = e.inputs->gamma * i + mu * r / -52.0;
    // Inflow only, so the integrated class accumulates infections; the population sums leave it
    // out.
    f[a * NEPICLASSES + NEW_INFECTIONS] = foi[a] * s;
  }

  std::free(foi);
  std::free(population);
  return 0;
}
