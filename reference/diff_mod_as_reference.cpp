// Links the straightforward right-hand side in place of the fast one, for the
// reference build of the program that the iteration timing compares against.
#include "model/diff_mod.hpp"
#include "reference/diff_mod_reference.hpp"

int diff_mod(double t, const double y[], double f[], void *params) {
  return diff_mod_reference(t, y, f, params);
}
