// The step-size control of the rk8pd stepper, every constant of it in one
// place with where it comes from, and what the stepper counts of its trials.
#pragma once

#include <limits>

namespace rk8pd {

// GSL 2.7's standard control as gsl_odeiv_control_y_new sets it up, the
// adjustment of ode-initval/cstd.c (std_control_hadjust) and the retry of
// ode-initval/evolve.c (gsl_odeiv_evolve_apply). The defaults are GSL's
// values; eps_abs has no meaningful default and every use names it.
//
// A trial of step h gives an error estimate yerr_i for every value; GSL's
// ratio is rmax = max_i |yerr_i| / D_i with the tolerance
//   D_i = eps_rel * (a_y |y_i| + a_dydt |h y'_i|) + eps_abs,
// and the control decreases the step when rmax > decrease_above, increases
// it when rmax < increase_below, and keeps it otherwise.
struct Control {
  // Absolute tolerance on every value: gsl_odeiv_control_y_new's first
  // argument.
  double eps_abs = 0.0;
  // Relative tolerance: gsl_odeiv_control_y_new's second argument.
  double eps_rel = 0.0;
  // Weights of the state and of the step's change in the relative part:
  // gsl_odeiv_control_y_new fixes them at 1 and 0 (control_y_new passes them
  // to gsl_odeiv_control_standard_new).
  double a_y = 1.0;
  double a_dydt = 0.0;

  // std_control_hadjust's safety factor S: a new step is S / rmax^(1/q) of the
  // old one (decrease) or S / rmax^(1/(q+1)) (increase), a little smaller than
  // the error's scaling alone suggests.
  double safety = 0.9;
  // std_control_hadjust's thresholds on rmax: decrease above 1.1, increase
  // below 0.5.
  double decrease_above = 1.1;
  double increase_below = 0.5;
  // std_control_hadjust's limits of one adjustment: a decrease keeps at least
  // 0.2 of the step, an increase at most 5 times it, and an increase is never
  // below 1 (S < 1 alone must not shrink a step that passed).
  double max_decrease = 0.2;
  double max_increase = 5.0;
  double min_increase = 1.0;
  // q, the order that gsl_odeiv_step_order reports for gsl_odeiv_step_rk8pd
  // (rk8pd.c's rk8pd_order) and std_control_hadjust raises rmax to 1/q and
  // 1/(q+1) with; unsigned, as GSL passes it.
  unsigned order = 8;

  // Most evaluations of the derivatives that one interval may take before the
  // stepper gives up on it (Rk8pd::integrate). GSL's evolution has no such
  // limit, and none is the default; the week integration sets one from the
  // largest counts measured in runs that end (docs/decisions/tests.md).
  long max_evaluations = std::numeric_limits<long>::max();
};

// What is no constant, and stays in the stepper: evolve.c takes a decrease
// only if it makes the step smaller and still moves t by at least one unit in
// the last place; otherwise the trial stands. The stepper never increases a
// step: every interval starts from its caller's trial step, as GSL's
// evolution is called from the same trial step every time. The increase's
// constants are kept all the same, so that the control can be held whole
// against GSL's.

// Counts of a stepper's work so far: evaluations of the derivatives, trials
// taken (GSL's gsl_odeiv_evolve count less its failed_steps) and trials
// rejected and retried with a smaller step (failed_steps).
struct StepCounts {
  long evaluations = 0;
  long accepted = 0;
  long rejected = 0;
};

}  // namespace rk8pd
