// The checkpoint: the saved state text keeps every bit, a chain and a
// generator read back take the very steps the saved ones would have taken,
// and a checkpoint of other inputs, or a damaged one, is refused.
#include "chain/checkpoint.hpp"

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "chain/sampler.hpp"
#include "chain/state_record.hpp"
#include "common/fit_error.hpp"
#include "run_program.hpp"

namespace {

// Checks that a chain's state survives being written as text and read back, first for StateRecord
// alone and then for whole checkpoint files. The round trip saves a chain and its generator part
// way, loads them into a chain and a generator set up differently, and runs both pairs on to
// compare every draw. The refusal tests save a good checkpoint before each test, then change the
// expected inputs or the file and look at the FitError message. Comparisons are exact throughout,
// since a single lost bit could send a resumed chain another way.
template <typename T>
bool same_bits(const T &a, const T &b) {
  // Compares bytes because == would take -0.0 for 0.0.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Values whose printing in decimal would lose bits, and the awkward ones.
TEST(StateRecord, ReadsBackEveryBit) {
  const double doubles[] = {0.1,
                            -0.0,
                            5e-324,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity(),
                            1.0 / 3.0};
  // 2.203191e-2656 is far below the smallest double, so a detour through double would turn it into
  // 0.
  const long double extended[] = {1.0L / 3.0L, 2.203191e-2656L, 0.0L,
                                  -std::numeric_limits<long double>::infinity(),
                                  std::numeric_limits<long double>::denorm_min()};
  // 0x00 and 0x10 show whether zero digits are kept, and 0xff whether the top bit is.
  const unsigned char bytes[] = {0x00, 0xff, 0x10, 0xab, 0x7f};
  StateRecord record;
  record.put_doubles("d", doubles, std::size(doubles));
  for (size_t i = 0; i < std::size(extended); ++i)
    record.put_long_double("e" + std::to_string(i), extended[i]);
  record.put_bytes("b", bytes, sizeof bytes);
  // Too large for 32 bits, so a narrower integer on the way would change it.
  record.put_int("i", -1234567890123LL);

  const auto read = StateRecord::parse(record.text());
  ASSERT_TRUE(read.has_value());
  double d[std::size(doubles)];
  ASSERT_TRUE(read->get_doubles("d", d, std::size(doubles)));
  for (size_t i = 0; i < std::size(doubles); ++i) EXPECT_TRUE(same_bits(d[i], doubles[i])) << i;
  for (size_t i = 0; i < std::size(extended); ++i) {
    // Starts at a value that is not in the list, so a read that stores nothing cannot pass for the
    // 0.0 entry.
    long double e = 1.0L;
    ASSERT_TRUE(read->get_long_double("e" + std::to_string(i), &e));
    // Only the 80 bits of the value: the rest of a long double is padding.
    EXPECT_EQ(std::memcmp(&e, &extended[i], 10), 0) << i;
  }
  unsigned char b[sizeof bytes];
  ASSERT_TRUE(read->get_bytes("b", b, sizeof b));
  EXPECT_EQ(std::memcmp(b, bytes, sizeof b), 0);
  long long i = 0;
  ASSERT_TRUE(read->get_int("i", &i));
  EXPECT_EQ(i, -1234567890123LL);
}

TEST(StateRecord, RefusesWhatItDidNotWrite) {
  EXPECT_FALSE(StateRecord::parse("a 1\nb 2").has_value());   // cut short
  EXPECT_FALSE(StateRecord::parse("a 1\n 2\n").has_value());  // no key
  EXPECT_FALSE(StateRecord::parse("a 1\nkeyonly\n").has_value());
  // These lines have a key and a value, so parse accepts them; what is wrong with a value shows
  // only when it is read as a given type.
  const auto r = StateRecord::parse("n 12x\nd 0x1p+0 0x1p+1\nh 0a0\nH 0A\nz 1e999999\n");
  ASSERT_TRUE(r.has_value());
  // The 7 and the 9s are markers: a failed read must leave the caller's variable as it was.
  long long n = 7;
  double d[3] = {9, 9, 9};
  unsigned char h[2] = {9, 9};
  EXPECT_FALSE(r->get_int("n", &n));
  EXPECT_FALSE(r->get_int("missing", &n));
  EXPECT_EQ(n, 7);
  EXPECT_FALSE(r->get_doubles("d", d, 3));  // two values, not three
  EXPECT_FALSE(r->get_doubles("d", d, 1));
  EXPECT_EQ(d[0], 9);
  EXPECT_FALSE(r->get_bytes("h", h, 2));  // odd length
  EXPECT_FALSE(r->get_bytes("H", h, 1));  // capitals are not what put_bytes writes
  EXPECT_EQ(h[0], 9);
  EXPECT_TRUE(r->get_doubles("d", d, 2));
  EXPECT_EQ(d[1], 2.0);
}

// A chain taken through a checkpoint file with its generator goes on exactly
// as the original does, whatever the generator type.
class CheckpointRoundTrip : public ::testing::TestWithParam<const gsl_rng_type *> {
 protected:
  // The first part of the chain stops before iteration 20, which leaves iterations 20 to 49 to
  // compare.
  static constexpr int NSIM = 50;
  TempDir dir_;
};

ChainInputs inputs_for(const gsl_rng *rng) {
  ChainInputs inputs;
  inputs.parameters = 1, inputs.data = 2, inputs.options = 3, inputs.proposal = 4;
  // Taken from the generator itself, so the name fits the state saved beside it.
  inputs.generator = gsl_rng_name(rng);
  return inputs;
}

// Steps the chain on a made-up likelihood, recording every draw it makes.
std::vector<double> run(Chain &chain, gsl_rng *rng, int from, int to) {
  std::vector<double> seen;
  for (int isim = from; isim < to; ++isim) {
    const ChainPoint c = chain.propose(rng);
    // A peak at c[0] = 0.85, scaled below the range of double so that the chain has to work in
    // long double. At the start value 0.8 the exponent is -100 * 0.05 * 0.05 = -0.25, which gives
    // about 0.78e-900.
    const long double lkh = expl(-100.0L * (c[0] - 0.85L) * (c[0] - 0.85L)) * 1e-900L;
    // Both propose and decide are given the generator, so two runs match only if they make these
    // calls in the same order.
    chain.decide(isim, c, lkh, rng);
    seen.insert(seen.end(), c.begin(), c.end());
    seen.push_back(chain.id_current());
  }
  return seen;
}

TEST_P(CheckpointRoundTrip, ResumedChainTakesTheSameSteps) {
  gsl_rng *original = gsl_rng_alloc(GetParam());
  gsl_rng *resumed = gsl_rng_alloc(GetParam());
  // Different seeds, so the two generators agree later only if loading replaces the state of
  // `resumed`.
  gsl_rng_set(original, 11);
  gsl_rng_set(resumed, 999);
  Chain chain({0.8, 0.004, 8.0, 0.4}, {0.01, 0.0002, 0.1, 0.002});
  // Far below the likelihood of points near the start, so that the chain readily leaves it.
  chain.start(1e-950L);
  run(chain, original, 1, 20);

  const std::string path = dir_ / "checkpoint";
  const ChainInputs inputs = inputs_for(original);
  // The 20 is the index at which both runs go on below; 7 and 12.5 are made-up values that only
  // have to come back unchanged.
  save_checkpoint(path, {20, 7, 12.5}, NSIM, chain, original, inputs);
  // Start values and widths differ from those of `chain`, so the steps can match only if loading
  // brings back the saved ones.
  Chain other({1, 1, 1, 1}, {1, 1, 1, 1});
  const ChainTally tally = load_checkpoint(path, inputs, NSIM, other, resumed);
  EXPECT_EQ(tally.iterations, 20);
  EXPECT_EQ(tally.accepted, 7);
  EXPECT_EQ(tally.elapsed, 12.5);
  EXPECT_EQ(other.current(), chain.current());
  EXPECT_EQ(other.id_current(), chain.id_current());
  // Without this, two ids that were both still 0 would compare equal and show little.
  EXPECT_GT(chain.id_current(), 0);
  const long double a = other.likelihood(), b = chain.likelihood();
  EXPECT_EQ(std::memcmp(&a, &b, 10), 0);

  EXPECT_EQ(run(other, resumed, 20, 50), run(chain, original, 20, 50));
  // One more draw from each shows that the generators also end in the same state.
  EXPECT_EQ(gsl_rng_get(resumed), gsl_rng_get(original));
  gsl_rng_free(original);
  gsl_rng_free(resumed);
}

// GSL's generators differ in the size and layout of their state, so saving must not depend on one
// type.
INSTANTIATE_TEST_SUITE_P(Generators, CheckpointRoundTrip,
                         ::testing::Values(gsl_rng_mt19937, gsl_rng_taus2, gsl_rng_ranlxd2,
                                           gsl_rng_gfsr4, gsl_rng_ran3),
                         [](const auto &info) { return std::string(info.param->name); });

// Refusals throw a FitError that says why, with the whole message the
// process prints.
class CheckpointRefused : public ::testing::Test {
 protected:
  // Leaves room for the 3 iterations saved in SetUp, while the 6 written by a damaged case is too
  // many.
  static constexpr int NSIM = 5;
  void SetUp() override {
    rng_ = gsl_rng_alloc(gsl_rng_mt19937);
    inputs_ = inputs_for(rng_);
    save_checkpoint(path_, {3, 1, 1.0}, NSIM, chain_, rng_, inputs_);
  }
  void TearDown() override { gsl_rng_free(rng_); }
  // The message of the refusal of the checkpoint for `inputs`; "" when it loads.
  std::string load(const ChainInputs &inputs) {
    try {
      load_checkpoint(path_, inputs, NSIM, chain_, rng_);
    } catch (const FitError &e) {
      return e.what();
    }
    return "";
  }
  // The refusal for `inputs`, which must be one whole line naming the
  // checkpoint and saying `why`.
  void expect_refused(const ChainInputs &inputs, const std::string &why) {
    const std::string what = load(inputs);
    EXPECT_TRUE(what.starts_with("msirfit: cannot resume from the checkpoint " + path_ + ": "))
        << what;
    EXPECT_NE(what.find(why), std::string::npos) << what;
    // The first newline must be the last character, which rules out both a missing newline and a
    // second line.
    EXPECT_TRUE(what.size() > 1 && what.find('\n') == what.size() - 1) << what;
  }
  // Declared before path_, whose initialiser uses it; members are initialised in the order of
  // declaration.
  TempDir dir_;
  const std::string path_ = dir_ / "checkpoint";
  gsl_rng *rng_ = nullptr;
  ChainInputs inputs_;
  Chain chain_{{0.8, 0.004, 8.0, 0.4}, {0.01, 0.0002, 0.1, 0.002}};
};

TEST_F(CheckpointRefused, OtherInputs) {
  const struct {
    void (*change)(ChainInputs &);
    const char *message;
  } cases[] = {
      {[](ChainInputs &in) { in.parameters += 1; }, "started with another parameter file"},
      {[](ChainInputs &in) { in.data += 1; },
       "started with other demographic, contact or case files"},
      {[](ChainInputs &in) { in.options += 1; }, "started with other options"},
      {[](ChainInputs &in) { *in.proposal += 1; }, "started with another proposal file"},
  };
  for (const auto &c : cases) {
    // A fresh copy for each case, so that exactly one input differs and the message can be tied to
    // it.
    ChainInputs other = inputs_;
    c.change(other);
    expect_refused(other, ": the chain was " + std::string(c.message));
  }
  ChainInputs other = inputs_;
  // Only the name changes; rng_ is still an mt19937, so the refusal must come from comparing
  // names.
  other.generator = "taus";
  expect_refused(other, "the chain was started with the generator mt19937, not taus");
  // The unchanged inputs still load, so the refusals above came from the changes and left the file
  // usable.
  EXPECT_EQ(load(inputs_), "");
}

TEST_F(CheckpointRefused, DamagedOrMissing) {
  // Read before the loop overwrites the file; each damaged text is made from this good one.
  const std::string whole = read_file(path_);
  const auto replaced = [&](const std::string &from, const std::string &to) {
    std::string text = whole;
    // If `from` is not in the text, find returns npos and replace throws, so a renamed key fails
    // the test instead of leaving the text undamaged.
    return text.replace(text.find(from), from.size(), to);
  };
  const struct {
    const char *name;
    std::string text;
    const char *message;
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() / 2), "damaged"},
      {"not a checkpoint", "hello world\n", "damaged or not a checkpoint"},
      {"more iterations than the chain has", replaced("iterations_done 3", "iterations_done 6"),
       "damaged (its counts)"},
      {"generator state cut", replaced("generator_state ", "generator_state 00"),
       "damaged (the generator's state)"},
      {"no chain state", replaced("chain_likelihood", "chain_likelihoo"),
       "damaged (the chain's state)"},
  };
  // Each text replaces the whole file, so the damages do not add up. In the count case 6
  // iterations exceed NSIM = 5; in the last one the misspelt key leaves a readable line but no
  // chain_likelihood.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path_, c.text);
    expect_refused(inputs_, c.message);
  }
  std::remove(path_.c_str());
  expect_refused(inputs_, "there is none");
}

}  // namespace
