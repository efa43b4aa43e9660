// Embedded Runge-Kutta-Prince-Dormand 8(9) integration with the step control
// the model has always been integrated with: GSL 2.7's gsl_odeiv_evolve_apply
// with gsl_odeiv_step_rk8pd and GSL's standard control (the model's is
// gsl_odeiv_control_y_new(eps_abs, 0); rk8pd::Control holds its constants),
// called again and again from the same trial step until the interval is
// covered.
// Every trial, retry, step size, time update, stage sum, final sum and error
// estimate is the same operation in the same order as GSL's, so the states are
// the same bits; the tests hold the two side by side.
//
// What it does differently is only what cannot change a bit: the derivative
// at the end of a trial is not evaluated where it cannot matter (under a
// tolerance of eps_abs alone, see System::derivatives_finite), stage states
// are formed only for the values the equations read, and no array is copied
// that can be swapped instead.
#pragma once

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "numerics/cpu_features.hpp"
#include "numerics/rk8pd_control.hpp"

// The arithmetic of the stepper, over whole arrays, in a copy for AVX2 and a
// baseline one that give the same bytes.
namespace rk8pd {

inline constexpr int NSTAGES = 13;

// The shape of the state: `groups` groups of `group_size` values, of which
// the equations read the first four only (the others are outputs, such as
// counters). group_size is at least 4.
struct Shape {
  int groups;
  int group_size;
  int size() const { return groups * group_size; }
};

struct Kernels {
  // Stage state `stage` (2..13) from y and the stages before it, formed for
  // the values the equations read: ytmp = y + h * (b_1 k_1 + ... ).
  void (*stage_state)(int stage, Shape shape, double h, const double *y, const double *const *k,
                      double *ytmp);
  // The new state y + h * (8th-order sum) and the error estimate
  // h * (7th-order sum - 8th-order sum) of every value; returns the largest
  // |yerr| among the values whose new state is finite and whose error is a
  // number (the error ratio before the tolerance, see max_error_ratio).
  double (*final_sum)(int n, double h, const double *y, const double *const *k, double *y_new,
                      double *yerr);
};

// The kernels for this processor, or the baseline ones.
const Kernels &kernels(KernelChoice choice);

// Whether the control is gsl_odeiv_control_y_new(eps_abs, 0): a tolerance of
// eps_abs alone on every value, for which the ratio follows from the largest
// error and the derivative at the new state matters only where it is not
// finite.
bool absolute_only(const Control &control);

// GSL's ratio rmax of an absolute_only control from the largest error that
// final_sum returns: DBL_MIN at least.
double max_error_ratio(const Control &control, double largest_error);

// The same ratio computed as GSL does, value by value, with the derivative yp
// at the new state, for any control: a value whose tolerance is not a number
// (with eps_rel = 0, one whose state or h * yp is not finite) drops out of
// GSL's maximum.
double max_error_ratio(const Control &control, int n, double h, const double *y_new,
                       const double *yerr, const double *yp);

// GSL's decrease: safety / rmax^(1/order) of the step, but never below
// max_decrease of it.
double decreased_step(const Control &control, double h, double rmax);

}  // namespace rk8pd

// System has
//   void derivatives(const double *y, double *dydt);  // the equations, autonomous
//   bool derivatives_finite(const double *y);  // true only if derivatives(y)
//       would be finite everywhere (a cheap, sure test; false when in doubt)
//   void derivatives_skipped(const double *y);  // what derivatives(y) leaves
//       behind besides dydt, when its evaluation is skipped
template <class System>
class Rk8pd {
 public:
  Rk8pd(System &system, rk8pd::Shape shape, rk8pd::Control control,
        KernelChoice choice = KernelChoice::FOR_THIS_CPU)
      : system_(system),
        shape_(shape),
        n_(shape.size()),
        control_(control),
        absolute_only_(rk8pd::absolute_only(control)),
        kernels_(rk8pd::kernels(choice)),
        work_(static_cast<size_t>(n_) * (rk8pd::NSTAGES + 5)) {
    for (int s = 0; s < rk8pd::NSTAGES; ++s) k_[s] = block(s);
    ytmp_ = block(rk8pd::NSTAGES);
    current_ = block(rk8pd::NSTAGES + 1);
    next_ = block(rk8pd::NSTAGES + 2);
    yerr_ = block(rk8pd::NSTAGES + 3);
    yp_ = block(rk8pd::NSTAGES + 4);
  }
  Rk8pd(const Rk8pd &) = delete;
  Rk8pd &operator=(const Rk8pd &) = delete;

