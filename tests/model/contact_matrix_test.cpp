// update_c_matrix: the trend of the school contacts among ages 0..3, its
// clamp at zero, the untouched other ages, the copied last years and the
// transposed, padded layout the right-hand side reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "model/compute_c_matrix.hpp"
#include "model_fixture.hpp"

namespace {

class ContactMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    // Distinct small integers, so that every sum below is exact and a
    // swapped index shows.
    for (int i = 0; i < NAGES; ++i)
      for (int j = 0; j < NAGES; ++j) {
        school(i, j) = 2.0 * (i * NAGES + j) + 2.0;
        other(i, j) = 1000000.0 + i * NAGES + j;
      }
  }

  double &school(int i, int j) { return inputs_->demography.contacts_school[i][j]; }
  double &other(int i, int j) { return inputs_->demography.contacts_other[i][j]; }
  // The contact of exposed age i with age j in year index `year`.
  double c(int year, int i, int j) const { return table_.at(year, i, j); }

  // Runs update_c_matrix for `alpha`; it prints nothing.
  void update(double alpha) {
    ::testing::internal::CaptureStderr();
    update_c_matrix(inputs_->demography, inputs_->calendar, alpha, table_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }

  std::unique_ptr<ModelInputs> inputs_ = std::make_unique<ModelInputs>();
  ContactTable table_{NYEARS};
};

// The line a run prints when it sets up its contacts: ALPHA alone.
TEST(ContactTrend, EchoPrintsAlpha) {
  for (const auto &[alpha, line] : {std::pair{0.25, "0.250000\n"}, std::pair{0.0, "0.000000\n"},
                                    std::pair{-0.0125, "-0.012500\n"}}) {
    ::testing::internal::CaptureStderr();
    echo_contact_trend(alpha);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
  }
}

// With ALPHA = 1/4 the trend factor 1 + (year - 162) / 4 is 1 at 2012, 1/2 two
// years before, 0 four years before and negative earlier.
TEST_F(ContactMatrix, SchoolTrendAmongYoungestAges) {
  update(0.25);
  struct Case {
    int year;
    double factor;  // of the school contacts, after the clamp
  };
  const Case cases[] = {{162, 1.0}, {160, 0.5}, {161, 0.75}, {158, 0.0}, {157, 0.0}, {0, 0.0}};
  for (const Case &k : cases)
    for (int i = 0; i <= 3; ++i)
      for (int j = 0; j <= 3; ++j)
        EXPECT_EQ(c(k.year, i, j), other(i, j) + k.factor * school(i, j))
            << "year " << k.year << " i " << i << " j " << j;
}

// Outside the block of ages 0..3 x 0..3 every year has other + school, however
// negative the trend factor.
TEST_F(ContactMatrix, OtherAgesIgnoreTheTrend) {
  update(10.0);
  const int pairs[][2] = {{3, 4}, {4, 3}, {4, 4}, {0, 89}, {89, 0}, {89, 89}, {45, 2}};
  for (int year : {0, 100, 161, 162})
    for (const auto &p : pairs)
      EXPECT_EQ(c(year, p[0], p[1]), other(p[0], p[1]) + school(p[0], p[1]))
          << "year " << year << " i " << p[0] << " j " << p[1];
  // ... while the block itself is clamped to the other contacts.
  EXPECT_EQ(c(0, 3, 3), other(3, 3));
  EXPECT_EQ(c(161, 0, 0), other(0, 0));
}

// The trend factor is what is clamped, through its product with the school
// contacts: a negative school entry in the block is dropped even at 2012,
// whereas outside the block it is added.
TEST_F(ContactMatrix, NegativeSchoolContactsDroppedOnlyInTheBlock) {
  school(1, 2) = -5.0;
  school(5, 6) = -5.0;
  update(0.0);
  EXPECT_EQ(c(162, 1, 2), other(1, 2));
  EXPECT_EQ(c(162, 5, 6), other(5, 6) - 5.0);
}

// A negative ALPHA lets the factor grow into the past instead.
TEST_F(ContactMatrix, NegativeAlphaRaisesEarlierYears) {
  update(-0.5);
  EXPECT_EQ(c(160, 2, 1), other(2, 1) + 2.0 * school(2, 1));
  EXPECT_EQ(c(162, 2, 1), other(2, 1) + school(2, 1));
}

