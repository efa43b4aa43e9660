// What integrates the model's state over one week, and the program's own
// integration of the week.
#pragma once

#include <memory>

#include "model/diff_mod.hpp"
#include "numerics/cpu_features.hpp"
#include "numerics/rk8pd_control.hpp"

// Signature of a right-hand side in the form GSL's integrator calls.
using RightHandSide = int (*)(double t, const double y[], double f[], void *params);

// Absolute tolerance of the step-size control, on every value of the state.
inline constexpr double WEEK_TOLERANCE = 1e-6;

// integrate_run hands it every week in order, [week, week + 1) of year index
// `year` for week = 1..NWEEKS, with the year of the run's equations already
// set to `year`.
class WeekIntegrator {
 public:
  virtual ~WeekIntegrator() = default;
  virtual void integrate_week(int year, int week, double *y) = 0;
  // Evaluations of the right-hand side and the stepper's accepted and
  // rejected trials, so far.
  virtual rk8pd::StepCounts counts() const = 0;
  long evaluations() const { return counts().evaluations; }
};

// The program's integration: the same trials and the same bits as GSL's
// rk8pd evolution with diff_mod, from the stepper of rk8pd.hpp, of the
// equations `equations` (which rhs is handed as its params). rhs must compute
// diff_mod's equations (diff_mod, diff_mod_portable or an equivalent such as
// the straightforward one): the stepper skips evaluations that cannot change
// the result by what it knows of them. KernelChoice::PORTABLE runs the
// stepper's baseline kernels whatever the processor.
std::unique_ptr<WeekIntegrator> own_weeks(RightHandSide rhs, ModelEquations &equations,
                                          KernelChoice choice = KernelChoice::FOR_THIS_CPU);

// The integration a run of this program uses: own_weeks(rhs) in the program;
// the straightforward build links GSL's evolution in its place.
std::unique_ptr<WeekIntegrator> program_weeks(RightHandSide rhs, ModelEquations &equations);
