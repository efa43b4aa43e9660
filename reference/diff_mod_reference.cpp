#include "reference/diff_mod_reference.hpp"

#include <cstdlib>

#include "common/global.hpp"

int diff_mod_reference(double, const double y[], double f[], void *) {
  double *population = static_cast<double *>(std::calloc(NAGES, sizeof(double)));
  double *foi = static_cast<double *>(std::calloc(NAGES, sizeof(double)));

  POPULATIONSIZE = 0.0;
  for (int a = 0; a < NAGES; ++a) {
    population[a] = y[a * NEPICLASSES + SUSCEPTIBLE] + y[a * NEPICLASSES + MATERNAL] +
                    y[a * NEPICLASSES + INFECTED] + y[a * NEPICLASSES + REMOVED];
    POPULATIONSIZE += population[a];
  }

  for (int a = 0; a < NAGES; ++a) {
    double sum = 0.0;
    for (int j = 0; j < NAGES; ++j)
      if (population[j] > 0.0)
        sum += (y[j * NEPICLASSES + INFECTED] / population[j]) * C_MATRIX[ID_YEAR][a][j];
    foi[a] = BETA * sum;
  }

  for (int a = 0; a < NAGES; ++a) {
    const double mu = MORTALITY[a][ID_YEAR];
    const double m = y[a * NEPICLASSES + MATERNAL], s = y[a * NEPICLASSES + SUSCEPTIBLE];
    const double i = y[a * NEPICLASSES + INFECTED], r = y[a * NEPICLASSES + REMOVED];
    f[a * NEPICLASSES + MATERNAL] = mu * m / -52.0 - WANINGMATPROTECTION * m;
    if (a == 0) f[MATERNAL] += POPULATIONSIZE * CRUDEBIRTHRATE[ID_YEAR] / 52.0;
    f[a * NEPICLASSES + SUSCEPTIBLE] = WANINGMATPROTECTION * m - foi[a] * s + mu * s / -52.0;
    f[a * NEPICLASSES + INFECTED] = foi[a] * s - GAMMA * i + mu * i / -52.0;
    f[a * NEPICLASSES + REMOVED] = GAMMA * i + mu * r / -52.0;
    f[a * NEPICLASSES + NEW_INFECTIONS] = foi[a] * s;
  }

  std::free(foi);
  std::free(population);
  return 0;
}
