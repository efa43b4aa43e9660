// The program's own integration against GSL's evolution, side by side over
// complete runs on the example: after every week the whole state and the
// population the last evaluation left must be the same bits, and the trials
// accepted and rejected so far the same numbers, for the stepper built for
// this processor and for its baseline build. The printed results carry 7
// digits, so only the states can show a change in the last bit.
#include <gsl/gsl_odeiv.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/fit_error.hpp"
#include "model/compute_c_matrix.hpp"
#include "model/diff_mod.hpp"
#include "model/model_run.hpp"
#include "model/seeding.hpp"
#include "model/strategy_0.hpp"
#include "model_fixture.hpp"
#include "numerics/rk8pd.hpp"
#include "reference/gsl_weeks.hpp"

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();
constexpr double POPULATION_UNSET = -12345.0;  // no integrator leaves this

// Integrates every week of `equations` with GSL and with both builds of our
// stepper from the same state, continuing from ours, and keeps the first
// difference; from there GSL's evolution alone takes the run on. (A stepper
// that gives up on a week whose step size collapsed throws a FitError with
// its own message.)
class Lockstep : public WeekIntegrator {
 public:
  // Without `portable` the baseline build is left out.
  Lockstep(ModelEquations &equations, bool portable)
      : equations_(equations),
        gsl_(diff_mod, equations),
        own_(own_weeks(diff_mod, equations)),
        portable_(portable ? own_weeks(diff_mod_portable, equations, KernelChoice::PORTABLE)
                           : nullptr) {}

  void integrate_week(int year, int week, double *y) override {
    ++weeks_;
    if (!difference_.empty()) {
      // Ours went wrong, and may have become slow: the test ends in the time
      // of a run all the same.
      gsl_.integrate_week(year, week, y);
      return;
    }
    std::vector<double> y_gsl(y, y + NSTATE), y_portable(y, y + NSTATE);
    gsl_.integrate_week(year, week, y_gsl.data());
    const double population_gsl = equations_.population;
    equations_.population = POPULATION_UNSET;
    if (portable_) portable_->integrate_week(year, week, y_portable.data());
    const double population_portable = portable_ ? equations_.population : population_gsl;
    equations_.population = POPULATION_UNSET;
    own_->integrate_week(year, week, y);
    compare("own", *own_, y, equations_.population, y_gsl.data(), population_gsl, year, week);
    if (portable_)
      compare("portable", *portable_, y_portable.data(), population_portable, y_gsl.data(),
              population_gsl, year, week);
  }
  rk8pd::StepCounts counts() const override { return own_->counts(); }

  rk8pd::StepCounts gsl_counts() const { return gsl_.counts(); }
  long weeks() const { return weeks_; }
  const std::string &difference() const { return difference_; }

 private:
  void compare(const char *name, const WeekIntegrator &ours, const double *y, double population,
               const double *y_gsl, double population_gsl, int year, int week) {
    if (!difference_.empty()) return;
    std::ostringstream where;
    where << name << ", week " << weeks_ << " (year index " << year << ", week " << week << "): ";
    const rk8pd::StepCounts counts = ours.counts(), counts_gsl = gsl_.counts();
    if (counts.accepted != counts_gsl.accepted || counts.rejected != counts_gsl.rejected) {
      where << "trials accepted " << counts.accepted << ", rejected " << counts.rejected
            << " vs GSL's " << counts_gsl.accepted << ", " << counts_gsl.rejected;
      difference_ = where.str();
      return;
    }
    if (std::memcmp(&population, &population_gsl, sizeof population) != 0) {
      where << "population " << population << " vs GSL's " << population_gsl;
      difference_ = where.str();
      return;
    }
    for (int k = 0; k < NSTATE; ++k)
      if (std::memcmp(&y[k], &y_gsl[k], sizeof(double)) != 0) {
        where.precision(17);
        where << "age " << k / NEPICLASSES << " class " << k % NEPICLASSES << ": " << y[k]
              << " vs GSL's " << y_gsl[k];
        difference_ = where.str();
        return;
      }
  }

