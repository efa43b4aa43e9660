// Links GSL's evolution in place of the program's own integration, for the
// straightforward build that the iteration timing compares against.
#include "reference/gsl_weeks.hpp"

std::unique_ptr<WeekIntegrator> program_weeks(RightHandSide rhs, ModelEquations &equations) {
  return std::make_unique<GslWeeks>(rhs, equations);
}
