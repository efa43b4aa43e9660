// GSL's evolution of the week with its rk8pd stepper: the reference that the
// program's own integration is held to, and the integration of the
// straightforward build.
#pragma once

#include <gsl/gsl_odeiv.h>

#include "common/global.hpp"
#include "model/week_integrator.hpp"

// GSL's evolution of rhs (handed `equations` as its params) with its rk8pd
// stepper and an absolute tolerance of WEEK_TOLERANCE, every call from a
// trial step of STEP; a failed call gives up the rest of its week.
class GslWeeks : public WeekIntegrator {
 public:
  GslWeeks(RightHandSide rhs, ModelEquations &equations);
  ~GslWeeks() override;
  GslWeeks(const GslWeeks &) = delete;
  GslWeeks &operator=(const GslWeeks &) = delete;
  void integrate_week(int year, int week, double *y) override;
  // GSL's own counts of its evolution: count is of every trial, failed_steps
  // of those retried with a smaller step.
  rk8pd::StepCounts counts() const override {
    return {evaluations_, static_cast<long>(evolve_->count - evolve_->failed_steps),
            static_cast<long>(evolve_->failed_steps)};
  }

 private:
  static int counting_rhs(double t, const double y[], double f[], void *self);
  gsl_odeiv_step *step_;
  gsl_odeiv_control *control_;
  gsl_odeiv_evolve *evolve_;
  RightHandSide rhs_;
  ModelEquations &equations_;
  gsl_odeiv_system system_{};
  double h_ = STEP;
  long evaluations_ = 0;
};
