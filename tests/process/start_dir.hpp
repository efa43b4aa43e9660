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

// A t proposal file (SAMPLER independence) near the true values of the
// fixture's case files, wide enough that, with a burn-in of 20 years, a chain
// from them takes some candidates and refuses others.
inline constexpr const char *FIXTURE_T_PROPOSAL =
    "df\t5\nparameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)\n"
    "location\t-0.1625\t-5.52\t2.08\t-0.405\nlog(BETA)\t1.8e-4\t0\t0\t0\n"
    "log(ALPHA)\t0\t0.075\t0\t0\nlog(OVERDISP)\t0\t0\t0.0048\t0\n"
    "logit(UNDERREP)\t0\t0\t0\t0.0021\n";

// A t-mixture file (SAMPLER independence): FIXTURE_T_PROPOSAL and a second,
// narrower t of other degrees of freedom a little off it, weighted 3 : 2, so
// that candidates come from both.
inline constexpr const char *FIXTURE_T_MIXTURE =
    "components\t2\nweight\t3\n"
    "df\t5\nparameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)\n"
    "location\t-0.1625\t-5.52\t2.08\t-0.405\nlog(BETA)\t1.8e-4\t0\t0\t0\n"
    "log(ALPHA)\t0\t0.075\t0\t0\nlog(OVERDISP)\t0\t0\t0.0048\t0\n"
    "logit(UNDERREP)\t0\t0\t0\t0.0021\n"
    "weight\t2\n"
    "df\t9\nparameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)\n"
    "location\t-0.15\t-5.3\t2.1\t-0.38\nlog(BETA)\t9e-5\t0\t0\t0\n"
    "log(ALPHA)\t0\t0.04\t0\t0\nlog(OVERDISP)\t0\t0\t0.003\t0\n"
    "logit(UNDERREP)\t0\t0\t0\t0.0015\n";
