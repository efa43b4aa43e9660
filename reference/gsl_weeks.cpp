/*
 * Advances the state one week per call through GSL's step, control and evolve objects. GSL
 * evaluates the equations through counting_rhs, which counts the call and hands it on to rhs_.
 */
#include "reference/gsl_weeks.hpp"

#include <gsl/gsl_errno.h>

#include "model/strategy_0.hpp"

GslWeeks::GslWeeks(RightHandSide rhs, ModelEquations &equations)
    : step_(gsl_odeiv_step_alloc(gsl_odeiv_step_rk8pd, NSTATE)),
      control_(gsl_odeiv_control_y_new(WEEK_TOLERANCE, 0.0)),
      evolve_(gsl_odeiv_evolve_alloc(NSTATE)),
      rhs_(rhs),
      equations_(equations) {
  // GSL hands this address back as self, so system_ is valid only while the object stays in place.
  system_ = {&GslWeeks::counting_rhs, jac, NSTATE, this};
}

GslWeeks::~GslWeeks() {
  gsl_odeiv_evolve_free(evolve_);
  gsl_odeiv_control_free(control_);
  gsl_odeiv_step_free(step_);
}

// Every call starts with a trial step of STEP; a failed call gives up the
// rest of its week.
void GslWeeks::integrate_week(int, int week, double *y) {
  double t = week;
  const double t1 = week + 1;
  while (t < t1) {
    if (gsl_odeiv_evolve_apply(evolve_, control_, step_, &system_, &t, t1, &h_, y) != GSL_SUCCESS)
      break;
    // GSL has overwritten h_ with its own suggestion for the next step.
    h_ = STEP;
  }
}

int GslWeeks::counting_rhs(double t, const double y[], double f[], void *self) {
  auto *weeks = static_cast<GslWeeks *>(self);
  ++weeks->evaluations_;
  return weeks->rhs_(t, y, f, &weeks->equations_);
}