  ModelEquations &equations_;
  GslWeeks gsl_;
  std::unique_ptr<WeekIntegrator> own_, portable_;
  long weeks_ = 0;
  std::string difference_;
};

// One complete run: its parameters and what is done to its inputs.
struct RunCase {
  const char *name;
  double beta;
  double contact;        // put at one pair of ages of year index 0 unless 0
  double start_age_0;    // susceptibles at age 0 of the start (the seeding leaves age 0 as it is)
  double mortality_89;   // put at age 89 of year index 0 unless 0
  bool ends_at_rescale;  // the state is no number by then
  bool portable;         // the baseline build runs too (costly under the sanitizers)
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

// A run of the example's inputs, changed as the case says, with ALPHA 0.004.
class LockstepRun : public ::testing::TestWithParam<RunCase> {
 protected:
  void SetUp() override {
    const RunCase &c = GetParam();
    ASSERT_NO_THROW(inputs_ = example_inputs_copy());
    if (c.mortality_89 != 0.0) inputs_->demography.mortality[NAGES - 1][0] = c.mortality_89;
    // A state that is no number stays one: 20 years of burn-in show the
    // steppers agreeing on it as well as 201 do, in a tenth of the time.
    if (c.ends_at_rescale) inputs_->calendar.burnin_years = 20;
    contacts_ = ContactTable(inputs_->calendar.nyears());
    update_c_matrix(inputs_->demography, inputs_->calendar, 0.004, contacts_);
    if (c.contact != 0.0) contacts_.at(0, 30, 7) = c.contact;
    equations_ = {.inputs = inputs_.get(), .contacts = &contacts_, .beta = c.beta};
  }

  // The seeded start of run 0 from a generator seeded with 1.
  static std::vector<double> start() {
    std::vector<double> y(NSTATE, 0.0);
    y[SUSCEPTIBLE] = GetParam().start_age_0;
    gsl_rng *rng = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(rng, 1);
    seed_state(set_initial_conditions(0, rng), y.data());
    gsl_rng_free(rng);
    return y;
  }

