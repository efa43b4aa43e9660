// The model's right-hand side. Small hand-worked states check the equations
// on the program's diff_mod (the build chosen for this processor), its
// baseline build diff_mod_portable and the straightforward diff_mod_reference;
// many random states, every year index and extreme magnitudes then check that
// the optimised builds agree with the reference to the last bit.
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "model/compute_c_matrix.hpp"
#include "model/diff_mod.hpp"
#include "model/population_state.hpp"
#include "model/seeding.hpp"
#include "model/strategy_0.hpp"
#include "model/week_integrator.hpp"
#include "model_fixture.hpp"
#include "reference/diff_mod_reference.hpp"

namespace {

constexpr int HAND_YEAR = 7;

double &at(std::vector<double> &v, int age, int c) { return v[age * NEPICLASSES + c]; }

// What the equations of every test read: inputs of their own (zero at
// first, the default calendar), the contacts of every year and the run's
// parameters.
class EquationsFixture {
 protected:
  EquationsFixture() {
    equations_.inputs = inputs_.get();
    equations_.contacts = &contacts_;
  }

  double &mortality(int age, int year) { return inputs_->demography.mortality[age][year]; }
  double &birth_rate(int year) { return inputs_->demography.crude_birth_rate[year]; }
  // The contact of exposed age `exposed` with age `contact`, as update_c_matrix
  // would leave it.
  void set_contact(int year, int exposed, int contact, double value) {
    contacts_.at(year, exposed, contact) = value;
  }

  std::unique_ptr<ModelInputs> inputs_ = std::make_unique<ModelInputs>();
  ContactTable contacts_{NYEARS};
  ModelEquations equations_;
};

struct Rhs {
  const char *name;
  RightHandSide function;
};

void PrintTo(const Rhs &rhs, std::ostream *os) { *os << rhs.name; }

class RhsEquations : public EquationsFixture, public ::testing::TestWithParam<Rhs> {
 protected:
  void SetUp() override {
    // Rates chosen so that every hand-worked value is exact: a yearly
    // mortality of 26 removes half of a class per week, the birth rate 13 adds
    // a quarter of the population per week.
    equations_.year = HAND_YEAR;
    for (int a = 0; a < NAGES; ++a)
      for (int year = 0; year < NYEARS; ++year) mortality(a, year) = year == HAND_YEAR ? 26.0 : 1e9;
    for (int year = 0; year < NYEARS; ++year) birth_rate(year) = year == HAND_YEAR ? 13.0 : 1e9;
    inputs_->gamma = 0.5;
    equations_.waning = 0.25;
    equations_.beta = 2.0;
  }