// 2013..2015 repeat 2012 rather than continuing the trend (which would give
// 1 + ALPHA, 1 + 2 ALPHA, 1 + 3 ALPHA).
TEST_F(ContactMatrix, LastThreeYearsRepeatTheAnchorYear) {
  update(0.25);
  for (int year = 163; year <= 165; ++year)
    for (int i = 0; i < NAGES; ++i)
      for (int j = 0; j < NAGES; ++j)
        ASSERT_EQ(c(year, i, j), c(162, i, j)) << "year " << year << " i " << i << " j " << j;
  EXPECT_EQ(c(165, 0, 0), other(0, 0) + school(0, 0));
}

// The calendar's contact year anchors the trend, and the years after it
// repeat it, wherever it is.
TEST_F(ContactMatrix, AnchorIsTheCalendarsContactYear) {
  inputs_->calendar.contact_year = 1950;  // year index 100
  update(0.25);
  EXPECT_EQ(c(100, 1, 1), other(1, 1) + school(1, 1));
  EXPECT_EQ(c(98, 1, 1), other(1, 1) + 0.5 * school(1, 1));
  EXPECT_EQ(c(96, 1, 1), other(1, 1));
  for (int year : {101, 140, 165}) EXPECT_EQ(c(year, 2, 3), c(100, 2, 3)) << "year " << year;
  EXPECT_EQ(c(165, 2, 3), other(2, 3) + school(2, 3));
}

// The rows of a year, as the right-hand side reads them, are indexed by the
// contact age and run over the exposed ages, padded with zeros; the layout
// is checked against the contacts computed here, not through at().
TEST_F(ContactMatrix, TransposedRowsOfEveryYearWithZeroPadding) {
  TestRandom random(7);
  for (int i = 0; i < NAGES; ++i)
    for (int j = 0; j < NAGES; ++j) {
      school(i, j) = random.uniform(-1.0, 3.0);
      other(i, j) = random.uniform(0.0, 5.0);
    }
  const double alpha = 0.013;
  update(alpha);
  for (int year = 0; year < NYEARS; ++year) {
    const double(*rows)[NAGES_PADDED] = table_.year(year);
    const double factor = 1.0 + static_cast<double>((year < 162 ? year : 162) - 162) * alpha;
    for (int j = 0; j < NAGES; ++j) {
      for (int i = 0; i < NAGES; ++i) {
        const double s = i <= 3 && j <= 3 ? factor * school(i, j) : school(i, j);
        const double expected = i <= 3 && j <= 3 && s < 0.0 ? other(i, j) : other(i, j) + s;
        ASSERT_EQ(rows[j][i], expected) << "year " << year << " i " << i << " j " << j;
        ASSERT_EQ(c(year, i, j), expected) << "year " << year << " i " << i << " j " << j;
      }
      for (int pad = NAGES; pad < NAGES_PADDED; ++pad) ASSERT_EQ(rows[j][pad], 0.0);
    }
  }
}

// A second call with another ALPHA replaces every year (nothing accumulates).
TEST_F(ContactMatrix, RecomputedFromScratch) {
  update(0.25);
  update(0.0);
  for (int year : {0, 158, 162, 165}) {
    EXPECT_EQ(c(year, 1, 1), other(1, 1) + school(1, 1));
    EXPECT_EQ(table_.year(year)[1][1], other(1, 1) + school(1, 1));
  }
}

// A copy of a table has its own values: a run's contacts are its own.
TEST_F(ContactMatrix, CopyHasItsOwnBlock) {
  update(0.25);
  ContactTable copy(table_);
  ContactTable assigned;
  assigned = table_;
  update(0.0);
  for (const ContactTable *t : {&copy, &assigned}) {
    ASSERT_EQ(t->nyears(), NYEARS);
    EXPECT_EQ(t->at(160, 2, 1), other(2, 1) + 0.5 * school(2, 1));
    EXPECT_EQ(t->at(40, 50, 60), other(50, 60) + school(50, 60));
  }
  copy.at(160, 2, 1) = -1.0;
  EXPECT_EQ(assigned.at(160, 2, 1), other(2, 1) + 0.5 * school(2, 1));
  EXPECT_EQ(c(160, 2, 1), other(2, 1) + school(2, 1));
}

}  // namespace
