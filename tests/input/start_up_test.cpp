// The driver up to the reading of the parameter file, run as a process: the
// help text, the refused command lines, the echoes of the options on both
// streams, the start directory prefix of the paths, and a start directory
// whose name holds a space and a percent sign used as plain text throughout.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "text_edit.hpp"

namespace {

namespace fs = std::filesystem;

const std::string HELP =
    "\nhelp Movek:\n  -s [seed:0] -exp [exp:0] -e [name start directory] "
    "-migr [include migrants:1; no: 0] "
    "-fitinc [fit incidences:1; fit age distribution cases: 0]\n";
const std::string NOT_ENOUGH = "parser: not enough parameters\nparser: syntax error\n" + HELP;
const std::string WRONG_FORMAT = "parser: wrong command line format\nparser: syntax error\n" + HELP;

// Every one of these runs ends with status 1.
struct StartCase {
  const char *name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

// What a run prints before its parameter file, and the refusal of a missing
// one, for the start directory `dir` ("" for none) and the seed `seed` as GSL
// reads it.
std::string missing_parameters(const std::string &dir, const std::string &seed, int fit_inc = 1,
                               int neg_bin = 1) {
  return "FIT_INC=" + std::to_string(fit_inc) + " \nNEG_BIN=" + std::to_string(neg_bin) + " \n" +
         dir + " \nGSL_RNG_SEED=" + seed + "\nEXP_STRING=" + dir +
         "\nread_param: error opening file " + dir + (dir.empty() ? "" : "/") +
         "input_files/parameters for reading\nerror in read_param\n";
}

std::string echoes(const std::string &dir, int seed, int exp = 0) {
  return dir + "\n\n\n\n\n\nseed=" + std::to_string(seed) + "\texp=" + std::to_string(exp) + "\n";
}

std::string refused_jobs(const std::string &value) {
  return "msirfit: -j takes the number of worker threads, a whole number from 0 to 1024 (0 or "
         "no value: one per available core), not '" +
         value + "'\n";
}

const StartCase CASES[] = {
    {"no arguments", {}, "", HELP},
    {"-h", {"-h"}, "", HELP},
    {"--help", {"--help"}, "", HELP},
    {"-help", {"-help"}, "", HELP},
    {"flag alone", {"-s"}, "", NOT_ENOUGH},
    {"value before flag", {"5", "-s"}, "", WRONG_FORMAT},
    {"odd count", {"-s", "5", "-e"}, "", WRONG_FORMAT},
    {"help flag with a value", {"-h", "1"}, echoes("", 0), missing_parameters("", "0")},
    {"seed", {"-s", "7"}, echoes("", 7), missing_parameters("", "7")},
    {"first seed wins", {"-s", "5", "-s", "6"}, echoes("", 5), missing_parameters("", "5")},
    {"seed not a number", {"-s", "abc"}, echoes("", 0), missing_parameters("", "0")},
    // GSL reads the seed itself, as an unsigned long.
    {"negative seed", {"-s", "-3"}, echoes("", -3), missing_parameters("", "18446744073709551613")},
    {"experiment", {"-exp", "3", "-s", "2"}, echoes("", 2, 3), missing_parameters("", "2")},
    {"migrants flag has no effect",
     {"-migr", "0", "-s", "7"},
     echoes("", 7),
     missing_parameters("", "7")},
    {"start directory", {"-e", "run1"}, echoes("run1/", 0), missing_parameters("run1/", "0")},
    // An empty start directory is the working directory, not the root.
    {"empty start directory", {"-e", ""}, echoes("", 0), missing_parameters("", "0")},
    {"start directory as plain text",
     {"-e", "my dir%s"},
     echoes("my dir%s/", 0),
     missing_parameters("my dir%s/", "0")},
    {"age distribution fit",
     {"-fitinc", "0", "-negbin", "0"},
     echoes("", 0),
     missing_parameters("", "0", 0, 0)},
    {"incidence fit without negative binomial",
     {"-fitinc", "1", "-negbin", "0"},
     echoes("", 0),
     "FIT_INC=1 \nNEG_BIN=0 \n \nmsirfit: -negbin other than 1 is not available for the "
     "incidence fit (-fitinc 1): its predictions would all be 0 and every likelihood 0\n"},
    // A -fitinc that is neither fit is taken as before, after a warning.
    {"neither fit",
     {"-fitinc", "2"},
     echoes("", 0),
     "msirfit: warning: -fitinc 2 is neither 1 (the incidence fit) nor 0 (the age-distribution "
     "fit); the run reads the var_inc_* files but predicts the age distribution, so its "
     "likelihoods fit nothing\n" +
         missing_parameters("", "0", 2)},
    {"a fit in words is the age-distribution fit, without a warning",
     {"-fitinc", "abc"},
     echoes("", 0),
     missing_parameters("", "0", 0)},
    // -j leaves the other options as they were, with a value or without.
    {"workers", {"-j", "4", "-s", "7"}, echoes("", 7), missing_parameters("", "7")},
    {"workers without a value, last",
     {"-s", "7", "-j"},
     echoes("", 7),
     missing_parameters("", "7")},
    {"workers without a value, before a flag",
     {"-j", "-s", "7"},
     echoes("", 7),
     missing_parameters("", "7")},
    {"-j as the value of another flag",
     {"-e", "-j", "-s", "7"},
     echoes("-j/", 7),
     missing_parameters("-j/", "7")},
    {"-j alone", {"-j"}, "", NOT_ENOUGH},
    // A bad number of workers is refused before anything is printed.
    {"workers not a number", {"-s", "7", "-j", "many"}, "", refused_jobs("many")},
    {"negative workers", {"-j", "-2", "-s", "7"}, "", refused_jobs("-2")},
    {"workers with a tail", {"-j", "4x", "-s", "7"}, "", refused_jobs("4x")},
    {"workers as a fraction", {"-j", "1.5", "-s", "7"}, "", refused_jobs("1.5")},
    {"empty workers", {"-j", "", "-s", "7"}, "", refused_jobs("")},
    {"too many workers", {"-j", "1025", "-s", "7"}, "", refused_jobs("1025")},
    {"workers beyond the integers",
     {"-j", "99999999999999999999"},
     "",
     refused_jobs("99999999999999999999")},
    {"first -j wins", {"-j", "x", "-j", "2", "-s", "7"}, "", refused_jobs("x")},
};

TEST(StartUp, EchoesAndRefusalsBeforeTheParameterFile) {
  for (const StartCase &c : CASES) {
    SCOPED_TRACE(c.name);
    TempDir cwd;  // empty: no parameter file
    const ProgramResult r = run_program(MSIRFIT_BINARY, c.args, cwd.path());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(cwd / "output_files"));
  }
}

// A whole start: the start directory's name is only ever used as text, in the
// echoes, in the input paths and in the output directory.
TEST(StartUp, StartDirectoryWithSpaceAndPercentSign) {
  TempDir cwd;
  const std::string start = "my dir%s";
  fs::create_directory(cwd / start);
  copy_tree(std::string(MSIRFIT_SOURCE_DIR) + "/examples/france/input_files",
            cwd / (start + "/input_files"));
  const std::string parameters = cwd / (start + "/input_files/parameters");
  write_file(parameters, text_edit::with_setting(read_file(parameters), "NSIM", "0"));

  const ProgramResult r = run_program(MSIRFIT_BINARY, {"-e", start, "-s", "4"}, cwd.path());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, echoes(start + "/", 4));
  EXPECT_TRUE(
      r.err.starts_with("FIT_INC=1 \nNEG_BIN=1 \nmy dir%s/ \nGSL_RNG_SEED=4\n"
                        "EXP_STRING=my dir%s/\nGAMMA: "))
      << r.err;
  EXPECT_NE(r.err.find("\nmy dir%s/\nsum_MORT="), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\nmy dir%s/output_files\n")) << r.err;
  EXPECT_TRUE(fs::is_regular_file(cwd / (start + "/output_files/sigmas")));
  EXPECT_TRUE(fs::is_regular_file(cwd / (start + "/output_files/mcmcprogress")));
  EXPECT_FALSE(fs::exists(cwd / "output_files"));
}

}  // namespace
