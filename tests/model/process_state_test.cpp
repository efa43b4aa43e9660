// reset_process_state: every process-wide variable back to its value at the
// start of a process, so that no test sees what another one left.
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "common/calendar.hpp"
#include "common/global.hpp"

namespace {

// Sets the globals to values they do not start with, resets them once, then compares each with its
// start value. A variable the test does not name can be missed by the reset unnoticed, so a new
// global belongs in both halves.
TEST(ProcessState, ResetGivesEveryVariableItsStartValue) {
  double *const doubles[] = {
      &GAMMA, &BETASTART, &ALPHASTART, &OVERDISPSTART, &UNDERREPSTART, &SD_BETA, &SD_ALPHA,
      &SD_OVERDISP, &SD_UNDERREP, &BETA, &ALPHA, &OVERDISP, &UNDERREP, &BETACURRENT, &ALPHACURRENT,
      &OVERDISPCURRENT, &UNDERREPCURRENT, &BETACANDIDATE, &ALPHACANDIDATE, &OVERDISPCANDIDATE,
      &UNDERREPCANDIDATE, &POPULATIONSIZE, &SCALINGPOP, &WANINGMATPROTECTION,
      // The first and the last value of every table.
      &PROPOSAL_COVARIANCE[0][0], &PROPOSAL_COVARIANCE[NPARAMS - 1][NPARAMS - 1], &MORTALITY[0][0],
      &MORTALITY[NAGES - 1][NYEARS - 1], &CRUDEBIRTHRATE[0], &CRUDEBIRTHRATE[NYEARS - 1],
      &C_MATRIX_SCHOOL[0][0], &C_MATRIX_SCHOOL[NAGES - 1][NAGES - 1], &C_MATRIX_OTHER[0][0],
      &C_MATRIX_OTHER[NAGES - 1][NAGES - 1], &C_MATRIX[0][0][0],
      &C_MATRIX[NYEARS - 1][NAGES - 1][NAGES - 1], &C_MATRIX_T[0][0][0],
      &C_MATRIX_T[NYEARS - 1][NAGES - 1][NAGES_PADDED - 1]};
  // As with the doubles, a table is probed at its two corners: a clear that stops short leaves the
  // last one set.
  int *const ints[] = {&ISEED,
                       &IEXP,
                       &FIT_INC,
                       &NEG_BIN,
                       &RESUME,
                       &NSIM,
                       &EXACT_METROPOLIS,
                       &ADAPT_ITERATIONS,
                       &IDCURRENT,
                       &ID_YEAR,
                       &DATA_INC[0][0][0],
                       &DATA_INC[NYEARS_FIT - 1][NAGES_FIT - 1][1],
                       &AGE_DATA_INC[0][0][0],
                       &AGE_DATA_INC[NYEARS_FIT - 1][NAGES_FIT - 1][1],
                       &NBANDS_DATA_INC[0],
                       &NBANDS_DATA_INC[MAX_YEARS - 1]};
  // One running counter numbers both lists, so no entry is 0 before the reset: the 38 doubles get
  // 1 to 38, the 16 ints 39 to 54.
  double value = 1.0;
  for (double *d : doubles) *d = value++;
  for (int *i : ints) *i = static_cast<int>(value++);
  EXP_STRING = "dir/";
  PROPOSAL_FILE = "tuned";
  RUN_FILES = RunFiles::NONE;
  DISTRIBUTION_LIKELIHOOD = DistributionLikelihood::MULTINOMIAL;
  CALENDAR.first_year = 1860;
  CALENDAR.data_tag = "XX";
  LKHCURRENT = LKHCANDIDATE = 0.5L;
  // A stack array gives both pointers a non-null value; they must be null again before it goes out
  // of scope.
  double totp[NAGES];
  TOTP = totp;
  PARAMETERS = totp;
  R_GLOBAL = gsl_rng_alloc(gsl_rng_mt19937);

  reset_process_state();
  // A failure prints the position in the list, counted from 0: double 24 is
  // PROPOSAL_COVARIANCE[0][0], int 10 is DATA_INC[0][0][0].
  for (size_t k = 0; k < std::size(doubles); ++k) EXPECT_EQ(*doubles[k], 0.0) << "double " << k;
  for (size_t k = 0; k < std::size(ints); ++k) EXPECT_EQ(*ints[k], 0) << "int " << k;
  EXPECT_EQ(EXP_STRING, "");
  EXPECT_EQ(PROPOSAL_FILE, "");
  EXPECT_EQ(RUN_FILES, RunFiles::ALL);
  EXPECT_EQ(DISTRIBUTION_LIKELIHOOD, DistributionLikelihood::NONE);
  // Compared with a fresh Calendar, so a changed default needs no edit here unless it equals the
  // value set above.
  EXPECT_EQ(CALENDAR.first_year, Calendar{}.first_year);
  EXPECT_EQ(CALENDAR.data_tag, Calendar{}.data_tag);
  EXPECT_EQ(LKHCURRENT, 0.0L);
  EXPECT_EQ(LKHCANDIDATE, 0.0L);
  EXPECT_EQ(TOTP, nullptr);
  EXPECT_EQ(PARAMETERS, nullptr);
  EXPECT_EQ(R_GLOBAL, nullptr);
}

}  // namespace
