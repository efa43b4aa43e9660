/*
 * Builds each year's contact matrix from the school and other contacts. update_c_matrix computes
 * the years up to the contact year cell by cell through contact(), then copies that last matrix
 * forward. The table owns one zeroed, aligned block, whose padding update_c_matrix leaves at zero.
 */
#include "model/compute_c_matrix.hpp"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr int YOUNGEST_TREND_AGE = 3;  // the trend applies among ages 0..3
constexpr size_t TABLE_ALIGNMENT = 64;

double contact(const Demography &d, double alpha, int year, int anchor, int i, int j) {
  if (i <= YOUNGEST_TREND_AGE && j <= YOUNGEST_TREND_AGE) {
    // The factor is 1 in the anchor year; two years earlier with alpha 0.1 it is 1 - 2 * 0.1 =
    // 0.8.
    const double factor = 1.0 + static_cast<double>(year - anchor) * alpha;
    const double school = factor * d.contacts_school[i][j];
    return school < 0.0 ? d.contacts_other[i][j] : d.contacts_other[i][j] + school;
  }
  return d.contacts_other[i][j] + d.contacts_school[i][j];
}

double *zeroed_block(size_t values) {
  // aligned_alloc wants a whole number of alignments.
  const size_t bytes = (values * sizeof(double) + TABLE_ALIGNMENT - 1) / TABLE_ALIGNMENT *
                       TABLE_ALIGNMENT;
  // A table of no years holds a null pointer, which the copy constructor must not read from.
  if (bytes == 0) return nullptr;
  void *p = std::aligned_alloc(TABLE_ALIGNMENT, bytes);
  if (p == nullptr) throw std::bad_alloc();
  std::memset(p, 0, bytes);
  return static_cast<double *>(p);
}

}  // namespace

ContactTable::ContactTable(int nyears)
    : nyears_(nyears), data_(zeroed_block(static_cast<size_t>(nyears) * YEAR_SIZE)) {}

ContactTable::ContactTable(const ContactTable &other) : ContactTable(other.nyears_) {
  if (nyears_ > 0)
    std::memcpy(data_.get(), other.data_.get(),
                static_cast<size_t>(nyears_) * YEAR_SIZE * sizeof(double));
}

ContactTable &ContactTable::operator=(const ContactTable &other) {
  // The copy is complete before it is moved in, so a failed allocation leaves this table
  // unchanged.
  if (this != &other) *this = ContactTable(other);
  return *this;
}

void echo_contact_trend(double alpha) { std::fprintf(stderr, "%f\n", alpha); }

void update_c_matrix(const Demography &demography, const Calendar &calendar, double alpha,
                     ContactTable &table) {
  const int nyears = calendar.nyears();
  const int anchor = calendar.idyear_contact();
  // The table must already hold calendar.nyears() years, with the anchor among them: at() checks
  // no bounds.
  for (int year = 0; year <= anchor; ++year)
    for (int i = 0; i < NAGES; ++i)
      for (int j = 0; j < NAGES; ++j)
        table.at(year, i, j) = contact(demography, alpha, year, anchor, i, j);
  for (int year = anchor + 1; year < nyears; ++year)
    std::memcpy(table.year(year), table.year(anchor), sizeof(double) * NAGES * NAGES_PADDED);
}
