// A small, self-contained start directory for whole-program runs: constant
// demography, uniform contacts and made-up case counts, written by the test
// itself so that the expected results depend on nothing else in the project.
#pragma once

#include <string>

struct StartDirOptions {
  int nsim = 3;
  double beta_start = 0.85;
  double birth_rate = 0.03;  // births per person per year, every year
};

// Parameter-file lines for tests that compare a chain with another chain of
// the same start directory, not with a stored run: a burn-in of 20 years
// (which ends with fewer persons, hence the smaller first population) makes
// every run about half as long.
inline constexpr const char *SHORT_BURNIN = "BURNIN_YEARS\t20\nFIRST_YEAR_POPULATION\t1e7\n";

// Writes <dir>/input_files with every file the program reads; the case files
// are the stored ones drawn from the model at known parameter values.
void write_start_dir(const std::string &dir, const StartDirOptions &options = {});

// Draws fresh case files from the model for the start directory <dir> and
// stores them as the fixture's case files.
void draw_case_files(const std::string &dir);
