// update_c_matrix: the trend of the school contacts among ages 0..3, its
// clamp at zero, the untouched other ages, the copied last years and the
// transposed copy the right-hand side reads.
#include <gtest/gtest.h>

#include <string>

#include "model/compute_c_matrix.hpp"
#include "model_globals.hpp"

namespace {

class ContactMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_process_state();
    // Distinct small integers, so that every sum below is exact and a
    // swapped index shows.
    for (int i = 0; i < NAGES; ++i)
      for (int j = 0; j < NAGES; ++j) {
        C_MATRIX_SCHOOL[i][j] = 2.0 * (i * NAGES + j) + 2.0;
        C_MATRIX_OTHER[i][j] = 1000000.0 + i * NAGES + j;
      }
  }
  void TearDown() override { reset_process_state(); }

  // Runs update_c_matrix and returns what it printed on standard error.
  static std::string update() {
    ::testing::internal::CaptureStderr();
    update_c_matrix();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(ContactMatrix, PrintsAlpha) {
  ALPHA = 0.25;
  EXPECT_EQ(update(), "0.250000\n");
  ALPHA = 0.0;
  EXPECT_EQ(update(), "0.000000\n");
}

// With ALPHA = 1/4 the trend factor 1 + (year - 162) / 4 is 1 at 2012, 1/2 two
// years before, 0 four years before and negative earlier.
TEST_F(ContactMatrix, SchoolTrendAmongYoungestAges) {
  ALPHA = 0.25;
  update();
  struct Case {
    int year;
    double factor;  // of the school contacts, after the clamp
  };
  const Case cases[] = {{162, 1.0}, {160, 0.5}, {161, 0.75}, {158, 0.0}, {157, 0.0}, {0, 0.0}};
  for (const Case &c : cases)
    for (int i = 0; i <= 3; ++i)
      for (int j = 0; j <= 3; ++j)
        EXPECT_EQ(C_MATRIX[c.year][i][j], C_MATRIX_OTHER[i][j] + c.factor * C_MATRIX_SCHOOL[i][j])
            << "year " << c.year << " i " << i << " j " << j;
}

// Outside the block of ages 0..3 x 0..3 every year has other + school, however
// negative the trend factor.
TEST_F(ContactMatrix, OtherAgesIgnoreTheTrend) {
  ALPHA = 10.0;
  update();
  const int pairs[][2] = {{3, 4}, {4, 3}, {4, 4}, {0, 89}, {89, 0}, {89, 89}, {45, 2}};
  for (int year : {0, 100, 161, 162})
    for (const auto &p : pairs)
      EXPECT_EQ(C_MATRIX[year][p[0]][p[1]],
                C_MATRIX_OTHER[p[0]][p[1]] + C_MATRIX_SCHOOL[p[0]][p[1]])
          << "year " << year << " i " << p[0] << " j " << p[1];
  // ... while the block itself is clamped to the other contacts.
  EXPECT_EQ(C_MATRIX[0][3][3], C_MATRIX_OTHER[3][3]);
  EXPECT_EQ(C_MATRIX[161][0][0], C_MATRIX_OTHER[0][0]);
}

// The trend factor is what is clamped, through its product with the school
// contacts: a negative school entry in the block is dropped even at 2012,
// whereas outside the block it is added.
TEST_F(ContactMatrix, NegativeSchoolContactsDroppedOnlyInTheBlock) {
  C_MATRIX_SCHOOL[1][2] = -5.0;
  C_MATRIX_SCHOOL[5][6] = -5.0;
  ALPHA = 0.0;
  update();
  EXPECT_EQ(C_MATRIX[162][1][2], C_MATRIX_OTHER[1][2]);
  EXPECT_EQ(C_MATRIX[162][5][6], C_MATRIX_OTHER[5][6] - 5.0);
}

// A negative ALPHA lets the factor grow into the past instead.
TEST_F(ContactMatrix, NegativeAlphaRaisesEarlierYears) {
  ALPHA = -0.5;
  update();
  EXPECT_EQ(C_MATRIX[160][2][1], C_MATRIX_OTHER[2][1] + 2.0 * C_MATRIX_SCHOOL[2][1]);
  EXPECT_EQ(C_MATRIX[162][2][1], C_MATRIX_OTHER[2][1] + C_MATRIX_SCHOOL[2][1]);
}

// 2013..2015 repeat 2012 rather than continuing the trend (which would give
// 1 + ALPHA, 1 + 2 ALPHA, 1 + 3 ALPHA).
TEST_F(ContactMatrix, LastThreeYearsRepeatTheAnchorYear) {
  ALPHA = 0.25;
  update();
  for (int year = 163; year <= 165; ++year)
    for (int i = 0; i < NAGES; ++i)
      for (int j = 0; j < NAGES; ++j)
        ASSERT_EQ(C_MATRIX[year][i][j], C_MATRIX[162][i][j])
            << "year " << year << " i " << i << " j " << j;
  EXPECT_EQ(C_MATRIX[165][0][0], C_MATRIX_OTHER[0][0] + C_MATRIX_SCHOOL[0][0]);
}

TEST_F(ContactMatrix, TransposeOfEveryYearWithZeroPadding) {
  TestRandom random(7);
  for (int i = 0; i < NAGES; ++i)
    for (int j = 0; j < NAGES; ++j) {
      C_MATRIX_SCHOOL[i][j] = random.uniform(-1.0, 3.0);
      C_MATRIX_OTHER[i][j] = random.uniform(0.0, 5.0);
    }
  ALPHA = 0.013;
  update();
  for (int year = 0; year < NYEARS; ++year)
    for (int j = 0; j < NAGES; ++j) {
      for (int i = 0; i < NAGES; ++i)
        ASSERT_EQ(C_MATRIX_T[year][j][i], C_MATRIX[year][i][j])
            << "year " << year << " i " << i << " j " << j;
      for (int pad = NAGES; pad < NAGES_PADDED; ++pad) ASSERT_EQ(C_MATRIX_T[year][j][pad], 0.0);
    }
}

// A second call with another ALPHA replaces every year (nothing accumulates).
TEST_F(ContactMatrix, RecomputedFromScratch) {
  ALPHA = 0.25;
  update();
  ALPHA = 0.0;
  update();
  for (int year : {0, 158, 162, 165}) {
    EXPECT_EQ(C_MATRIX[year][1][1], C_MATRIX_OTHER[1][1] + C_MATRIX_SCHOOL[1][1]);
    EXPECT_EQ(C_MATRIX_T[year][1][1], C_MATRIX_OTHER[1][1] + C_MATRIX_SCHOOL[1][1]);
  }
}

}  // namespace
