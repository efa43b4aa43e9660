#include "model/week_integrator.hpp"

#include <cstdio>

#include "common/fit_error.hpp"
#include "model/diff_mod.hpp"
#include "numerics/rk8pd.hpp"

namespace {

// Most evaluations of the equations one week may take. The most measured in
// any run that ends (the example, a transmission rate of 40 and of 1300,
// contacts that are not finite) is about 210,000; a step size that collapsed
// takes billions, and reaches this in about 5 s.
constexpr long MAX_WEEK_EVALUATIONS = 5'000'000;

// The step-size control of every week: GSL's standard control with a
// tolerance of WEEK_TOLERANCE alone, as gsl_odeiv_control_y_new(WEEK_TOLERANCE,
// 0) sets it up, and the cap.
constexpr rk8pd::Control WEEK_CONTROL = {.eps_abs = WEEK_TOLERANCE,
                                         .max_evaluations = MAX_WEEK_EVALUATIONS};

// The model's equations as the stepper sees them.
class ModelSystem {
 public:
  ModelSystem(RightHandSide rhs, ModelEquations &equations) : rhs_(rhs), equations_(equations) {}
  void set_year(int year) { inputs_bounded_ = diff_mod_inputs_bounded(equations_, year); }
  // The equations do not read t; they always return 0.
  void derivatives(const double *y, double *dydt) { rhs_(0.0, y, dydt, &equations_); }
  bool derivatives_finite(const double *y) const {
    return inputs_bounded_ && diff_mod_state_bounded(y);
  }
  void derivatives_skipped(const double *y) { equations_.population = diff_mod_population(y); }

 private:
  RightHandSide rhs_;
  ModelEquations &equations_;
  bool inputs_bounded_ = false;
};

class OwnWeeks : public WeekIntegrator {
 public:
  OwnWeeks(RightHandSide rhs, ModelEquations &equations, KernelChoice choice)
      : system_(rhs, equations), stepper_(system_, {NAGES, NEPICLASSES}, WEEK_CONTROL, choice) {}
  void integrate_week(int year, int week, double *y) override {
    // The inputs change between runs only, so a year's check holds for its weeks.
    if (week == 1 || year != year_) system_.set_year(year);
    year_ = year;
    if (!stepper_.integrate(week, week + 1, STEP, y)) {
      char what[256];
      std::snprintf(what, sizeof what,
                    "msirfit: week %d of year index %d took more than %ld evaluations of the "
                    "model's equations (the integrator's step size collapsed); the run stops\n",
                    week, year, WEEK_CONTROL.max_evaluations);
      throw RunFailed(what);
    }
  }
  rk8pd::StepCounts counts() const override { return stepper_.counts(); }

 private:
  ModelSystem system_;
  Rk8pd<ModelSystem> stepper_;
  int year_ = -1;
};

}  // namespace

std::unique_ptr<WeekIntegrator> own_weeks(RightHandSide rhs, ModelEquations &equations,
                                          KernelChoice choice) {
  return std::make_unique<OwnWeeks>(rhs, equations, choice);
}

std::unique_ptr<WeekIntegrator> program_weeks(RightHandSide rhs, ModelEquations &equations) {
  return own_weeks(rhs, equations);
}
