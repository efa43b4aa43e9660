/*
 * Builds the names of the input files from a calendar's tag and years, and finds the first setting
 * that cannot work. The mortality and birth rate names carry the range of years, the contact names
 * only the tag. problem() first establishes that the years are in order and not too many, then
 * places the fit, contact and serology years within them.
 */
#include "common/calendar.hpp"

#include <cmath>

namespace {

std::string years_suffix(const Calendar &c) {
  std::string suffix(1, '_');
  suffix += std::to_string(c.first_year);
  suffix += '_';
  suffix += std::to_string(c.last_year);
  return suffix;
}

std::string year_range(const Calendar &c) {
  return "FIRST_YEAR " + std::to_string(c.first_year) + " to LAST_YEAR " +
         std::to_string(c.last_year);
}

}  // namespace

// With the tag FR and the years 1900 to 2000 this gives mortTOTAL_FR_1900_2000.
std::string Calendar::mortality_file() const { return "mortTOTAL_" + data_tag + years_suffix(*this); }
std::string Calendar::birth_rate_file() const {
  return "birth_rate_" + data_tag + years_suffix(*this);
}
std::string Calendar::school_contacts_file() const { return "matrix_" + data_tag + "_school"; }
std::string Calendar::other_contacts_file() const { return "matrix_" + data_tag + "_others"; }

std::string Calendar::problem(std::string *key) const {
  // Sets the key and passes the reason on, so that a failing check reports both in one return.
  // `key` is written only on a failure and must then point to a string.
  const auto say = [key](const char *k, std::string what) {
    *key = k;
    return what;
  };
  // A single year passes here but fails the next check but one, which needs a fit year after the
  // first year; a calendar that works has at least two years.
  if (last_year < first_year)
    return say("LAST_YEAR", "LAST_YEAR " + std::to_string(last_year) + " is before FIRST_YEAR " +
                                std::to_string(first_year));
  // Counted in 64 bits: years far apart would overflow nyears() and pass.
  const long long span = static_cast<long long>(last_year) - first_year + 1;
  if (span > MAX_YEARS)
    return say("LAST_YEAR", year_range(*this) + " makes " + std::to_string(span) +
                                " years; at most " + std::to_string(MAX_YEARS) + " are possible");
  // The first year is the rescale: no infections are recorded in it.
  if (fit_first_year <= first_year || fit_first_year > last_year)
    return say("FIT_FIRST_YEAR", "FIT_FIRST_YEAR " + std::to_string(fit_first_year) +
                                     " is not within the years after FIRST_YEAR " +
                                     std::to_string(first_year) + " up to LAST_YEAR " +
                                     std::to_string(last_year));
  // A fit of one year is allowed: the two fit years may be equal.
  if (fit_last_year < fit_first_year || fit_last_year > last_year)
    return say("FIT_LAST_YEAR", "FIT_LAST_YEAR " + std::to_string(fit_last_year) +
                                    " is not within FIT_FIRST_YEAR " +
                                    std::to_string(fit_first_year) + " to LAST_YEAR " +
                                    std::to_string(last_year));
  // Unlike the fit and serology years, the contact year may be the first year, which is index 0.
  if (contact_year < first_year || contact_year > last_year)
    return say("CONTACT_YEAR", "CONTACT_YEAR " + std::to_string(contact_year) +
                                   " is not within " + year_range(*this));
  // The first year is excluded, so idyear_sero() is at least 1 once this has passed.
  if (serology_year <= first_year || serology_year > last_year)
    return say("SEROLOGY_YEAR", "SEROLOGY_YEAR " + std::to_string(serology_year) +
                                    " is not within the years after FIRST_YEAR " +
                                    std::to_string(first_year) + " up to LAST_YEAR " +
                                    std::to_string(last_year));
  // The negated comparison also catches NaN, for which every ordering test is false; isfinite then
  // rules out infinity.
  if (!(first_year_population > 0.0) || !std::isfinite(first_year_population))
    return say("FIRST_YEAR_POPULATION", "FIRST_YEAR_POPULATION must be a positive number");
  // Keeps last_burnin_year() at 0 or above, so the burn-in runs at least one year.
  if (burnin_years < 1)
    return say("BURNIN_YEARS", "BURNIN_YEARS must be at least 1");
  return "";
}
