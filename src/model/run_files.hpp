// The result files of a model run, and which of them a chain keeps
// (RUN_FILES): popByAge_1850 after every run, populationByAge_0 after the
// first, and the per-iteration CumInfByAge_N and seropos2003_N of every run,
// of the runs whose candidate the chain accepts (and of iteration 0), or of none.
// Names that hold a year take it from the calendar (seropos<SEROLOGY_YEAR>_N,
// popByAge_<FIRST_YEAR>).
#pragma once

#include <string>
#include <vector>

#include "common/calendar.hpp"
#include "common/global.hpp"

struct RunRecords;

class RunFileWriter {
 public:
  // Files under <directory>output_files of runs of `calendar`, kept as
  // `keep` says.
  RunFileWriter(std::string directory, RunFiles keep, const Calendar &calendar);

  // Writes the files of run `isim` that are kept whatever the chain decides;
  // under RUN_FILES accepted, holds the per-iteration files of a run after
  // the first until settle() knows the decision.
  void write(int isim, const RunRecords &records);

  // The decision on the candidate of run `isim`: writes the held files when
  // it was accepted, drops them otherwise. Does nothing unless files are held.
  void settle(int isim, bool accepted);

  const std::string &directory() const { return directory_; }
  const Calendar &calendar() const { return calendar_; }

 private:
  std::string output_path(const char *name, int isim) const;
  void write_iteration_files(int isim, const std::vector<double> &seropos,
                             const std::vector<double> &cum_infected) const;

  std::string directory_;
  RunFiles keep_;
  Calendar calendar_;
  // The per-iteration records of the last run, waiting for the chain's decision.
  bool held_ = false;
  int held_isim_ = 0;
  std::vector<double> held_seropos_;
  std::vector<double> held_cum_infected_;
};
