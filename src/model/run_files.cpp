#include "model/run_files.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "common/print.hpp"
#include "model/run_records.hpp"

namespace {

// The per-iteration records of the last run, waiting for the chain's decision.
struct HeldFiles {
  bool held = false;
  int isim = 0;
  std::vector<double> seropos_2003;
  std::vector<double> cum_infected;
};
HeldFiles held;

std::string output_path(const char *name, int isim) {
  return prefixed_path(std::string("output_files/") + name + std::to_string(isim));
}

void write_matrix(const std::string &name, const std::vector<double> &record) {
  const int nyears = static_cast<int>(record.size() / NAGES);
  const double *rows[NAGES];
  for (int a = 0; a < NAGES; ++a) rows[a] = &record[static_cast<size_t>(a) * nyears];
  std::fprintf(stderr, "%s\n", name.c_str());
  save_matrix_of_double(name.c_str(), rows, NAGES, nyears);
}

void write_vector(const std::string &name, const std::vector<double> &record) {
  std::fprintf(stderr, "%s\n", name.c_str());
  save_vector_of_double(name.c_str(), record.data(), NAGES);
}

// The names that hold a year follow the calendar: seropos<serology year>_N
// and popByAge_<first year> (seropos2003_N and popByAge_1850 by default).
std::string seropos_prefix() { return "seropos" + std::to_string(CALENDAR.serology_year) + "_"; }

void write_iteration_files(int isim, const std::vector<double> &seropos_2003,
                           const std::vector<double> &cum_infected) {
  write_vector(output_path(seropos_prefix().c_str(), isim), seropos_2003);
  write_matrix(output_path("CumInfByAge_", isim), cum_infected);
}

}  // namespace

void write_run_files(int isim, const RunRecords &records) {
  write_vector(prefixed_path("output_files/popByAge_" + std::to_string(CALENDAR.first_year)),
               records.pop_1850);
  if (RUN_FILES == RunFiles::ALL || (RUN_FILES == RunFiles::ACCEPTED && isim == 0)) {
    write_iteration_files(isim, records.seropos_2003, records.cum_infected);
  } else if (RUN_FILES == RunFiles::ACCEPTED) {
    held.held = true;
    held.isim = isim;
    held.seropos_2003 = records.seropos_2003;
    held.cum_infected = records.cum_infected;
  }
  if (isim == 0) write_matrix(output_path("populationByAge_", isim), records.population);
}

void settle_run_files(int isim, bool accepted) {
  if (!held.held || held.isim != isim) return;
  held.held = false;
  if (accepted) write_iteration_files(isim, held.seropos_2003, held.cum_infected);
}
