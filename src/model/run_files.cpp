/*
 * Writes a run's records to files under output_files, naming each on stderr first. Which
 * per-iteration files appear depends on the keep setting: they are written at once, skipped, or
 * copied and held until the chain has decided. Under the accepted setting, write() for a run must
 * therefore come before settle() with the same number. Only one run is held at a time, so the next
 * held run replaces an undecided one.
 */
#include "model/run_files.hpp"

#include <cstdio>
#include <utility>

#include "common/print.hpp"
#include "model/run_records.hpp"

namespace {

// The record stores its ages end to end, so the row length follows from its size and each row
// pointer is a step of nyears into it.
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

}  // namespace

RunFileWriter::RunFileWriter(std::string directory, RunFiles keep, const Calendar &calendar)
    : directory_(std::move(directory)), keep_(keep), calendar_(calendar) {}

std::string RunFileWriter::output_path(const char *name, int isim) const {
  return prefixed_path(directory_, std::string("output_files/") + name + std::to_string(isim));
}

// The names that hold a year follow the calendar: seropos<serology year>_N
// and popByAge_<first year> (seropos2003_N and popByAge_1850 by default).
void RunFileWriter::write_iteration_files(int isim, const std::vector<double> &seropos,
                                          const std::vector<double> &cum_infected) const {
  const std::string seropos_prefix = "seropos" + std::to_string(calendar_.serology_year) + "_";
  write_vector(output_path(seropos_prefix.c_str(), isim), seropos);
  write_matrix(output_path("CumInfByAge_", isim), cum_infected);
}

void RunFileWriter::write(int isim, const RunRecords &records) {
  // The name carries no run number, so every run writes to the same path.
  write_vector(
      prefixed_path(directory_, "output_files/popByAge_" + std::to_string(calendar_.first_year)),
      records.pop_1850);
  // Run 0 does not wait for a decision, so a later settle() for it finds nothing held.
  if (keep_ == RunFiles::ALL || (keep_ == RunFiles::ACCEPTED && isim == 0)) {
    write_iteration_files(isim, records.seropos_2003, records.cum_infected);
  } else if (keep_ == RunFiles::ACCEPTED) {
    held_ = true;
    held_isim_ = isim;
    // These are copies, because the caller may reuse its records for another run before the
    // decision comes.
    held_seropos_ = records.seropos_2003;
    held_cum_infected_ = records.cum_infected;
  }
  if (isim == 0) write_matrix(output_path("populationByAge_", isim), records.population);
}

void RunFileWriter::settle(int isim, bool accepted) {
  // A decision on a different run leaves the held files waiting.
  if (!held_ || held_isim_ != isim) return;
  // Cleared for either decision, so settling the same run twice writes its files once.
  held_ = false;
  if (accepted) write_iteration_files(isim, held_seropos_, held_cum_infected_);
}