  // Integrates y from t to t1 > t as GSL's evolution does when it is called
  // until t reaches t1, every call starting with a trial step h_start.
  // Returns false, with y as it was, once the interval has taken more than
  // the control's max_evaluations evaluations of the derivatives: a step size
  // that collapsed would otherwise cover the interval in steps near the
  // rounding of t, for days. The count is compared once per step taken, and
  // a step ends after a bounded number of retries, so the limit is overshot
  // by a few thousand evaluations at most.
  bool integrate(double t, double t1, double h_start, double *y) {
    std::memcpy(current_, y, sizeof(double) * n_);
    skipped_last_ = false;
    const long evaluations_before = counts_.evaluations;
    while (t < t1) {
      if (counts_.evaluations - evaluations_before > control_.max_evaluations) return false;
      t = evolve(t, t1, h_start);
    }
    // The last evaluation of GSL's would have been at the final state.
    if (skipped_last_) system_.derivatives_skipped(current_);
    std::memcpy(y, current_, sizeof(double) * n_);
    return true;
  }

  // Everything the stepper has done since its construction.
  const rk8pd::StepCounts &counts() const { return counts_; }

 private:
  double *block(int index) { return work_.data() + static_cast<size_t>(index) * n_; }

  // One call of gsl_odeiv_evolve_apply from current_ at t0: returns the new t.
  double evolve(double t0, double t1, double h0) {
    const double dt = t1 - t0;
    system_.derivatives(current_, k_[0]);
    ++counts_.evaluations;
    for (;;) {
      bool final_step = false;
      if (h0 >= dt) {
        // As GSL, back the step off until t0 + h0 cannot pass t1.
        h0 = dt;
        final_step = true;
        while (t0 + h0 > t1) h0 = std::nextafter(h0, 0.0);
      }
      const double rmax = trial(h0);
      const double t_new = final_step ? t1 : t0 + h0;
      if (rmax > control_.decrease_above) {
        const double h_new = rk8pd::decreased_step(control_, h0, rmax);
        if (std::fabs(h_new) < std::fabs(h0) && t_new + h_new != t_new) {
          h0 = h_new;
          ++counts_.rejected;
          continue;
        }
      }
      ++counts_.accepted;
      std::swap(current_, next_);
      return t_new;
    }
  }

  // One step of h from current_ into next_ and yerr_; returns GSL's rmax.
  double trial(double h) {
    for (int s = 2; s <= rk8pd::NSTAGES; ++s) {
      kernels_.stage_state(s, shape_, h, current_, k_, ytmp_);
      system_.derivatives(ytmp_, k_[s - 1]);
    }
    counts_.evaluations += rk8pd::NSTAGES - 1;
    const double largest = kernels_.final_sum(n_, h, current_, k_, next_, yerr_);
    // Under a tolerance of eps_abs alone the derivative at the new state
    // enters the control only where it is not finite; skip it where it
    // surely is.
    skipped_last_ = absolute_only_ && system_.derivatives_finite(next_);
    if (skipped_last_) return rk8pd::max_error_ratio(control_, largest);
    system_.derivatives(next_, yp_);
    ++counts_.evaluations;
    return rk8pd::max_error_ratio(control_, n_, h, next_, yerr_, yp_);
  }

  System &system_;
  const rk8pd::Shape shape_;
  const int n_;
  const rk8pd::Control control_;
  const bool absolute_only_;
  const rk8pd::Kernels &kernels_;
  std::vector<double> work_;  // k_1..k_13, ytmp, two states, yerr, yp: n values each
  double *k_[rk8pd::NSTAGES];
  double *ytmp_, *current_, *next_, *yerr_, *yp_;
  bool skipped_last_ = false;
  rk8pd::StepCounts counts_;
};
