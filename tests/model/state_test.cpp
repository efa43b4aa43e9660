// Operations on the state vector between integrations: the seeded initial
// state, the yearly aging and the rescale to the 1850 population.
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model_globals.hpp"
#include "model/strategy_0.hpp"

namespace {

double &at(std::vector<double> &v, int age, int c) { return v[age * NEPICLASSES + c]; }

class StateOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_process_state();
    R_GLOBAL = gsl_rng_alloc(gsl_rng_mt19937);
  }
  void TearDown() override {
    gsl_rng_free(R_GLOBAL);
    R_GLOBAL = nullptr;
    reset_process_state();
  }

  // The age the next seeding draw of R_GLOBAL will pick, read from a copy.
  static int next_seeded_age() {
    gsl_rng *copy = gsl_rng_clone(R_GLOBAL);
    const int age = static_cast<int>(gsl_rng_uniform_int(copy, NAGES));
    gsl_rng_free(copy);
    return age;
  }
};

TEST_F(StateOperations, InitialConditionsSeedOneInfection) {
  for (unsigned long seed : {1ul, 2ul, 3ul, 12345ul}) {
    gsl_rng_set(R_GLOBAL, seed);
    const int seeded = next_seeded_age();
    if (seeded == 0) continue;            // covered below
    std::vector<double> y(NSTATE, -3.0);  // garbage that must be overwritten
    set_initial_conditions(0, y.data());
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
    EXPECT_EQ(gsl_rng_get(replay), gsl_rng_get(R_GLOBAL)) << "seed " << seed;
    gsl_rng_free(replay);
  }
}

// A draw of age 0, which holds nobody at the start, seeds no infection at all.
TEST_F(StateOperations, DrawOnEmptyAgeZeroSeedsNothing) {
  unsigned long seed = 1;
  for (;; ++seed) {
    gsl_rng_set(R_GLOBAL, seed);
    if (gsl_rng_uniform_int(R_GLOBAL, NAGES) == 0) break;
    ASSERT_LT(seed, 100000ul) << "no seed drawing age 0";
  }
  gsl_rng_set(R_GLOBAL, seed);
  std::vector<double> y(NSTATE, 0.0);
  set_initial_conditions(0, y.data());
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

// rescale_pop trusts POPULATIONSIZE as the equations left it, even when it is
// not the total of y: here it is twice the 1850 population, so everything is
// halved, whatever y adds up to.
TEST_F(StateOperations, RescaleUsesThePopulationAsGiven) {
  std::vector<double> totp(NAGES, -1.0);
  TOTP = totp.data();
  std::vector<double> y(NSTATE);
  double expected_total = 0.0;
  for (int a = 0; a < NAGES; ++a) {
    for (int c = MATERNAL; c <= REMOVED; ++c) {
      at(y, a, c) = 2.0 * (a + 1) * (c + 1);
      expected_total += (a + 1) * (c + 1);
    }
    at(y, a, NEW_INFECTIONS) = 7.0;
  }
  POPULATIONSIZE = 2.0 * POP1850;
  rescale_pop(0, y.data());
  EXPECT_EQ(SCALINGPOP, 0.5);
  for (int a = 0; a < NAGES; ++a) {
    for (int c = MATERNAL; c <= REMOVED; ++c)
      EXPECT_EQ(at(y, a, c), (a + 1.0) * (c + 1)) << "age " << a << " class " << c;
    EXPECT_EQ(at(y, a, NEW_INFECTIONS), 0.0) << "age " << a;
    EXPECT_EQ(totp[a], (a + 1.0) * 10) << "age " << a;  // 1 + 2 + 3 + 4
  }
  EXPECT_EQ(POPULATIONSIZE, expected_total);
}

TEST_F(StateOperations, RescaleToThe1850Population) {
  std::vector<double> totp(NAGES);
  TOTP = totp.data();
  TestRandom random(3);
  std::vector<double> y(NSTATE);
  POPULATIONSIZE = 0.0;
  for (int a = 0; a < NAGES; ++a)
    for (int c = MATERNAL; c <= NEW_INFECTIONS; ++c) {
      at(y, a, c) = random.uniform(1e5, 3e5);
      if (c != NEW_INFECTIONS) POPULATIONSIZE += at(y, a, c);
    }
  const std::vector<double> before = y;
  const double factor = POP1850 / POPULATIONSIZE;
  rescale_pop(0, y.data());
  EXPECT_NEAR(POPULATIONSIZE, POP1850, POP1850 * 1e-12);
  double total = 0.0;
  for (int a = 0; a < NAGES; ++a) {
    for (int c = MATERNAL; c <= REMOVED; ++c)
      EXPECT_NEAR(at(y, a, c), before[a * NEPICLASSES + c] * factor, at(y, a, c) * 1e-14);
    total += totp[a];
  }
  EXPECT_EQ(total, POPULATIONSIZE);
}

// Exactly the 1850 population is enough; one person fewer, or a population
// that is not a number, ends the run.
TEST_F(StateOperations, RescaleRefusesTooSmallAPopulation) {
  std::vector<double> totp(NAGES);
  TOTP = totp.data();
  std::vector<double> y(NSTATE, 1.0);
  POPULATIONSIZE = POP1850;
  rescale_pop(0, y.data());
  EXPECT_EQ(SCALINGPOP, 1.0);
  EXPECT_EQ(y[0], 1.0);

  for (double population : {POP1850 - 1.0, 0.0, -5.0, std::nan("")}) {
    POPULATIONSIZE = population;
    EXPECT_EXIT(rescale_pop(0, y.data()), ::testing::ExitedWithCode(1),
                "^Population equilibrium smaller than real 1850 population\n$")
        << population;
  }
}

}  // namespace
