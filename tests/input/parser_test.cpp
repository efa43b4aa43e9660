// The command-line parser: how words are paired into flags and values, which
// command lines are refused with which message, and which value get_value
// finds for a flag.
#include "app/parser.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// One question put to get_value after an accepted command line.
struct Lookup {
  const char *flag;
  const char *value;  // nullptr: the flag is absent
};

// One command line with its expected outcome. A refused case leaves `lookups` empty, because the
// test stops at the status and message for it.
struct ParserCase {
  const char *name;
  std::vector<std::string> words;  // after the program name
  int status;
  const char *message;  // everything printed on standard error
  std::vector<Lookup> lookups;
};

// Words pair up by position: in {"-e", "-s"} the second word is the value of "-e", so looking up
// "-s" finds nothing. The two refusals differ by length first: zero or one word is "not enough
// parameters", while three words, or a flag position without a leading dash such as "x" or "", is
// "wrong command line format".
const ParserCase CASES[] = {
    {"first occurrence wins", {"-s", "5", "-s", "6"}, 0, "", {{"-s", "5"}}},
    {"negative value", {"-s", "-3"}, 0, "", {{"-s", "-3"}}},
    {"value looking like a flag", {"-e", "-s"}, 0, "", {{"-e", "-s"}, {"-s", nullptr}}},
    {"several flags",
     {"-s", "7", "-e", "run1", "-fitinc", "0"},
     0,
     "",
     {{"-s", "7"}, {"-e", "run1"}, {"-fitinc", "0"}, {"-exp", nullptr}}},
    {"unused flag accepted", {"-migr", "1"}, 0, "", {{"-migr", "1"}, {"-s", nullptr}}},
    {"empty value accepted", {"-e", ""}, 0, "", {{"-e", ""}}},
    {"flags match exactly", {"-seed", "3", "-S", "4"}, 0, "", {{"-s", nullptr}, {"-seed", "3"}}},
    {"value before flag", {"5", "-s"}, 1, "parser: wrong command line format\n", {}},
    {"odd number of words", {"-s", "5", "-e"}, 1, "parser: wrong command line format\n", {}},
    {"bad flag among good ones",
     {"-s", "5", "x", "6", "-e", "run1"},
     1,
     "parser: wrong command line format\n",
     {}},
    {"empty word as flag", {"", "5"}, 1, "parser: wrong command line format\n", {}},
    {"flag alone", {"-s"}, 1, "parser: not enough parameters\n", {}},
    {"nothing", {}, 1, "parser: not enough parameters\n", {}},
};

TEST(Parser, PairsWordsAndRefusesMalformedCommandLines) {
  for (const ParserCase &c : CASES) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> storage = {"msirfit"};
    storage.insert(storage.end(), c.words.begin(), c.words.end());
    // `argv` points into the strings of `storage`, so `storage` must be complete before this;
    // growing it afterwards could move the strings and leave the pointers dangling.
    std::vector<char *> argv;
    for (std::string &word : storage) argv.push_back(word.data());
    argv.push_back(nullptr);

    char **flag = nullptr;
    char **value = nullptr;
    // Starts at a count no case expects, so a parser that accepts a line without setting it is
    // noticed.
    int nflags = -1;
    testing::internal::CaptureStderr();
    const int status =
        parser(static_cast<int>(storage.size()), argv.data(), &flag, &value, &nflags);
    const std::string err = testing::internal::GetCapturedStderr();
    // Ownership is taken straight after the call, ahead of the `continue` and the ASSERT below, so
    // the arrays are released on each path. They are released with delete[]; the words they point
    // to stay with `storage`.
    std::unique_ptr<char *[]> flags_owner(flag), values_owner(value);

    EXPECT_EQ(status, c.status);
    EXPECT_EQ(err, c.message);
    if (status != 0) continue;
    EXPECT_EQ(nflags, static_cast<int>(c.words.size() / 2));
    for (const Lookup &l : c.lookups) {
      SCOPED_TRACE(l.flag);
      const char *found = get_value(flag, value, nflags, l.flag);
      if (l.value == nullptr) {
        EXPECT_EQ(found, nullptr);
      } else {
        // A failed ASSERT leaves the whole test function, so the cases after this one would not
        // run.
        ASSERT_NE(found, nullptr);
        EXPECT_STREQ(found, l.value);
      }
    }
  }
}

