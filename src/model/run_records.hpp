// What one model run records by age and year, besides its predictions.
#pragma once

#include <vector>

#include "common/global.hpp"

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