  std::vector<double> evaluate(const std::vector<double> &y) {
    std::vector<double> f(NSTATE, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(GetParam().function(0.0, y.data(), f.data(), &equations_), 0);
    return f;
  }
};

// Two populated ages, an empty third one that is a contact of both, and
// asymmetric contacts: the force of infection of age a runs over row a.
TEST_P(RhsEquations, HandWorkedState) {
  std::vector<double> y(NSTATE, 0.0);
  at(y, 0, MATERNAL) = 4, at(y, 0, SUSCEPTIBLE) = 8, at(y, 0, INFECTED) = 2, at(y, 0, REMOVED) = 2;
  at(y, 1, SUSCEPTIBLE) = 6, at(y, 1, INFECTED) = 2;
  at(y, 2, NEW_INFECTIONS) = 99;  // a counter, not people: age 2 stays empty
  set_contact(HAND_YEAR, 0, 0, 1), set_contact(HAND_YEAR, 0, 1, 2);
  set_contact(HAND_YEAR, 1, 0, 4), set_contact(HAND_YEAR, 1, 1, 8);
  set_contact(HAND_YEAR, 0, 2, 16), set_contact(HAND_YEAR, 1, 2, 16);  // empty: no 0 / 0
  set_contact(HAND_YEAR, 2, 0, 1);
  equations_.population = std::numeric_limits<double>::quiet_NaN();  // overwritten, not added to

  const std::vector<double> f = evaluate(y);
  // Prevalences 2/16 and 2/8; forces 2 * (1/8 + 2/4) = 5/4 and 2 * (4/8 + 8/4) = 5;
  // population 24, births 24 * 13 / 52 = 6.
  const double expected[3][NEPICLASSES] = {
      {-2 - 1 + 6, 1 - 10 - 4, 10 - 1 - 1, 1 - 1, 10},
      {0, -30 - 3, 30 - 1 - 1, 1, 30},
      {0, 0, 0, 0, 0},
  };
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < NEPICLASSES; ++c)
      EXPECT_EQ(f[a * NEPICLASSES + c], expected[a][c]) << "age " << a << " class " << c;
  for (int k = 3 * NEPICLASSES; k < NSTATE; ++k) EXPECT_EQ(f[k], 0.0) << "entry " << k;
  EXPECT_EQ(equations_.population, 24.0);
  EXPECT_EQ(diff_mod_population(y.data()), 24.0);
}

// Without infected people there is no infection: only waning, births and deaths.
TEST_P(RhsEquations, NoInfectedNoInfections) {
  std::vector<double> y(NSTATE, 0.0);
  for (int a = 0; a < NAGES; ++a) {
    at(y, a, MATERNAL) = 4.0 * (a % 3);
    at(y, a, SUSCEPTIBLE) = 2.0 * a;
    at(y, a, REMOVED) = 8.0;
    for (int j = 0; j < NAGES; ++j) set_contact(HAND_YEAR, a, j, 1.0 + a + j);
  }
  const std::vector<double> f = evaluate(y);
  double population = 0.0;
  for (int a = 0; a < NAGES; ++a) population += 4.0 * (a % 3) + 2.0 * a + 8.0;
  for (int a = 0; a < NAGES; ++a) {
    const double m = 4.0 * (a % 3), s = 2.0 * a;
    EXPECT_EQ(f[a * NEPICLASSES + NEW_INFECTIONS], 0.0) << "age " << a;
    EXPECT_EQ(f[a * NEPICLASSES + INFECTED], 0.0) << "age " << a;
    EXPECT_EQ(f[a * NEPICLASSES + SUSCEPTIBLE], m / 4 - s / 2) << "age " << a;
    EXPECT_EQ(f[a * NEPICLASSES + REMOVED], -4.0) << "age " << a;
    EXPECT_EQ(f[a * NEPICLASSES + MATERNAL], -m / 2 - m / 4 + (a == 0 ? population / 4 : 0.0))
        << "age " << a;
  }
}

// Births go to age 0 only, at the crude birth rate of the total population,
// wherever that population is and whichever class it is in.
TEST_P(RhsEquations, BirthsIntoAgeZeroFromTheWholePopulation) {
  equations_.waning = 0.0;
  inputs_->gamma = 0.0;
  for (int a = 0; a < NAGES; ++a) mortality(a, HAND_YEAR) = 0.0;
  std::vector<double> y(NSTATE, 0.0);
  at(y, 3, MATERNAL) = 8, at(y, 3, INFECTED) = 32;
  at(y, 40, SUSCEPTIBLE) = 40;
  at(y, 89, REMOVED) = 20;
  const std::vector<double> f = evaluate(y);
  EXPECT_EQ(f[MATERNAL], 25.0);  // 100 * 13 / 52
  for (int a = 1; a < NAGES; ++a) EXPECT_EQ(f[a * NEPICLASSES + MATERNAL], 0.0) << "age " << a;
  EXPECT_EQ(equations_.population, 100.0);

  at(y, 40, SUSCEPTIBLE) = 140;
  EXPECT_EQ(evaluate(y)[MATERNAL], 50.0);
}

// The new-infection counters are outputs only: whatever they hold, even
// non-numbers, the rates are the same.
TEST_P(RhsEquations, CountersAreNotRead) {
  TestRandom random(11);
  for (int a = 0; a < NAGES; ++a)
    for (int j = 0; j < NAGES; ++j) set_contact(HAND_YEAR, a, j, random.uniform(0.0, 3.0));
  std::vector<double> y(NSTATE, 0.0);
  for (int a = 0; a < NAGES; ++a)
    for (int c = MATERNAL; c <= REMOVED; ++c) at(y, a, c) = random.uniform(0.0, 1000.0);
  const std::vector<double> before = evaluate(y);
  const double counters[] = {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -7.0};
  for (int a = 0; a < NAGES; ++a) at(y, a, NEW_INFECTIONS) = counters[a % 5];
  const std::vector<double> after = evaluate(y);
  EXPECT_EQ(std::memcmp(before.data(), after.data(), NSTATE * sizeof(double)), 0);
}

TEST_P(RhsEquations, EmptyStateHasNoChange) {
  for (int a = 0; a < NAGES; ++a)
    for (int j = 0; j < NAGES; ++j) set_contact(HAND_YEAR, a, j, 1.0);
  equations_.population = 5.0;
  const std::vector<double> f = evaluate(std::vector<double>(NSTATE, 0.0));
  for (int k = 0; k < NSTATE; ++k) EXPECT_EQ(f[k], 0.0) << "entry " << k;
  EXPECT_EQ(equations_.population, 0.0);
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, RhsEquations,
                         ::testing::Values(Rhs{"DiffMod", diff_mod},
                                           Rhs{"Portable", diff_mod_portable},
                                           Rhs{"Reference", diff_mod_reference}),
                         [](const ::testing::TestParamInfo<Rhs> &info) {
                           return std::string(info.param.name);
                         });

// ---- The optimised builds against the reference, bit for bit-------------------------

class RhsAgreement : public EquationsFixture, public ::testing::Test {
 protected:
  // Random demography, rates and contacts, the contacts built by
  // update_c_matrix as in the program.
  void random_parameters(TestRandom &random) {
    Demography &d = inputs_->demography;
    for (int i = 0; i < NAGES; ++i)
      for (int j = 0; j < NAGES; ++j) {
        d.contacts_school[i][j] = random.chance(0.2) ? 0.0 : random.uniform(-0.5, 4.0);
        d.contacts_other[i][j] = random.chance(0.1) ? 0.0 : random.uniform(0.0, 10.0);
      }
    update_c_matrix(d, inputs_->calendar, random.uniform(-0.02, 0.05), contacts_);
    for (int a = 0; a < NAGES; ++a)
      for (int year = 0; year < NYEARS; ++year)
        mortality(a, year) = random.chance(0.05) ? 0.0 : random.uniform(0.0, 0.4);
    for (int year = 0; year < NYEARS; ++year) birth_rate(year) = random.uniform(0.0, 0.05);
    equations_.beta = random.uniform(0.0, 3.0);
    inputs_->gamma = random.uniform(0.1, 1.0);
    equations_.waning = 1.0 / DURATIONOFMATERNALPROTECTION;
  }

