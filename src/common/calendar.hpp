// The calendar of a fit: the years the model runs through, the years it is
// fitted to, the population it is scaled to, the anchor years of the contact
// trend and of the serology snapshot, the burn-in length and the tag in the
// names of the demography and contact files. Every value defaults to the
// constants of global.hpp; the parameter file may set them (read_param).
#pragma once

#include <string>

#include "common/global.hpp"

struct Calendar {
  int first_year = YEAR_OF_INDEX_0;
  int last_year = YEAR_OF_INDEX_0 + NYEARS - 1;
  int fit_first_year = YEAR_START_FIT;
  int fit_last_year = YEAR_END_FIT;
  double first_year_population = POP1850;
  int contact_year = YEAR_OF_INDEX_0 + IDYEAR_CONTACT_MATRIX;
  int serology_year = YEAR_OF_INDEX_0 + YEAR_SERO;
  int burnin_years = NYEARS_FAKE + 1;  // years run at the rates of the first year
  std::string data_tag = "FR";

  int nyears() const { return last_year - first_year + 1; }
  int nyears_fit() const { return fit_last_year - fit_first_year + 1; }
  int index_of(int year) const { return year - first_year; }
  int idyear_start_fit() const { return index_of(fit_first_year); }
  int idyear_end_fit() const { return index_of(fit_last_year); }
  int idyear_contact() const { return index_of(contact_year); }
  int idyear_sero() const { return index_of(serology_year); }
  // The last burn-in year: the burn-in runs the years 0..last_burnin_year().
  int last_burnin_year() const { return burnin_years - 1; }

  // input_files/<name> of the demography and contact files.
  std::string mortality_file() const;
  std::string birth_rate_file() const;
  std::string school_contacts_file() const;
  std::string other_contacts_file() const;

  // Why this calendar cannot work, or empty when it can: the first reason
  // found, naming the key it is about in `key`.
  std::string problem(std::string *key) const;
};