  std::unique_ptr<ModelInputs> inputs_;
  ContactTable contacts_;
  ModelEquations equations_;
};

TEST_P(LockstepRun, SameBitsAsGslAfterEveryWeek) {
  const RunCase &c = GetParam();
  const Calendar &calendar = inputs_->calendar;
  std::vector<double> y = start();
  RunRecords records(calendar.nyears());
  Lockstep lockstep(equations_, c.portable);
  if (c.ends_at_rescale) {
    // The burn-in ends in a state that is no number, and the rescale ends the
    // run; the steppers agree on the way there.
    try {
      integrate_run(y.data(), records, lockstep, equations_, calendar);
      ADD_FAILURE() << "the run went past the rescale";
    } catch (const FitError &e) {
      EXPECT_STREQ(e.what(), "Population equilibrium smaller than real 1850 population\n");
    }
    EXPECT_EQ(lockstep.difference(), "");
    EXPECT_EQ(lockstep.weeks(), calendar.burnin_years * NWEEKS);
    return;
  }
  integrate_run(y.data(), records, lockstep, equations_, calendar);
  EXPECT_EQ(lockstep.difference(), "");
  EXPECT_EQ(lockstep.weeks(), (NYEARS_FAKE + 1 + NYEARS - 1) * NWEEKS);
  // GSL evaluates once per call (an accepted trial ends each) and 13 times
  // per trial: its counts mean what GslWeeks says they mean.
  const rk8pd::StepCounts gsl = lockstep.gsl_counts();
  EXPECT_EQ(gsl.evaluations, gsl.accepted + rk8pd::NSTAGES * (gsl.accepted + gsl.rejected));
  EXPECT_GE(gsl.accepted, lockstep.weeks());
  // Ours leaves out only evaluations that cannot change a bit.
  EXPECT_LT(lockstep.evaluations(), gsl.evaluations);
}

INSTANTIATE_TEST_SUITE_P(Example, LockstepRun,
                         ::testing::Values(
                             // Near the example's truth.
                             RunCase{"Example", 0.919, 0.0, 0.0, 0.0, false, true},
                             // An epidemic so fast that two trials in five fail.
                             RunCase{"LargeBeta", 40.0, 0.0, 0.0, 0.0, false, false},
                             // Contacts that are not finite numbers: every derivative is evaluated.
                             RunCase{"InfiniteContact", 0.919, INF, 0.0, 0.0, true, true},
                             RunCase{"ContactNotANumber", 0.919, NAN_, 0.0, 0.0, true, true},
                             // An infinite start: infinities meet and the state is soon no number.
                             RunCase{"InfiniteStart", 0.919, 0.0, INF, 0.0, true, true},
                             // The last age's mortality, the last value the check of the
                             // inputs reads, not finite.
                             RunCase{"LastAgeMortalityInfinite", 0.919, 0.0, 0.0, INF, true, true},
                             RunCase{"LastAgeMortalityNotANumber", 0.919, 0.0, 0.0, NAN_, true,
                                     true}),
                         [](const ::testing::TestParamInfo<RunCase> &info) {
                           return std::string(info.param.name);
                         });

// ---- The control ----------------------------------------------------------------

// The week's control: a tolerance of 1e-6 alone, gsl_odeiv_control_y_new(1e-6, 0).
constexpr rk8pd::Control ABSOLUTE = {.eps_abs = 1e-6};

// Which of GSL's constructors a control stands for: gsl_odeiv_control_y_new,
// which fixes a_y and a_dydt itself, or gsl_odeiv_control_standard_new.
enum class GslControl { Y_NEW, STANDARD };

// A control under test, and GSL's that it stands for.
struct ControlCase {
  const char *name;
  rk8pd::Control control;
  GslControl kind;
};

gsl_odeiv_control *gsl_control(const rk8pd::Control &c, GslControl kind) {
  return kind == GslControl::Y_NEW
             ? gsl_odeiv_control_y_new(c.eps_abs, c.eps_rel)
             : gsl_odeiv_control_standard_new(c.eps_abs, c.eps_rel, c.a_y, c.a_dydt);
}

// What GSL's standard control with the rk8pd stepper makes of a trial of
// step h: decrease the step (and to what), increase it (to what), or keep it.
struct GslAdjustment {
  int code;  // GSL_ODEIV_HADJ_DEC, _INC or _NIL
  double h;
};

GslAdjustment gsl_adjustment(const std::vector<double> &y, const std::vector<double> &yerr,
                             const std::vector<double> &yp, double h,
                             const rk8pd::Control &control = ABSOLUTE,
                             GslControl kind = GslControl::Y_NEW) {
  gsl_odeiv_step *step = gsl_odeiv_step_alloc(gsl_odeiv_step_rk8pd, y.size());
  gsl_odeiv_control *gsl = gsl_control(control, kind);
  GslAdjustment a{0, h};
  a.code = gsl_odeiv_control_hadjust(gsl, step, y.data(), yerr.data(), yp.data(), &a.h);
  gsl_odeiv_control_free(gsl);
  gsl_odeiv_step_free(step);
  return a;
}

// GSL's increase from the control's constants. The stepper has no use for it
// (every interval starts from the same trial step), but the constants must be
// GSL's all the same.
double increased_step(const rk8pd::Control &c, double h, double rmax) {
  double r = c.safety / std::pow(rmax, 1.0 / (c.order + 1.0));
  if (r > c.max_increase) r = c.max_increase;
  if (r < c.min_increase) r = c.min_increase;
  return r * h;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The stepper retries with decreased_step(h, rmax), to the bit, exactly where
// GSL's control decreases the step; GSL increases the step exactly where the
// ratio is below increase_below, to increased_step, and keeps it otherwise.
void expect_gsls_decision(double rmax, double h, const GslAdjustment &gsl, const char *name,
                          const rk8pd::Control &control = ABSOLUTE) {
  if (gsl.code == GSL_ODEIV_HADJ_DEC) {
    EXPECT_GT(rmax, control.decrease_above) << name;
    const double ours = rk8pd::decreased_step(control, h, rmax);
    EXPECT_TRUE(same_bits(ours, gsl.h)) << name << ": step " << ours << " vs GSL's " << gsl.h;
  } else {
    EXPECT_LE(rmax, control.decrease_above) << name;
    EXPECT_EQ(gsl.code == GSL_ODEIV_HADJ_INC, rmax < control.increase_below)
        << name << ": " << rmax;
    const double ours = gsl.code == GSL_ODEIV_HADJ_INC ? increased_step(control, h, rmax) : h;
    EXPECT_TRUE(same_bits(ours, gsl.h)) << name << ": step " << ours << " vs GSL's " << gsl.h;
  }
}

// The ratio from the largest error, as the stepper computes it where the
// derivative at the new state is finite, and the value-by-value ratio with a
// finite derivative, against what GSL's control does with the same trial:
// states and errors that are not finite included, and errors that make GSL
// decrease, keep and increase the step (by the most and by less).
TEST(Rk8pdControl, LargestErrorGivesGslsRatio) {
  struct Case {
    const char *name;
    std::vector<double> y, yerr;
  };
  const Case cases[] = {
      {"finite", {1.0, -2.0, 3.0, 0.0, 5.0}, {1e-7, -3e-6, 2e-6, 0.0, 1e-9}},
      {"all zero errors", {1.0, 1.0, 1.0, 1.0, 1.0}, {0.0, -0.0, 0.0, 0.0, 0.0}},
      {"tiny errors", {1.0, 1.0, 1.0, 1.0, 1.0}, {1e-300, 4e-320, 0.0, 0.0, 0.0}},
      {"errors near the tolerance", {1.0, 1.0, 1.0, 1.0, 1.0}, {4e-7, 1.2e-6, 0.0, 0.0, 0.0}},
      {"errors kept", {1.0, 1.0, 1.0, 1.0, 1.0}, {4e-7, 8e-7, 0.0, 0.0, 0.0}},
      {"errors a third of it", {1.0, 1.0, 1.0, 1.0, 1.0}, {3e-7, 1e-7, 0.0, 0.0, 0.0}},
      {"errors just under half of it", {1.0, 1.0, 1.0, 1.0, 1.0}, {4.6e-7, 0.0, 0.0, 0.0, 0.0}},
      {"state not a number", {NAN_, 1.0, 1.0, 1.0, 1.0}, {1.0, 2e-6, 0.0, 0.0, 0.0}},
      {"state infinite", {1.0, -INF, 1.0, 1.0, 1.0}, {0.0, 5.0, 3e-6, 0.0, 0.0}},
      {"error infinite", {1.0, 1.0, 1.0, 1.0, 1.0}, {0.0, -INF, 3e-6, 0.0, 0.0}},
      {"error not a number", {1.0, 1.0, 1.0, 1.0, 1.0}, {NAN_, 1e-6, 3e-6, 0.0, 0.0}},
      {"nothing finite", {NAN_, INF, NAN_, -INF, NAN_}, {1.0, 1.0, 1.0, 1.0, 1.0}},
  };
  const std::vector<double> finite_yp = {1.0, -1e300, 0.0, 7.0, -0.0};
  constexpr double H = 0.5;
  ASSERT_TRUE(rk8pd::absolute_only(ABSOLUTE));
  std::set<int> decisions;
  for (const Case &c : cases) {
    const int n = static_cast<int>(c.y.size());
    double largest = 0.0;  // as final_sum finds it
    for (int i = 0; i < n; ++i) {
      const double e = std::fabs(c.yerr[i]);
      if (std::isfinite(c.y[i]) && !std::isnan(e) && e > largest) largest = e;
    }
    const double fast = rk8pd::max_error_ratio(ABSOLUTE, largest);
    const double by_value =
        rk8pd::max_error_ratio(ABSOLUTE, n, H, c.y.data(), c.yerr.data(), finite_yp.data());
    EXPECT_TRUE(same_bits(fast, by_value)) << c.name << ": " << fast << " vs " << by_value;
    EXPECT_GE(by_value, DBL_MIN) << c.name;
    const GslAdjustment gsl = gsl_adjustment(c.y, c.yerr, finite_yp, H);
    expect_gsls_decision(fast, H, gsl, c.name);
    decisions.insert(gsl.code);
  }
  EXPECT_EQ(decisions.size(), 3u) << "the cases must reach every decision";
}

// Where the derivative is not finite, its value drops out of the maximum, as
// out of GSL's.
TEST(Rk8pdControl, DerivativeNotFiniteDropsItsValue) {
  const std::vector<double> y = {1.0, 1.0, 1.0, 1.0};
  const std::vector<double> yp = {INF, NAN_, 1.0, 1e300};
  constexpr double H = 0.5;
  for (const std::vector<double> &yerr :
       {std::vector<double>{5e-6, 2e-6, 1e-7, 0.0}, {5e-6, 2e-6, 3e-6, 0.0}}) {
    const double rmax = rk8pd::max_error_ratio(ABSOLUTE, 4, H, y.data(), yerr.data(), yp.data());
    EXPECT_EQ(rmax, yerr[2] / 1e-6);
    expect_gsls_decision(rmax, H, gsl_adjustment(y, yerr, yp, H), "derivative");
  }
}

// Relative tolerances, with the state's and the derivative's weights as
// gsl_odeiv_control_y_new fixes them and as gsl_odeiv_control_standard_new
// takes them: the value-by-value ratio makes GSL's decision, and the stepper
// no longer skips the derivative.
TEST(Rk8pdControl, RelativeTolerancesAreGsls) {
  const ControlCase controls[] = {
      {"relative", {.eps_abs = 1e-8, .eps_rel = 1e-6}, GslControl::Y_NEW},
      {"relative alone", {.eps_abs = 0.0, .eps_rel = 1e-6}, GslControl::Y_NEW},
      {"state weighted", {.eps_abs = 1e-8, .eps_rel = 1e-6, .a_y = 0.25}, GslControl::STANDARD},
      {"derivative weighted",
       {.eps_abs = 1e-8, .eps_rel = 1e-6, .a_y = 1.0, .a_dydt = 3.0},
       GslControl::STANDARD},
  };
  const std::vector<double> y = {1.0, -2e3, 3.5, 0.0, 1e-3, INF};
  const std::vector<double> yp = {2.0, 1e4, -INF, 7.0, 0.0, 1.0};
  const std::vector<std::vector<double>> errors = {
      {1e-7, 1e-4, 0.0, 1e-9, 1e-11, 1.0},    // decreased under every control
      {1e-7, 1e-3, 0.0, 1e-10, 1e-11, 1.0},   // the big state's error decides
      {5e-7, 2e-4, 3.0, 1e-8, 1e-11, 0.0},    // near the threshold of the absolute part
      {1e-12, 1e-9, 0.0, 1e-15, 1e-14, 0.0},  // increased
  };
  constexpr double H = 0.125;
  std::set<int> decisions;
  for (const ControlCase &c : controls) {
    EXPECT_FALSE(rk8pd::absolute_only(c.control)) << c.name;
    for (const std::vector<double> &yerr : errors) {
      const double rmax = rk8pd::max_error_ratio(c.control, static_cast<int>(y.size()), H,
                                                 y.data(), yerr.data(), yp.data());
      const GslAdjustment gsl = gsl_adjustment(y, yerr, yp, H, c.control, c.kind);
      expect_gsls_decision(rmax, H, gsl, c.name, c.control);
      decisions.insert(gsl.code);
    }
  }
  EXPECT_EQ(decisions.size(), 3u) << "the cases must reach every decision";
}

// GSL's decrease for errors from just over the threshold to infinite: never
// below a fifth of the step.
TEST(Rk8pdControl, DecreaseIsGslsAndAtMostFivefold) {
  const double errors[] = {std::nextafter(1.1e-6, 1.0), 1.2e-6, 2e-6, 1e-3, 1.7e-1, 1e6, INF};
  for (const double h : {1.0, 0.5, 0.25, 3e-9}) {
    for (const double error : errors) {
      const GslAdjustment gsl = gsl_adjustment({1.0}, {error}, {0.0}, h);
      ASSERT_EQ(gsl.code, GSL_ODEIV_HADJ_DEC) << error;
      // The ratio as GSL forms it: the tolerance is eps_abs alone.
      const double ours = rk8pd::decreased_step(ABSOLUTE, h, error / 1e-6);
      EXPECT_TRUE(same_bits(ours, gsl.h))
          << "h " << h << ", error " << error << ": " << ours << " vs GSL's " << gsl.h;
      EXPECT_GE(ours, 0.2 * h);
      EXPECT_LT(ours, h);
    }
  }
}

// ---- The stepper on a small system ----------------------------------------------

// Three van der Pol oscillators of growing stiffness, each with a value that
// follows it, in groups of four: the stepper must take GSL's trials with every
// control, including those that read the derivative at every new state.
constexpr double TOY_MU[] = {1.0, 4.0, 12.0};
constexpr rk8pd::Shape TOY_SHAPE{3, 4};

int toy_rhs(double, const double y[], double f[], void *) {
  for (int g = 0; g < TOY_SHAPE.groups; ++g) {
    const double *v = y + g * TOY_SHAPE.group_size;
    double *d = f + g * TOY_SHAPE.group_size;
    d[0] = v[1];
    d[1] = TOY_MU[g] * (1.0 - v[0] * v[0]) * v[1] - v[0];
    d[2] = v[0] - 0.5 * v[2];
    d[3] = v[2] * v[1] - v[3];
  }
  return GSL_SUCCESS;
}

class ToySystem {
 public:
  void derivatives(const double *y, double *dydt) {
    ++evaluations;
    toy_rhs(0.0, y, dydt, nullptr);
  }
  // The equations are cubic: below 1e100 every value of them and h times it
  // is finite.
  bool derivatives_finite(const double *y) {
    for (int i = 0; i < TOY_SHAPE.size(); ++i)
      if (!(std::fabs(y[i]) < 1e100)) return false;
    ++skipped;
    return true;
  }
  void derivatives_skipped(const double *) {}
  long evaluations = 0, skipped = 0;
};

TEST(Rk8pdLockstep, SmallSystemTakesGslsTrialsUnderEveryControl) {
  const ControlCase controls[] = {
      {"absolute", ABSOLUTE, GslControl::Y_NEW},
      {"relative", {.eps_abs = 1e-9, .eps_rel = 1e-7}, GslControl::Y_NEW},
      {"derivative weighted",
       {.eps_abs = 1e-9, .eps_rel = 1e-7, .a_y = 0.5, .a_dydt = 2.0},
       GslControl::STANDARD},
  };
  constexpr int INTERVALS = 12;
  constexpr double H_START = 1.0;
  const std::vector<double> start = {2.0, 0.0, 0.1, 0.0, 1.0, 1.0, 0.0, 0.5, -1.5, 0.5, 1.0, 1.0};
  const int n = TOY_SHAPE.size();
  for (const ControlCase &c : controls) {
    for (const KernelChoice choice : {KernelChoice::FOR_THIS_CPU, KernelChoice::PORTABLE}) {
      SCOPED_TRACE(std::string(c.name) + (choice == KernelChoice::PORTABLE ? ", portable" : ""));
      gsl_odeiv_step *step = gsl_odeiv_step_alloc(gsl_odeiv_step_rk8pd, n);
      gsl_odeiv_control *control = gsl_control(c.control, c.kind);
      gsl_odeiv_evolve *evolve = gsl_odeiv_evolve_alloc(n);
      long gsl_evaluations = 0;
      gsl_odeiv_system system = {
          [](double t, const double y[], double f[], void *count) {
            ++*static_cast<long *>(count);
            return toy_rhs(t, y, f, nullptr);
          },
          nullptr, static_cast<size_t>(n), &gsl_evaluations};
      ToySystem toy;
      Rk8pd<ToySystem> ours(toy, TOY_SHAPE, c.control, choice);
      std::vector<double> y = start, y_gsl = start;
      for (int k = 0; k < INTERVALS; ++k) {
        double t = k;
        while (t < k + 1) {
          double h = H_START;
          ASSERT_EQ(gsl_odeiv_evolve_apply(evolve, control, step, &system, &t, k + 1, &h,
                                           y_gsl.data()),
                    GSL_SUCCESS);
        }
        ASSERT_TRUE(ours.integrate(k, k + 1, H_START, y.data()));
        for (int i = 0; i < n; ++i)
          ASSERT_TRUE(same_bits(y[i], y_gsl[i]))
              << "interval " << k << ", value " << i << ": " << y[i] << " vs GSL's " << y_gsl[i];
        ASSERT_EQ(ours.counts().accepted + ours.counts().rejected, static_cast<long>(evolve->count))
            << "interval " << k;
        ASSERT_EQ(ours.counts().rejected, static_cast<long>(evolve->failed_steps))
            << "interval " << k;
      }
      // The control must have had work to do.
      EXPECT_GT(ours.counts().rejected, 0);
      EXPECT_GT(ours.counts().accepted, 2 * INTERVALS);
      // Every evaluation counted, and only the derivatives that cannot matter
      // left out: none where the tolerance reads the state or the derivative.
      EXPECT_EQ(ours.counts().evaluations, toy.evaluations);
      EXPECT_EQ(toy.evaluations + toy.skipped, gsl_evaluations);
      EXPECT_EQ(toy.skipped > 0, rk8pd::absolute_only(c.control));
      gsl_odeiv_evolve_free(evolve);
      gsl_odeiv_control_free(control);
      gsl_odeiv_step_free(step);
    }
  }
}

}  // namespace

// ---- The kernels -----------------------------------------------------------------

// GSL's stage 13 multiplies k12 by a weight of 0, and 0 * inf is no number:
// the term must stay where a simpler sum would drop it.
TEST(Rk8pdKernels, ZeroWeightOfStage13KeepsNonFiniteK12) {
  const rk8pd::Shape shape{2, 5};
  const int n = shape.size();
  std::vector<std::vector<double>> stages(rk8pd::NSTAGES, std::vector<double>(n, 0.5));
  stages[11][1] = INF;
  stages[11][7] = NAN_;
  const double *k[rk8pd::NSTAGES];
  for (int s = 0; s < rk8pd::NSTAGES; ++s) k[s] = stages[s].data();
  const std::vector<double> y(n, 1.0);
  for (bool portable : {false, true}) {
    std::vector<double> ytmp(n, 0.0);
    rk8pd::kernels(portable ? KernelChoice::PORTABLE : KernelChoice::FOR_THIS_CPU)
        .stage_state(13, shape, 0.25, y.data(), k, ytmp.data());
    for (int i = 0; i < n; ++i) {
      if (i == 1 || i == 7)
        EXPECT_TRUE(std::isnan(ytmp[i])) << "entry " << i << " portable " << portable;
      else if (i % 5 < 4)
        EXPECT_TRUE(std::isfinite(ytmp[i])) << "entry " << i << " portable " << portable;
      else
        EXPECT_EQ(ytmp[i], 0.0) << "entry " << i << ": the equations do not read it";
    }
  }
}

// ---- What the stepper knows of the equations --------------------------------------

// States and inputs the check must refuse, because diff_mod gives a value that
// is not finite for them (or could): each case changes one thing of a
// realistic state and year.
TEST(RatesFinite, CheckRefusesWhatOverflowsOrIsNoNumber) {
  constexpr int YEAR = 3;
  auto model_inputs = std::make_unique<ModelInputs>();
  Demography &d = model_inputs->demography;
  ContactTable contacts(NYEARS);
  for (int a = 0; a < NAGES; ++a) {
    d.mortality[a][YEAR] = 0.01;
    for (int j = 0; j < NAGES; ++j) contacts.at(YEAR, a, j) = 1.0 + a % 7;
  }
  d.crude_birth_rate[YEAR] = 0.02;
  model_inputs->gamma = 0.5;
  ModelEquations equations{.inputs = model_inputs.get(),
                           .contacts = &contacts,
                           .beta = 0.5,
                           .waning = 0.1,
                           .year = YEAR};
  std::vector<double> y(NSTATE, 0.0);
  for (int a = 0; a < NAGES; ++a)
    for (int c = MATERNAL; c <= REMOVED; ++c) y[a * NEPICLASSES + c] = 1000.0 + a + c;
  auto rates_finite = [&](const std::vector<double> &state) {
    std::vector<double> f(NSTATE);
    diff_mod(0.0, state.data(), f.data(), &equations);
    for (double v : f)
      if (!std::isfinite(v)) return false;
    return true;
  };
  // The copy chosen for this processor and the baseline copy.
  struct Checks {
    const char *name;
    bool (*inputs)(const ModelEquations &, int);
    bool (*state)(const double *);
  };
  const Checks copies[] = {
      {"chosen", diff_mod_inputs_bounded, diff_mod_state_bounded},
      {"portable", diff_mod_inputs_bounded_portable, diff_mod_state_bounded_portable}};
  ASSERT_TRUE(rates_finite(y));
  for (const Checks &check : copies) {
    ASSERT_TRUE(check.inputs(equations, YEAR)) << check.name;
    ASSERT_TRUE(check.state(y.data())) << check.name;
    // The equations never read the new-infection counter.
    std::vector<double> counter = y;
    counter[89 * NEPICLASSES + NEW_INFECTIONS] = INF;
    counter[7 * NEPICLASSES + NEW_INFECTIONS] = NAN_;
    EXPECT_TRUE(check.state(counter.data())) << check.name;
  }

  struct StateCase {
    const char *name;
    int entry;
    double value;
  };
  const StateCase states[] = {
      {"infinite susceptibles", 5 * NEPICLASSES + SUSCEPTIBLE, INF},
      {"infected no number", 9 * NEPICLASSES + INFECTED, NAN_},
      {"maternal near the top of the range", 0 * NEPICLASSES + MATERNAL, 1e308},
      {"removed -1e200", 40 * NEPICLASSES + REMOVED, -1e200},
  };
  for (const StateCase &c : states) {
    std::vector<double> bad = y;
    bad[c.entry] = c.value;
    for (const Checks &check : copies)
      EXPECT_FALSE(check.state(bad.data())) << c.name << ", " << check.name;
  }
  struct InputCase {
    const char *name;
    double *where;
    double value;
  };
  const InputCase inputs[] = {
      {"contact infinite", &contacts.at(YEAR, 50, 4), INF},
      {"contact no number", &contacts.at(YEAR, 0, 89), NAN_},
      {"contact 1e200", &contacts.at(YEAR, 89, 0), 1e200},
      {"mortality infinite", &d.mortality[17][YEAR], INF},
      {"mortality of the last age no number", &d.mortality[NAGES - 1][YEAR], NAN_},
      {"birth rate no number", &d.crude_birth_rate[YEAR], NAN_},
      {"beta 1e100", &equations.beta, 1e100},
      {"gamma infinite", &model_inputs->gamma, INF},
      {"waning no number", &equations.waning, NAN_},
  };
  for (const InputCase &c : inputs) {
    const double saved = *c.where;
    *c.where = c.value;
    for (const Checks &check : copies)
      EXPECT_FALSE(check.inputs(equations, YEAR)) << c.name << ", " << check.name;
    *c.where = saved;
  }
  // The year asked about is the one read, whatever the equations' year.
  d.mortality[5][YEAR + 1] = INF;
  for (const Checks &check : copies) {
    EXPECT_TRUE(check.inputs(equations, YEAR)) << check.name;
    EXPECT_FALSE(check.inputs(equations, YEAR + 1)) << check.name;
  }
}
