// compute_predictions: the negative binomial probabilities of the incidence
// fit and the age distribution of cases, read from a run's records for the
// fitted years 1991..2015 (year indices 141..165).
#include <gtest/gtest.h>

#include <vector>

#include "model_globals.hpp"
#include "model/predictions.hpp"

namespace {

class Predictions : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_process_state();
    // Junk outside the fitted years, so that reading a wrong year shows; the
    // fitted years start empty. Every band defaults to the single age b.
    for (int a = 0; a < NAGES; ++a)
      for (int year = 0; year < NYEARS; ++year) {
        const bool fitted = year >= IDYEAR_START_FIT;
        cases(a, year) = fitted ? 0.0 : 3.0;
        population(a, year) = fitted ? 0.0 : 7.0;
      }
    for (int f = 0; f < NYEARS_FIT; ++f)
      for (int b = 0; b < NAGES_FIT; ++b) {
        AGE_DATA_INC[f][b][0] = AGE_DATA_INC[f][b][1] = b;
        DATA_INC[f][b][1] = 4096;
      }
    for (int i = 0; i < static_cast<int>(predictions_.size()); ++i) predictions_.data()[i] = -1.0;
  }
  void TearDown() override { reset_process_state(); }

  double &cases(int age, int year) { return records_.cum_infected[age * NYEARS + year]; }
  double &population(int age, int year) { return records_.population[age * NYEARS + year]; }
  void band(int f, int b, int lo, int hi) {
    AGE_DATA_INC[f][b][0] = lo;
    AGE_DATA_INC[f][b][1] = hi;
  }
  void predict() { compute_predictions(records_, predictions_.rows()); }

  RunRecords records_;
  ::Predictions predictions_;
  double *const *rows_ = predictions_.rows();
};

// The value type: rows of the fitted years and bands, each copy with its own
// values and its own table of rows.
TEST(PredictionsValue, CopiesOwnTheirValuesAndRows) {
  ::Predictions a;
  ASSERT_EQ(a.years(), NYEARS_FIT);
  ASSERT_EQ(a.size(), static_cast<size_t>(NYEARS_FIT) * NAGES_FIT);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a.data()[i], 0.0) << i;
  a.rows()[3][5] = 2.5;
  EXPECT_EQ(a.data()[3 * NAGES_FIT + 5], 2.5);
  EXPECT_EQ(a.row(3), a.rows()[3]);

  ::Predictions b(a);
  b.rows()[3][5] = 7.0;
  EXPECT_EQ(a.row(3)[5], 2.5);
  EXPECT_EQ(b.data()[3 * NAGES_FIT + 5], 7.0);

  ::Predictions c;
  c = b;
  c.rows()[24][11] = 1.0;
  EXPECT_EQ(b.row(24)[11], 0.0);
  EXPECT_EQ(c.data()[c.size() - 1], 1.0);
  EXPECT_EQ(c.row(3)[5], 7.0);
}

// With UNDERREP 1/4 and OVERDISP 32, a band with c cases among n people and a
// reference population R has mean R c / (4 n) and p = 32 / (32 + mean).
TEST_F(Predictions, IncidenceNegativeBinomial) {
  FIT_INC = 1;
  NEG_BIN = 1;
  UNDERREP = 0.25;
  OVERDISP = 32.0;
  const int first = IDYEAR_START_FIT, last = IDYEAR_END_FIT;

  // 1991: a single age; four ages; people-less ages with (impossible) cases;
  // people without cases; the rest on empty ages 40..47.
  band(0, 0, 7, 7);
  cases(7, first) = 32, population(7, first) = 1024;  // mean 32: p = 1/2
  band(0, 1, 10, 13);
  for (int a = 10; a <= 13; ++a) cases(a, first) = 8, population(a, first) = 256;
  DATA_INC[0][1][1] = 12288;  // mean 96: p = 1/4
  band(0, 2, 20, 29);
  cases(25, first) = 5;  // no population: no expected cases, p = 1
  band(0, 3, 30, 30);
  population(30, first) = 100;  // no cases: p = 1
  for (int b = 4; b < NAGES_FIT; ++b) band(0, b, 36 + b, 36 + b);
  for (int a : {6, 8, 9, 14}) cases(a, first) = 1e6, population(a, first) = 1;    // neighbours
  for (int a : {7, 10}) cases(a, first + 1) = 1e6, population(a, first + 1) = 1;  // next year

  // 2015: the youngest and the oldest age.
  band(24, 0, 0, 0);
  cases(0, last) = 96, population(0, last) = 1024;  // mean 96: p = 1/4
  band(24, 11, 89, 89);
  cases(89, last) = 32, population(89, last) = 1024;  // mean 32: p = 1/2
  for (int a : {0, 89}) cases(a, last - 1) = 1e6, population(a, last - 1) = 1;

  predict();
  const double first_row[NAGES_FIT] = {0.5, 0.25, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int b = 0; b < NAGES_FIT; ++b) EXPECT_EQ(rows_[0][b], first_row[b]) << "1991 band " << b;
  const double last_row[NAGES_FIT] = {0.25, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5};
  for (int b = 0; b < NAGES_FIT; ++b) EXPECT_EQ(rows_[24][b], last_row[b]) << "2015 band " << b;
  // 1992 reads its own year: the junk put there for 1991's neighbours.
  EXPECT_NE(rows_[1][7], 1.0);
  EXPECT_EQ(rows_[1][0], 1.0);
}