// The values are the words of the command line themselves, not copies.
TEST(Parser, ValuesPointIntoTheCommandLine) {
  std::string words[] = {"msirfit", "-s", "5", "-e", "run1"};
  char *argv[] = {words[0].data(), words[1].data(), words[2].data(),
                  words[3].data(), words[4].data(), nullptr};
  char **flag = nullptr;
  char **value = nullptr;
  int nflags = 0;
  // The count is 5, the program name included and the closing null pointer left out.
  ASSERT_EQ(parser(5, argv, &flag, &value, &nflags), 0);
  std::unique_ptr<char *[]> flags_owner(flag), values_owner(value);
  // EXPECT_EQ on two char pointers compares addresses, not text, so an equal copy of "5" would
  // fail here.
  EXPECT_EQ(get_value(flag, value, nflags, "-s"), argv[2]);
  EXPECT_EQ(get_value(flag, value, nflags, "-e"), argv[4]);
}

// One command line before and after the -j option is taken out of it.
struct JobsCase {
  const char *name;
  std::vector<std::string> words;  // after the program name
  const char *value;               // what take_jobs_option returns; nullptr: no -j
  std::vector<std::string> rest;   // the words left for parser()
};

// "-j" counts as the option in a flag position: in {"-e", "-j", ...} it is the value of "-e" and
// stays. The word after it is its value unless it looks like a flag, so "-2" and "" are taken but
// "-s" is not, and the result is then "0". A repeated -j is removed as well, though the first
// value is the one returned.
const JobsCase JOBS_CASES[] = {
    {"no -j", {"-s", "5", "-e", "d"}, nullptr, {"-s", "5", "-e", "d"}},
    {"with a value", {"-j", "4", "-s", "5"}, "4", {"-s", "5"}},
    {"last, without a value", {"-s", "5", "-j"}, "0", {"-s", "5"}},
    {"before a flag, without a value", {"-j", "-s", "5"}, "0", {"-s", "5"}},
    {"negative value is a value", {"-j", "-2", "-s", "5"}, "-2", {"-s", "5"}},
    {"empty value is a value", {"-j", "", "-s", "5"}, "", {"-s", "5"}},
    {"the value of another flag", {"-e", "-j", "-s", "5"}, nullptr, {"-e", "-j", "-s", "5"}},
    {"in the middle", {"-s", "5", "-j", "3", "-e", "d"}, "3", {"-s", "5", "-e", "d"}},
    {"first one wins, all go", {"-j", "2", "-s", "5", "-j", "8"}, "2", {"-s", "5"}},
    {"odd command line left as it is", {"-s", "-j", "2"}, nullptr, {"-s", "-j", "2"}},
};

TEST(Parser, TakesTheWorkersOptionOutOfTheCommandLine) {
  for (const JobsCase &c : JOBS_CASES) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> storage = {"msirfit"};
    storage.insert(storage.end(), c.words.begin(), c.words.end());
    std::vector<char *> argv;
    for (std::string &word : storage) argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    // `argc` goes in by address because the call shortens the command line in place.
    const char *value = take_jobs_option(&argc, argv.data());
    if (c.value == nullptr)
      EXPECT_EQ(value, nullptr);
    else
      EXPECT_STREQ(value, c.value);
    // The extra one is the program name. This has to be fatal, since the loop below indexes `rest`
    // by `argc`.
    ASSERT_EQ(argc, static_cast<int>(c.rest.size()) + 1);
    for (int i = 1; i < argc; ++i) EXPECT_EQ(argv[i], c.rest[i - 1]) << i;
    // The closing null pointer must move up with the words that are kept.
    EXPECT_EQ(argv[argc], nullptr);
  }
}

// The second argument of parse_jobs, 6 here, is what a zero resolves to, so "0" and "00" both give
// 6. Other values must be plain digits from 1 to 1024: a sign, a blank, a fraction or a trailing
// letter is refused.
TEST(Parser, ReadsTheNumberOfWorkers) {
  const struct {
    const char *value;
    int workers;  // -1: refused
  } cases[] = {{"1", 1},   {"2", 2},     {"1024", 1024}, {"0", 6},    {"00", 6},
               {"007", 7}, {"1025", -1}, {"-1", -1},     {"", -1},    {"2x", -1},
               {"x", -1},  {" 2", -1},   {"+2", -1},     {"2.0", -1}, {"99999999999999999999", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_jobs(c.value, 6), c.workers);
    const std::string err = testing::internal::GetCapturedStderr();
    // Something is printed exactly when the value is refused; the wording is left open.
    EXPECT_EQ(err.empty(), c.workers >= 0) << err;
  }
}

}  // namespace
