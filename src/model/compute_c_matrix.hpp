// The contact matrix of every year for a run's ALPHA.
#pragma once

#include <cstdlib>
#include <memory>

#include "common/calendar.hpp"
#include "common/model_inputs.hpp"

// The contacts in force of every year of a calendar, transposed:
// [year index][contact age][exposed age], so that the force of infection runs
// over the exposed ages with unit stride. Rows are padded with zeros to
// NAGES_PADDED. One block, aligned for vector loads, zero at first; a copy
// has its own block.
class ContactTable {
 public:
  ContactTable() = default;
  explicit ContactTable(int nyears);
  ContactTable(const ContactTable &other);
  ContactTable &operator=(const ContactTable &other);
  ContactTable(ContactTable &&) noexcept = default;
  ContactTable &operator=(ContactTable &&) noexcept = default;

  int nyears() const { return nyears_; }
  // The rows of year index `year`, one per contact age.
  const double (*year(int year) const)[NAGES_PADDED] { return block(year); }
  double (*year(int year))[NAGES_PADDED] { return block(year); }
  // The contact of exposed age `exposed` with age `contact` in year `year`.
  double at(int year, int exposed, int contact) const { return block(year)[contact][exposed]; }
  double &at(int year, int exposed, int contact) { return block(year)[contact][exposed]; }

 private:
  struct Free {
    void operator()(double *p) const { std::free(p); }
  };
  double (*block(int year) const)[NAGES_PADDED] {
    return reinterpret_cast<double(*)[NAGES_PADDED]>(data_.get() +
                                                     static_cast<size_t>(year) * YEAR_SIZE);
  }
  static constexpr size_t YEAR_SIZE = static_cast<size_t>(NAGES) * NAGES_PADDED;

  int nyears_ = 0;
  std::unique_ptr<double[], Free> data_;
};

// Fills `table` (of calendar.nyears() years) from the school and other
// matrices of `demography`: the school contacts among ages 0..3 follow the
// linear trend 1 + alpha * (year index - the contact year's index), dropped
// where it is negative; the years after the contact year repeat its matrix.
void update_c_matrix(const Demography &demography, const Calendar &calendar, double alpha,
                     ContactTable &table);

// The line every update of the contacts prints: ALPHA on standard error.
void echo_contact_trend(double alpha);
