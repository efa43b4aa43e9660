// Operations on the state vector between integrations: the seeded initial
// state, the yearly aging and the rescale to the first year's population.
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/fit_error.hpp"
#include "model/population_state.hpp"
#include "model/seeding.hpp"
#include "model/strategy_0.hpp"
#include "model_fixture.hpp"

namespace {

double &at(std::vector<double> &v, int age, int c) { return v[age * NEPICLASSES + c]; }

class StateOperations : public ::testing::Test {
 protected:
  void SetUp() override { rng_ = gsl_rng_alloc(gsl_rng_mt19937); }
  void TearDown() override { gsl_rng_free(rng_); }

  // The age the next seeding draw of rng_ will pick, read from a copy.
  int next_seeded_age() const {
    gsl_rng *copy = gsl_rng_clone(rng_);
    const int age = static_cast<int>(gsl_rng_uniform_int(copy, NAGES));
    gsl_rng_free(copy);
    return age;
  }

  // The seeding of run 0 drawn from rng_, put into y.
  void seed_run(std::vector<double> &y) { seed_state(set_initial_conditions(0, rng_), y.data()); }

  gsl_rng *rng_ = nullptr;
  const Calendar calendar_;  // the default calendar: 1850 first
};

TEST_F(StateOperations, InitialConditionsSeedOneInfection) {
  for (unsigned long seed : {1ul, 2ul, 3ul, 12345ul}) {
    gsl_rng_set(rng_, seed);
    const int seeded = next_seeded_age();
    if (seeded == 0) continue;            // covered below
    std::vector<double> y(NSTATE, -3.0);  // garbage that must be overwritten
    seed_run(y);
    for (int c = 0; c < NEPICLASSES; ++c) EXPECT_EQ(at(y, 0, c), -3.0) << "age 0 is left as passed";
    for (int a = 1; a < NAGES; ++a) {
      const bool s = a == seeded;
      EXPECT_EQ(at(y, a, MATERNAL), 0.0) << "age " << a;
      EXPECT_EQ(at(y, a, SUSCEPTIBLE), s ? 199999.0 : 200000.0) << "age " << a;
      EXPECT_EQ(at(y, a, INFECTED), s ? 1.0 : 0.0) << "age " << a;
      EXPECT_EQ(at(y, a, REMOVED), 0.0) << "age " << a;
      EXPECT_EQ(at(y, a, NEW_INFECTIONS), s ? 1.0 : 0.0) << "age " << a;
    }
    // Exactly one draw was consumed.
    gsl_rng *replay = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(replay, seed);
    gsl_rng_uniform_int(replay, NAGES);
    EXPECT_EQ(gsl_rng_get(replay), gsl_rng_get(rng_)) << "seed " << seed;
    gsl_rng_free(replay);
  }
}

// A draw of age 0, which holds nobody at the start, seeds no infection at all.
TEST_F(StateOperations, DrawOnEmptyAgeZeroSeedsNothing) {
  unsigned long seed = 1;
  for (;; ++seed) {
    gsl_rng_set(rng_, seed);
    if (gsl_rng_uniform_int(rng_, NAGES) == 0) break;
    ASSERT_LT(seed, 100000ul) << "no seed drawing age 0";
  }
  gsl_rng_set(rng_, seed);
  std::vector<double> y(NSTATE, 0.0);
  seed_run(y);
  for (int c = 0; c < NEPICLASSES; ++c) EXPECT_EQ(at(y, 0, c), 0.0);
  for (int a = 1; a < NAGES; ++a) {
    EXPECT_EQ(at(y, a, SUSCEPTIBLE), 200000.0) << "age " << a;
    EXPECT_EQ(at(y, a, INFECTED), 0.0) << "age " << a;
    EXPECT_EQ(at(y, a, NEW_INFECTIONS), 0.0) << "age " << a;
  }
}

TEST_F(StateOperations, AgingShiftsPeopleNotCounters) {
  std::vector<double> y(NSTATE);
  for (int a = 0; a < NAGES; ++a)
    for (int c = 0; c < NEPICLASSES; ++c) at(y, a, c) = 10.0 * a + c;
  aging(y.data(), 5);
  for (int c = MATERNAL; c <= REMOVED; ++c) {
    EXPECT_EQ(at(y, 0, c), 0.0) << "class " << c;
    for (int a = 1; a < NAGES; ++a) EXPECT_EQ(at(y, a, c), 10.0 * (a - 1) + c) << "age " << a;
  }
  for (int a = 0; a < NAGES; ++a) EXPECT_EQ(at(y, a, NEW_INFECTIONS), 10.0 * a + 4) << "age " << a;
}

// rescale_pop trusts the population as the equations left it, even when it
// is not the total of y: here it is twice the 1850 population, so everything
// is halved, whatever y adds up to.
TEST_F(StateOperations, RescaleUsesThePopulationAsGiven) {
  std::vector<double> totp(NAGES, -1.0);
  std::vector<double> y(NSTATE);
  double expected_total = 0.0;
  for (int a = 0; a < NAGES; ++a) {
    for (int c = MATERNAL; c <= REMOVED; ++c) {
      at(y, a, c) = 2.0 * (a + 1) * (c + 1);
      expected_total += (a + 1) * (c + 1);
    }
    at(y, a, NEW_INFECTIONS) = 7.0;
  }
  const double total = rescale_pop(y.data(), 2.0 * POP1850, calendar_, totp.data());
  for (int a = 0; a < NAGES; ++a) {
    for (int c = MATERNAL; c <= REMOVED; ++c)
      EXPECT_EQ(at(y, a, c), (a + 1.0) * (c + 1)) << "age " << a << " class " << c;
    EXPECT_EQ(at(y, a, NEW_INFECTIONS), 0.0) << "age " << a;
    EXPECT_EQ(totp[a], (a + 1.0) * 10) << "age " << a;  // 1 + 2 + 3 + 4
  }
  EXPECT_EQ(total, expected_total);
}

TEST_F(StateOperations, RescaleToThe1850Population) {
  std::vector<double> totp(NAGES);
  TestRandom random(3);
  std::vector<double> y(NSTATE);
  double population = 0.0;
  for (int a = 0; a < NAGES; ++a)
    for (int c = MATERNAL; c <= NEW_INFECTIONS; ++c) {
      at(y, a, c) = random.uniform(1e5, 3e5);
      if (c != NEW_INFECTIONS) population += at(y, a, c);
    }
  const std::vector<double> before = y;
  const double factor = POP1850 / population;
  const double rescaled = rescale_pop(y.data(), population, calendar_, totp.data());
  EXPECT_NEAR(rescaled, POP1850, POP1850 * 1e-12);
  double total = 0.0;
  for (int a = 0; a < NAGES; ++a) {
    for (int c = MATERNAL; c <= REMOVED; ++c)
      EXPECT_NEAR(at(y, a, c), before[a * NEPICLASSES + c] * factor, at(y, a, c) * 1e-14);
    total += totp[a];
  }
  EXPECT_EQ(total, rescaled);
}

// Exactly the first year's population is enough; one person fewer, or a
// population that is not a number, ends the run with a message naming the
// calendar's first year.
TEST_F(StateOperations, RescaleRefusesTooSmallAPopulation) {
  Calendar later;
  later.first_year = 1900;
  later.first_year_population = 1e6;
  struct Case {
    const Calendar &calendar;
    const char *message;
  };
  const Case cases[] = {
      {calendar_, "Population equilibrium smaller than real 1850 population\n"},
      {later, "Population equilibrium smaller than real 1900 population\n"},
  };
  for (const Case &k : cases) {
    const double target = k.calendar.first_year_population;
    std::vector<double> totp(NAGES);
    std::vector<double> y(NSTATE, 1.0);
    EXPECT_EQ(rescale_pop(y.data(), target, k.calendar, totp.data()), NSTATE - NAGES);
    EXPECT_EQ(y[0], 1.0);  // scaled by exactly 1

    for (double population : {target - 1.0, 0.0, -5.0, std::nan("")}) {
      try {
        rescale_pop(y.data(), population, k.calendar, totp.data());
        ADD_FAILURE() << "no error for " << population;
      } catch (const FitError &e) {
        EXPECT_STREQ(e.what(), k.message) << population;
      }
      EXPECT_EQ(y[0], 1.0) << "the state is left as it was";
    }
  }
}

}  // namespace
