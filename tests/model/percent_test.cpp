// The in-place percentage display: which values are shown, their exact
// bytes, the newline at the end and the restart of a display.
#include "chain/percent.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

// What percent wrote to a temporary file while `calls` ran.
std::string shown(const std::function<void(std::FILE *)> &calls) {
  std::FILE *out = std::tmpfile();
  if (out == nullptr) return "<no temporary file>";
  calls(out);
  std::string text;
  std::rewind(out);
  for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
  std::fclose(out);
  return text;
}

// One value as displayed: right-aligned in four columns, a percent sign, and
// five backspaces back to the start of the field.
std::string field(const std::string &digits) {
  return std::string(4 - digits.size(), ' ') + digits + "%\b\b\b\b\b";
}

// Every test starts from a display of its own, none in progress.
class Percent : public ::testing::Test {
 protected:
  PercentDisplay display_;
};

TEST_F(Percent, EveryStepOfTenShown) {
  const std::string text = shown([&](std::FILE *out) {
    for (int n = 0; n < 10; ++n) display_.percent(n, 10, 1, out);
  });
  std::string expected;
  for (const char *v : {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90"})
    expected += field(v);
  EXPECT_EQ(text, expected);
}

// With s = 5 a value is shown once it is more than 5 past the last one shown:
// 0, 6, 12, ..., 96, and always the end, 100, with its newline.
TEST_F(Percent, ThresholdAndEnd) {
  const std::string text = shown([&](std::FILE *out) {
    for (int n = 0; n <= 100; ++n) display_.percent(n, 100, 5, out);
  });
  std::string expected;
  for (int v = 0; v <= 96; v += 6) expected += field(std::to_string(v));
  expected += field("100") + "\n";
  EXPECT_EQ(text, expected);
}

// Shares are truncated: 2 of 3 is 66%.
TEST_F(Percent, TruncatedShare) {
  EXPECT_EQ(shown([&](std::FILE *out) {
              display_.percent(1, 3, 1, out);
              display_.percent(2, 3, 1, out);
              display_.percent(3, 3, 1, out);
            }),
            field("33") + field("66") + field("100") + "\n");
}

// After the end a new display starts from scratch; reset() starts one
// at any time.
TEST_F(Percent, RestartAfterEndOrReset) {
  EXPECT_EQ(shown([&](std::FILE *out) {
              display_.percent(4, 4, 1, out);
              display_.percent(1, 4, 1, out);
            }),
            field("100") + "\n" + field("25"));
  display_.reset();
  EXPECT_EQ(shown([&](std::FILE *out) {
              display_.percent(50, 100, 10, out);
              display_.percent(55, 100, 10, out);  // not far enough
              display_.reset();
              display_.percent(55, 100, 10, out);  // a new display
            }),
            field("50") + field("55"));
}

// A display resumed at call n shows, from there on, what the display that ran
// through shows: the marks of a long chain fall every other percent, and a
// restart at an odd share must not move them.
TEST_F(Percent, ResumedDisplayShowsTheMarksOfTheUnbrokenOne) {
  const struct {
    int d, s, n;
  } cases[] = {{10000, 1, 150}, {10000, 1, 151}, {10000, 1, 9999}, {1000, 3, 500},
               {7, 2, 4},       {3, 1, 1},       {200, 1, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.d) + " " + std::to_string(c.s) + " " + std::to_string(c.n));
    display_.reset();
    shown([&](std::FILE *out) {
      for (int i = 0; i < c.n; ++i) display_.percent(i, c.d, c.s, out);
    });
    const std::string unbroken = shown([&](std::FILE *out) {
      for (int i = c.n; i < c.d; ++i) display_.percent(i, c.d, c.s, out);
    });
    display_.reset();
    // A display in progress.
    shown([&](std::FILE *out) { display_.percent(c.d / 3, c.d, c.s, out); });
    display_.resume(c.n, c.d, c.s);
    const std::string resumed = shown([&](std::FILE *out) {
      for (int i = c.n; i < c.d; ++i) display_.percent(i, c.d, c.s, out);
    });
    EXPECT_EQ(resumed, unbroken);
  }
}

// Each display keeps its own place: one in progress does not hold back
// another, and ending one does not end the other.
TEST_F(Percent, DisplaysAreIndependent) {
  PercentDisplay other;
  EXPECT_EQ(shown([&](std::FILE *out) {
              display_.percent(50, 100, 10, out);
              other.percent(55, 100, 10, out);  // a first value: shown
              display_.percent(100, 100, 10, out);
              other.percent(60, 100, 10, out);  // not far enough past 55
              other.percent(66, 100, 10, out);
            }),
            field("50") + field("55") + field("100") + "\n" + field("66"));
}

// Nothing to count, or no step: the display is complete at once.
TEST_F(Percent, DegenerateArguments) {
  EXPECT_EQ(shown([&](std::FILE *out) { display_.percent(0, 0, 1, out); }), field("100") + "\n");
  EXPECT_EQ(shown([&](std::FILE *out) { display_.percent(3, 10, 0, out); }), field("100") + "\n");
}

}  // namespace
