#include "diff_mod.hpp"

#include "global.hpp"

namespace {

// Weekly mortality term of one class: the yearly rate times the class, per week.
inline double mortality_term(double mu, double value) { return mu * value / -52.0; }

// The force-of-infection sums of every exposed age a: the sum over contact ages
// j, in increasing order, of (I_j / N_j) * C[a][j], skipping empty groups.
// Running over j outside and a inside (the transposed matrix) keeps the order
// in which each sum adds its terms while the inner loop has unit stride.
void infection_pressure(const double *population, const double *y, double *sum) {
  const double(*contacts)[NAGES] = C_MATRIX_T[ID_YEAR];
  for (int a = 0; a < NAGES; ++a) sum[a] = 0.0;
  for (int j = 0; j < NAGES; ++j) {
    if (!(population[j] > 0.0)) continue;  // an empty group exerts no pressure
    const double prevalence = y[j * NEPICLASSES + INFECTED] / population[j];
    const double *row = contacts[j];
    for (int a = 0; a < NAGES; ++a) sum[a] += prevalence * row[a];
  }
}

}  // namespace

int diff_mod(double, const double y[], double f[], void *) {
  double population[NAGES];
  double sum[NAGES];

  double total = 0.0;
  for (int a = 0; a < NAGES; ++a) {
    const double *age = y + a * NEPICLASSES;
    population[a] = age[SUSCEPTIBLE] + age[MATERNAL] + age[INFECTED] + age[REMOVED];
    total += population[a];
  }
  POPULATIONSIZE = total;

  infection_pressure(population, y, sum);

  const double omega = WANINGMATPROTECTION;
  for (int a = 0; a < NAGES; ++a) {
    const double *age = y + a * NEPICLASSES;
    double *rate = f + a * NEPICLASSES;
    const double mu = MORTALITY[a][ID_YEAR];
    const double lambda = BETA * sum[a];
    const double m = age[MATERNAL], s = age[SUSCEPTIBLE], i = age[INFECTED], r = age[REMOVED];
    rate[MATERNAL] = mortality_term(mu, m) - omega * m;
    rate[SUSCEPTIBLE] = omega * m - lambda * s + mortality_term(mu, s);
    rate[INFECTED] = lambda * s - GAMMA * i + mortality_term(mu, i);
    rate[REMOVED] = GAMMA * i + mortality_term(mu, r);
    rate[NEW_INFECTIONS] = lambda * s;
  }
  f[MATERNAL] += total * CRUDEBIRTHRATE[ID_YEAR] / 52.0;  // births enter age 0
  return 0;
}
