#include "model/population_state.hpp"

#include <string>

#include "common/calendar.hpp"

void clear_new_infections(double *y) {
  for (int a = 0; a < NAGES; ++a) cell(y, a, NEW_INFECTIONS) = 0.0;
}

void aging(double *y, int) {
  for (int a = NAGES - 1; a >= 1; --a)
    for (int c = MATERNAL; c <= REMOVED; ++c) cell(y, a, c) = cell(y, a - 1, c);
  for (int c = MATERNAL; c <= REMOVED; ++c) cell(y, 0, c) = 0.0;
}

void rescale_pop(int, double *y) {
  // A population that is not a number is refused too: scaling by it would
  // silently turn the whole state into NaN.
  const double target = CALENDAR.first_year_population;
  if (!(POPULATIONSIZE >= target)) {
    const std::string message = "Population equilibrium smaller than real " +
                                std::to_string(CALENDAR.first_year) + " population\n";
    fatal(message.c_str());
  }
  SCALINGPOP = target / POPULATIONSIZE;
  POPULATIONSIZE = 0.0;
  for (int a = 0; a < NAGES; ++a) {
    TOTP[a] = 0.0;
    for (int c = MATERNAL; c <= REMOVED; ++c) {
      cell(y, a, c) *= SCALINGPOP;
      TOTP[a] += cell(y, a, c);
    }
    cell(y, a, NEW_INFECTIONS) = 0.0;
    POPULATIONSIZE += TOTP[a];
  }
}