  // A state of one of several kinds: realistic counts with empty groups and
  // small negative values (as an integrator leaves them), denormal counts,
  // counts near the top of the double range, or a few populated ages only.
  static std::vector<double> random_state(TestRandom &random, int kind) {
    std::vector<double> y(NSTATE, 0.0);
    for (int a = 0; a < NAGES; ++a) {
      if (random.chance(kind == 3 ? 0.9 : 0.15)) continue;  // an empty group
      for (int c = MATERNAL; c <= NEW_INFECTIONS; ++c) {
        double v = 0.0;
        switch (kind) {
          case 0:
          case 3:
            v = random.chance(0.1) ? 0.0 : random.uniform(0.0, 1e6) * random.uniform();
            if (random.chance(0.03)) v = -random.uniform(0.0, 1e-6);
            break;
          case 1:
            v = random.uniform(0.0, 1e4) * 0x1p-1074;  // below DBL_MIN
            if (random.chance(0.2)) v = random.uniform(0.0, 10.0);
            break;
          case 2:
            v = random.uniform(0.0, 1.5e308);
            if (random.chance(0.3)) v = random.uniform(0.0, 1e6);
            break;
        }
        y[a * NEPICLASSES + c] = v;
      }
    }
    return y;
  }

  // Evaluates `fast` and the reference on y, for the year and parameters of
  // equations_, into buffers filled with different patterns and guarded on
  // both sides, and compares every byte, the population left included.
  ::testing::AssertionResult same_bytes_as_reference(const Rhs &fast_rhs,
                                                     const std::vector<double> &y) {
    constexpr int GUARD = 8;
    std::vector<double> fast(NSTATE + 2 * GUARD), slow(NSTATE + 2 * GUARD);
    std::memset(fast.data(), 0xA5, fast.size() * sizeof(double));
    std::memset(slow.data(), 0x5A, slow.size() * sizeof(double));
    const std::vector<double> y_before = y;
    const double population_before = equations_.population;

    fast_rhs.function(0.0, y.data(), fast.data() + GUARD, &equations_);
    const double fast_population = equations_.population;
    equations_.population = population_before;
    diff_mod_reference(0.0, y.data(), slow.data() + GUARD, &equations_);
    const double slow_population = equations_.population;

    for (int k = 0; k < GUARD; ++k) {
      const unsigned char *lo = reinterpret_cast<const unsigned char *>(&fast[k]);
      const unsigned char *hi = reinterpret_cast<const unsigned char *>(&fast[GUARD + NSTATE + k]);
      for (size_t b = 0; b < sizeof(double); ++b)
        if (lo[b] != 0xA5 || hi[b] != 0xA5)
          return ::testing::AssertionFailure() << fast_rhs.name << " wrote outside f";
    }
    if (std::memcmp(y.data(), y_before.data(), NSTATE * sizeof(double)) != 0)
      return ::testing::AssertionFailure() << fast_rhs.name << " changed y";
    if (std::memcmp(&fast_population, &slow_population, sizeof(double)) != 0)
      return ::testing::AssertionFailure()
             << fast_rhs.name << ": population " << fast_population << " vs " << slow_population;
    for (int k = 0; k < NSTATE; ++k)
      if (std::memcmp(&fast[GUARD + k], &slow[GUARD + k], sizeof(double)) != 0)
        return ::testing::AssertionFailure()
               << fast_rhs.name << ": entry " << k << " (age " << k / NEPICLASSES << " class "
               << k % NEPICLASSES << "): " << fast[GUARD + k] << " vs " << slow[GUARD + k]
               << " at year " << equations_.year;
    return ::testing::AssertionSuccess();
  }

