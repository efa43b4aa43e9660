#include "model/population_state.hpp"

#include <string>

#include "common/fit_error.hpp"

void clear_new_infections(double *y) {
  for (int a = 0; a < NAGES; ++a) cell(y, a, NEW_INFECTIONS) = 0.0;
}

void aging(double *y, int) {
  for (int a = NAGES - 1; a >= 1; --a)
    for (int c = MATERNAL; c <= REMOVED; ++c) cell(y, a, c) = cell(y, a - 1, c);
  for (int c = MATERNAL; c <= REMOVED; ++c) cell(y, 0, c) = 0.0;
}

double rescale_pop(double *y, double population, const Calendar &calendar, double *totp) {
  // A population that is not a number is refused too: scaling by it would
  // silently turn the whole state into NaN.
  const double target = calendar.first_year_population;
  if (!(population >= target))
    throw RunFailed("Population equilibrium smaller than real " +
                   std::to_string(calendar.first_year) + " population\n");
  const double scaling = target / population;
  double total = 0.0;
  for (int a = 0; a < NAGES; ++a) {
    totp[a] = 0.0;
    for (int c = MATERNAL; c <= REMOVED; ++c) {
      cell(y, a, c) *= scaling;
      totp[a] += cell(y, a, c);
    }
    cell(y, a, NEW_INFECTIONS) = 0.0;
    total += totp[a];
  }
  return total;
}
