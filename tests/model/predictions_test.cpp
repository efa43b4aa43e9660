// compute_predictions: the negative binomial probabilities of the incidence
// fit and the age distribution of cases, read from a run's records for the
// fitted years of the calendar (1991..2015, year indices 141..165, by default).
#include "model/predictions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "model_fixture.hpp"

namespace {

class Predictions : public ::testing::Test {
 protected:
  void SetUp() override {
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
        inputs_->cases.ages[f][b][0] = inputs_->cases.ages[f][b][1] = b;
        reference(f, b) = 4096;
      }
    for (int i = 0; i < static_cast<int>(predictions_.size()); ++i) predictions_.data()[i] = -1.0;
  }
  double &cases(int age, int year) { return records_.cum_infected[age * NYEARS + year]; }
  double &population(int age, int year) { return records_.population[age * NYEARS + year]; }
  int &reference(int f, int b) { return inputs_->cases.counts[f][b][1]; }
  void band(int f, int b, int lo, int hi) {
    inputs_->cases.ages[f][b][0] = lo;
    inputs_->cases.ages[f][b][1] = hi;
  }
  // The fit and the form of the predictions.
  void observe(int fit_inc, int neg_bin = 1) { inputs_->observation = {fit_inc, neg_bin}; }
  void predict() {
    compute_predictions(records_, inputs_->calendar, inputs_->cases, inputs_->observation, point_,
                        predictions_);
  }

  std::unique_ptr<ModelInputs> inputs_ = std::make_unique<ModelInputs>();
  ChainPoint point_{0.8, 0.004, 0.0, 0.0};  // OVERDISP and UNDERREP set by each test
  double &overdisp_ = point_[P_OVERDISP];
  double &underrep_ = point_[P_UNDERREP];
  RunRecords records_{NYEARS};
  ::Predictions predictions_{NYEARS_FIT};
  double *const *rows_ = predictions_.rows();
};

// The value type: rows of the fitted years and bands, each copy with its own
// values and its own table of rows.
TEST(PredictionsValue, CopiesOwnTheirValuesAndRows) {
  EXPECT_EQ(::Predictions().years(), 0);
  const ::Predictions three(3);
  EXPECT_EQ(three.years(), 3);
  EXPECT_EQ(three.size(), 3u * NAGES_FIT);
  EXPECT_EQ(three.row(2), three.data() + 2 * NAGES_FIT);

  ::Predictions a(NYEARS_FIT);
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

  ::Predictions c(2);
  c = b;
  ASSERT_EQ(c.years(), NYEARS_FIT);
  c.rows()[24][11] = 1.0;
  EXPECT_EQ(b.row(24)[11], 0.0);
  EXPECT_EQ(c.data()[c.size() - 1], 1.0);
  EXPECT_EQ(c.row(3)[5], 7.0);
}

// With UNDERREP 1/4 and OVERDISP 32, a band with c cases among n people and a
// reference population R has mean R c / (4 n) and p = 32 / (32 + mean).
TEST_F(Predictions, IncidenceNegativeBinomial) {
  observe(1);
  underrep_ = 0.25;
  overdisp_ = 32.0;
  const int first = IDYEAR_START_FIT, last = IDYEAR_END_FIT;

  // 1991: a single age; four ages; people-less ages with (impossible) cases;
  // people without cases; the rest on empty ages 40..47.
  band(0, 0, 7, 7);
  cases(7, first) = 32, population(7, first) = 1024;  // mean 32: p = 1/2
  band(0, 1, 10, 13);
  for (int a = 10; a <= 13; ++a) cases(a, first) = 8, population(a, first) = 256;
  reference(0, 1) = 12288;  // mean 96: p = 1/4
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
  // The means beside them, which the log likelihood reads.
  const double *const *means = predictions_.mean_rows();
  const double first_means[NAGES_FIT] = {32, 96, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int b = 0; b < NAGES_FIT; ++b) EXPECT_EQ(means[0][b], first_means[b]) << "1991 band " << b;
  EXPECT_EQ(means[24][0], 96.0);
  EXPECT_EQ(means[24][11], 32.0);
  // 1992 reads its own year: the junk put there for 1991's neighbours.
  EXPECT_NE(rows_[1][7], 1.0);
  EXPECT_EQ(rows_[1][0], 1.0);
}

// The reference population scales the expected count, the reporting fraction
// scales the mean.
TEST_F(Predictions, IncidenceScalesWithReferenceAndReporting) {
  observe(1);
  overdisp_ = 2.0;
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
    reference(12, 3) = c.reference;
    underrep_ = c.underrep;
    predict();
    EXPECT_DOUBLE_EQ(rows_[12][3], c.p)
        << "reference " << c.reference << " underrep " << c.underrep;
  }
}

TEST_F(Predictions, NoInfectionsGiveProbabilityOne) {
  observe(1);
  underrep_ = 0.7;
  overdisp_ = 3.0;
  for (int a = 0; a < NAGES; ++a)
    for (int year = IDYEAR_START_FIT; year <= IDYEAR_END_FIT; ++year) population(a, year) = 5000;
  predict();
  for (int f = 0; f < NYEARS_FIT; ++f)
    for (int b = 0; b < NAGES_FIT; ++b) EXPECT_EQ(rows_[f][b], 1.0) << f << " " << b;
}

// The incidence fit without the negative binomial never computes expected
// counts: every prediction is 0.
TEST_F(Predictions, IncidenceWithoutNegativeBinomialIsZero) {
  observe(1, 0);
  underrep_ = 0.5;
  overdisp_ = 3.0;
  cases(2, IDYEAR_START_FIT) = 10, population(2, IDYEAR_START_FIT) = 100;
  predict();
  for (int f = 0; f < NYEARS_FIT; ++f)
    for (int b = 0; b < NAGES_FIT; ++b) EXPECT_EQ(rows_[f][b], 0.0) << f << " " << b;
}

TEST_F(Predictions, AgeDistributionOfCases) {
  observe(0);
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
  observe(0);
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

// Another calendar: row f is the f-th fitted year of that calendar, and the
// rows past its fitted years are not written.
TEST_F(Predictions, FittedYearsOfTheCalendar) {
  observe(0);
  inputs_->calendar.fit_first_year = 2000;  // year index 150
  inputs_->calendar.fit_last_year = 2002;
  for (int f = 0; f < 3; ++f) cases(0, 150 + f) = 1, cases(1, 150 + f) = f + 1;
  for (int year : {149, 153}) cases(2, year) = 1e6;
  predict();
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(rows_[f][0], 1.0 / (f + 2)) << "row " << f;
    EXPECT_EQ(rows_[f][1], (f + 1.0) / (f + 2)) << "row " << f;
    EXPECT_EQ(rows_[f][2], 0.0) << "row " << f;
  }
  for (int f = 3; f < NYEARS_FIT; ++f)
    for (int b = 0; b < NAGES_FIT; ++b) EXPECT_EQ(rows_[f][b], -1.0) << f << " " << b;
}

}  // namespace
