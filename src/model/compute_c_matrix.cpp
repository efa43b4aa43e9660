#include "model/compute_c_matrix.hpp"

#include <cstdio>
#include <cstring>

#include "common/calendar.hpp"
#include "common/global.hpp"

namespace {

constexpr int YOUNGEST_TREND_AGE = 3;  // the trend applies among ages 0..3

double contact(int year, int anchor, int i, int j) {
  if (i <= YOUNGEST_TREND_AGE && j <= YOUNGEST_TREND_AGE) {
    const double factor = 1.0 + static_cast<double>(year - anchor) * ALPHA;
    const double school = factor * C_MATRIX_SCHOOL[i][j];
    return school < 0.0 ? C_MATRIX_OTHER[i][j] : C_MATRIX_OTHER[i][j] + school;
  }
  return C_MATRIX_OTHER[i][j] + C_MATRIX_SCHOOL[i][j];
}

}  // namespace

void echo_contact_trend() { std::fprintf(stderr, "%f\n", ALPHA); }

void update_c_matrix() {
  echo_contact_trend();
  const int nyears = CALENDAR.nyears();
  const int anchor = CALENDAR.idyear_contact();
  for (int year = 0; year <= anchor; ++year)
    for (int i = 0; i < NAGES; ++i)
      for (int j = 0; j < NAGES; ++j) C_MATRIX[year][i][j] = contact(year, anchor, i, j);
  for (int year = anchor + 1; year < nyears; ++year)
    std::memcpy(C_MATRIX[year], C_MATRIX[anchor], sizeof C_MATRIX[year]);
  for (int year = 0; year < nyears; ++year)
    for (int i = 0; i < NAGES; ++i)
      for (int j = 0; j < NAGES; ++j) C_MATRIX_T[year][j][i] = C_MATRIX[year][i][j];
}
