// What one model run records by age and year, besides its predictions.
#pragma once

#include <vector>

#include "common/global.hpp"

// The age-by-year records have a row of `nyears` calendar years per age.
struct RunRecords {
  int nyears;                        // years of each row
  std::vector<double> cum_infected;  // NAGES x nyears, new infections of each year, row = age
  std::vector<double> population;    // NAGES x nyears, population at the end of each year
  std::vector<double> seropos_2003;  // NAGES, classes 2 + 0 + 3 at the end of the serology year
  std::vector<double> pop_1850;      // NAGES, population right after the rescale (first year)
  std::vector<double> totp;          // NAGES, filled by rescale_pop
  double population_after_rescale = 0.0;
  double final_population = 0.0;  // the population the run's last evaluation left

  explicit RunRecords(int nyears = 0);
  double *cum_infected_row(int age) { return &cum_infected[static_cast<size_t>(age) * nyears]; }
  double *population_row(int age) { return &population[static_cast<size_t>(age) * nyears]; }
};

// Sum over the ages lo..hi of one year's column of an age-by-year record of
// RunRecords (cum_infected or population), adding the ages in order.
double band_sum(const std::vector<double> &record, int lo, int hi, int year);