  // Both builds of the equations: the one chosen for this processor and the
  // baseline one, which other processors run.
  ::testing::AssertionResult same_bytes(const std::vector<double> &y) {
    for (const Rhs &rhs :
         {Rhs{"diff_mod", diff_mod}, Rhs{"diff_mod_portable", diff_mod_portable}}) {
      ::testing::AssertionResult result = same_bytes_as_reference(rhs, y);
      if (!result) return result;
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(RhsAgreement, RandomStatesEveryYear) {
  TestRandom random(20240601);
  for (int draw = 0; draw < 4; ++draw) {
    random_parameters(random);
    for (int n = 0; n < 40; ++n) {
      const std::vector<double> y = random_state(random, n % 4);
      for (equations_.year = 0; equations_.year < NYEARS; equations_.year += 1 + random.below(3))
        ASSERT_TRUE(same_bytes(y)) << "draw " << draw << " state " << n << " kind " << n % 4;
      equations_.year = NYEARS - 1;
      ASSERT_TRUE(same_bytes(y)) << "draw " << draw << " state " << n;
    }
  }
}

// Shapes of the set of populated ages that a blocked or vectorised sum could
// get wrong: none, one at either end, all of them, every other one.
TEST_F(RhsAgreement, PopulatedAgePatterns) {
  TestRandom random(99);
  random_parameters(random);
  auto filled = [&](auto populated) {
    std::vector<double> y(NSTATE, 0.0);
    for (int a = 0; a < NAGES; ++a)
      if (populated(a))
        for (int c = MATERNAL; c <= REMOVED; ++c) y[a * NEPICLASSES + c] = random.uniform(1.0, 1e5);
    return y;
  };
  const std::vector<std::vector<double>> states = {
      filled([](int) { return false; }),     filled([](int a) { return a == 0; }),
      filled([](int a) { return a == 89; }), filled([](int a) { return a == 88; }),
      filled([](int) { return true; }),      filled([](int a) { return a % 2 == 1; }),
      filled([](int a) { return a >= 44; }), filled([](int a) { return a < 47; }),
  };
  for (size_t s = 0; s < states.size(); ++s)
    for (int year : {0, 1, 141, 162, 163, 165}) {
      equations_.year = year;
      EXPECT_TRUE(same_bytes(states[s])) << "pattern " << s;
    }
}

// Along a real trajectory, as the integrator asks for it: the states of a
// short burn-in.
TEST_F(RhsAgreement, StatesOfAnIntegration) {
  TestRandom random(5);
  random_parameters(random);
  equations_.beta = 0.002;  // a force of infection of the order of one per week
  inputs_->gamma = 0.5;
  gsl_rng *rng = gsl_rng_alloc(gsl_rng_mt19937);
  std::vector<double> y(NSTATE, 0.0);
  seed_state(set_initial_conditions(0, rng), y.data());
  gsl_rng_free(rng);

  // Explicit Euler steps of a quarter week, compared at every step.
  std::vector<double> f(NSTATE);
  for (int step = 0; step < 400; ++step) {
    equations_.year = step % NYEARS;
    ASSERT_TRUE(same_bytes(y)) << "step " << step;
    diff_mod(0.0, y.data(), f.data(), &equations_);
    for (int k = 0; k < NSTATE; ++k) y[k] += 0.25 * f[k];
    if (step % 52 == 51) aging(y.data(), 0);
  }
}

// Contacts that are not finite numbers with empty groups and with groups
// that have people: an empty group must still exert no pressure at all (no
// 0 * inf), and a populated one makes its sums infinite or no number.
TEST_F(RhsAgreement, ContactsNotFiniteWithEmptyGroups) {
  TestRandom random(77);
  random_parameters(random);
  std::vector<double> y(NSTATE, 0.0);
  for (int a = 0; a < NAGES; ++a)
    if (a % 3 != 0)
      for (int c = MATERNAL; c <= REMOVED; ++c) y[a * NEPICLASSES + c] = random.uniform(1.0, 1e5);
  const int year = equations_.year = 50;
  const double values[] = {std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  // Exposed ages in every lane of a vector of sums and in the first, a
  // middle and the last block of them.
  for (int exposed : {20, 21, 22, 23, 71, 89})
    for (double value : values)
      for (int contact : {0, 1, 45, 89}) {  // empty, populated, empty, populated
        const double saved = contacts_.at(year, exposed, contact);
        set_contact(year, exposed, contact, value);
        EXPECT_TRUE(same_bytes(y))
            << "exposed age " << exposed << " contact age " << contact << " value " << value;
        set_contact(year, exposed, contact, saved);
      }
}

// The equations read what their ModelEquations holds and nothing else: two
// runs' equations over the same inputs, with their own parameters and year,
// evaluated in turn, each give the reference's values for their own.
TEST_F(RhsAgreement, EachRunsEquationsAreItsOwn) {
  TestRandom random(31);
  random_parameters(random);
  const std::vector<double> y = random_state(random, 0);
  ModelEquations other = equations_;
  other.beta = 2.0 * equations_.beta + 0.5;
  other.waning = 0.3;
  other.year = 7;
  equations_.year = 150;
  for (const Rhs &rhs : {Rhs{"diff_mod", diff_mod}, Rhs{"diff_mod_portable", diff_mod_portable}}) {
    std::vector<double> last;
    for (int round = 0; round < 2; ++round)
      for (ModelEquations *e : {&equations_, &other}) {
        std::vector<double> fast(NSTATE), slow(NSTATE);
        ModelEquations copy = *e;
        rhs.function(0.0, y.data(), fast.data(), e);
        diff_mod_reference(0.0, y.data(), slow.data(), &copy);
        EXPECT_EQ(std::memcmp(fast.data(), slow.data(), NSTATE * sizeof(double)), 0)
            << rhs.name << " round " << round << (e == &other ? " other" : " first");
        EXPECT_EQ(e->population, copy.population) << rhs.name;
        if (!last.empty()) {  // the two give different rates
          EXPECT_NE(std::memcmp(fast.data(), last.data(), NSTATE * sizeof(double)), 0);
        }
        last = fast;
      }
  }
}

}  // namespace