// The reference population scales the expected count, the reporting fraction
// scales the mean.
TEST_F(Predictions, IncidenceScalesWithReferenceAndReporting) {
  FIT_INC = 1;
  NEG_BIN = 1;
  OVERDISP = 2.0;
  const int year = IDYEAR_START_FIT + 12;
  cases(3, year) = 1, population(3, year) = 8;
  struct Case {
    int reference;
    double underrep, p;
  };
  // mean = reference * underrep / 8; p = 2 / (2 + mean)
  const Case table[] = {
      {16, 1.0, 0.5}, {48, 1.0, 0.25}, {48, 0.5, 0.4}, {16, 0.0, 1.0}, {0, 1.0, 1.0}};
  for (const Case &c : table) {
    DATA_INC[12][3][1] = c.reference;
    UNDERREP = c.underrep;
    predict();
    EXPECT_DOUBLE_EQ(rows_[12][3], c.p)
        << "reference " << c.reference << " underrep " << c.underrep;
  }
}

TEST_F(Predictions, NoInfectionsGiveProbabilityOne) {
  FIT_INC = 1;
  NEG_BIN = 1;
  UNDERREP = 0.7;
  OVERDISP = 3.0;
  for (int a = 0; a < NAGES; ++a)
    for (int year = IDYEAR_START_FIT; year <= IDYEAR_END_FIT; ++year) population(a, year) = 5000;
  predict();
  for (int f = 0; f < NYEARS_FIT; ++f)
    for (int b = 0; b < NAGES_FIT; ++b) EXPECT_EQ(rows_[f][b], 1.0) << f << " " << b;
}

// The incidence fit without the negative binomial never computes expected
// counts: every prediction is 0.
TEST_F(Predictions, IncidenceWithoutNegativeBinomialIsZero) {
  FIT_INC = 1;
  NEG_BIN = 0;
  UNDERREP = 0.5;
  OVERDISP = 3.0;
  cases(2, IDYEAR_START_FIT) = 10, population(2, IDYEAR_START_FIT) = 100;
  predict();
  for (int f = 0; f < NYEARS_FIT; ++f)
    for (int b = 0; b < NAGES_FIT; ++b) EXPECT_EQ(rows_[f][b], 0.0) << f << " " << b;
}

TEST_F(Predictions, AgeDistributionOfCases) {
  FIT_INC = 0;
  const int f = 3, year = IDYEAR_START_FIT + f;
  band(f, 0, 0, 4);
  cases(0, year) = 0.5, cases(4, year) = 0.5;  // 1 in all
  band(f, 1, 5, 5);
  cases(5, year) = 3;
  band(f, 2, 60, 89);
  cases(60, year) = 1, cases(75, year) = 2, cases(89, year) = 1;
  for (int b = 3; b < NAGES_FIT; ++b) band(f, b, 40, 40);     // nothing
  cases(41, year) = 1e6;                                      // outside every band of the year
  for (int a = 0; a < NAGES; ++a) population(a, year) = 1e9;  // not used
  predict();
  const double expected[NAGES_FIT] = {0.125, 0.375, 0.5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  double total = 0.0;
  for (int b = 0; b < NAGES_FIT; ++b) {
    EXPECT_EQ(rows_[f][b], expected[b]) << "band " << b;
    total += rows_[f][b];
  }
  EXPECT_EQ(total, 1.0);
  // Years without cases have no distribution: all zeros rather than 0 / 0.
  for (int g = 0; g < NYEARS_FIT; ++g) {
    if (g == f) continue;
    for (int b = 0; b < NAGES_FIT; ++b) EXPECT_EQ(rows_[g][b], 0.0) << g << " " << b;
  }
}

TEST_F(Predictions, AgeDistributionOfRandomCasesSumsToOne) {
  FIT_INC = 0;
  TestRandom random(17);
  for (int a = 0; a < NAGES; ++a)
    for (int year = IDYEAR_START_FIT; year <= IDYEAR_END_FIT; ++year)
      cases(a, year) = random.uniform(0.0, 1e4);
  // Contiguous bands covering 0..89 with random cuts.
  for (int f = 0; f < NYEARS_FIT; ++f) {
    int lo = 0;
    for (int b = 0; b < NAGES_FIT; ++b) {
      const int hi = b == NAGES_FIT - 1 ? NAGES - 1 : lo + random.below(7);
      band(f, b, lo, hi);
      lo = hi + 1;
    }
  }
  predict();
  for (int f = 0; f < NYEARS_FIT; ++f) {
    double total = 0.0;
    for (int b = 0; b < NAGES_FIT; ++b) {
      EXPECT_GT(rows_[f][b], 0.0);
      total += rows_[f][b];
    }
    EXPECT_NEAR(total, 1.0, 1e-14) << "year " << f;
  }
}

}  // namespace
