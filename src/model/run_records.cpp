/*
 * Allocates a run's records, zeroed, and sums bands of ages out of their flat age-by-year layout.
 */
#include "model/run_records.hpp"

// The sizes use the member nyears, which is declared ahead of the vectors and so is set before
// them.
RunRecords::RunRecords(int years)
    : nyears(years),
      cum_infected(static_cast<size_t>(NAGES) * nyears, 0.0),
      population(static_cast<size_t>(NAGES) * nyears, 0.0),
      seropos_2003(NAGES, 0.0),
      pop_1850(NAGES, 0.0),
      totp(NAGES, 0.0) {}

double band_sum(const std::vector<double> &record, int lo, int hi, int year) {
  const size_t nyears = record.size() / NAGES;
  double sum = 0.0;
  // With 100 years per row, age 2 in year 5 is element 205. Both end ages count, and lo > hi gives
  // 0.
  for (int a = lo; a <= hi; ++a) sum += record[static_cast<size_t>(a) * nyears + year];
  return sum;
}
