// find_mode as a modeller runs it, on the small start directory of the R
// package with a 20-year burn-in: the files it writes, read back; a mode at
// least as high as the start; the same bytes on one thread and on two; a
// held parameter held; forward-difference L-BFGS and its progress file;
// exit 4 where the Hessian is not negative definite;
// and the refusals of bad options and bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "input/proposal_file.hpp"
#include "numerics/parameters.hpp"
#include "run_program.hpp"

namespace fs = std::filesystem;

namespace {

const std::string SMALL = std::string(MSIRFIT_SOURCE_DIR) + "/r/inst/extdata/small";

void set_key(const std::string &parameters, const std::string &key, const std::string &value) {
  write_file(parameters, std::regex_replace(read_file(parameters), std::regex(key + "\t[^\n]*"),
                                            key + "\t" + value));
}

// The small start directory, its runs shortened, ALPHA held, starting a
// little away from its mode.
void write_small(const std::string &dir) {
  copy_tree(SMALL + "/input_files", dir + "/input_files");
  const std::string p = dir + "/input_files/parameters";
  set_key(p, "BURNIN_YEARS", "20");
  set_key(p, "SD_ALPHA", "0");
  set_key(p, "BETASTART", "0.42");
  set_key(p, "OVERDISPSTART", "0.8");
  set_key(p, "UNDERREPSTART", "0.33");
}

std::vector<std::vector<std::string>> tsv(const std::string &text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

double number(const std::string &text) {
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  EXPECT_TRUE(!text.empty() && *end == '\0' && std::isfinite(v)) << "'" << text << "'";
  return v;
}

TEST(FindMode, SearchesWritesAndGivesTheSameBytesOnEveryThreadCount) {
  TempDir work;
  write_small(work / "small");
  const std::vector<std::string> args = {"-e", "small", "--starts", "2", "--max-evaluations", "20"};
  std::vector<std::string> two = args;
  two.insert(two.end(), {"-j", "2"});
  const ProgramResult r = run_program(MSIRFIT_FIND_MODE, two, work.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.err.find("find_mode: mode 1 of "), std::string::npos) << r.err;

  const auto modes = tsv(read_file(work / "small/mode/modes.tsv"));
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[0],
            (std::vector<std::string>{"start", "BETA", "ALPHA", "OVERDISP", "UNDERREP",
                                      "log_posterior", "evaluations", "status", "mode_id"}));
  size_t best = 0;
  for (size_t i = 1; i < modes.size(); ++i) {
    ASSERT_EQ(modes[i].size(), 9u);
    EXPECT_EQ(modes[i][0], std::to_string(i));
    EXPECT_EQ(modes[i][2], "0.0040000000000000001");  // held at its start
    for (int c = 1; c <= 5; ++c) number(modes[i][c]);
    EXPECT_LE(std::stoi(modes[i][6]), 20);
    if (modes[i][8] == "1") best = i;
  }
  ASSERT_NE(best, 0u);
  // The two starts stop short at two points apart: said as two distinct modes.
  EXPECT_EQ(modes[1][8] + modes[2][8], best == 1 ? "12" : "21");
  EXPECT_NE(r.err.find("find_mode: the starts ended at 2 distinct modes"), std::string::npos)
      << r.err;

  // The start's own log posterior: a search of one evaluation.
  const ProgramResult start = run_program(
      MSIRFIT_FIND_MODE,
      {"-e", "small", "--starts", "1", "--max-evaluations", "1", "--out", "start"}, work.path());
  const auto at_start = tsv(read_file(work / "start/modes.tsv"));
  ASSERT_EQ(at_start.size(), 2u) << start.err;
  EXPECT_EQ(at_start[1][6], "1");
  EXPECT_GT(number(modes[best][5]), number(at_start[1][5]) + 1.0);

  const auto t = tsv(read_file(work / "small/mode/proposal_t"));
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[0], (std::vector<std::string>{"df", "5"}));
  EXPECT_EQ(t[1], (std::vector<std::string>{"parameter", "log(BETA)", "log(ALPHA)", "log(OVERDISP)",
                                            "logit(UNDERREP)"}));
  ASSERT_EQ(t[2].size(), 5u);
  EXPECT_EQ(t[2][0], "location");
  // The location is the best mode, on the log / logit scale.
  EXPECT_NEAR(number(t[2][1]), std::log(number(modes[best][1])), 1e-12);
  EXPECT_EQ(t[2][2], "0");
  EXPECT_NEAR(number(t[2][3]), std::log(number(modes[best][3])), 1e-12);
  const double u = number(modes[best][4]);
  EXPECT_NEAR(number(t[2][4]), std::log(u / (1.0 - u)), 1e-12);
  ChainMatrix scale;
  for (int i = 0; i < NPARAMS; ++i) {
    ASSERT_EQ(t[3 + i].size(), 5u);
    EXPECT_EQ(t[3 + i][0], UNCONSTRAINED_NAMES[i]);
    for (int j = 0; j < NPARAMS; ++j) scale[i][j] = number(t[3 + i][1 + j]);
  }
  for (int k = 0; k < NPARAMS; ++k) EXPECT_EQ(scale[P_ALPHA][k], 0.0);
  ChainMatrix factor;
  EXPECT_TRUE(cholesky_factor(scale, factor));  // symmetric and positive definite

  // One thread: the same files, byte for byte.
  std::vector<std::string> one = args;
  one.insert(one.end(), {"-j", "1", "--out", "one"});
  const ProgramResult r1 = run_program(MSIRFIT_FIND_MODE, one, work.path());
  ASSERT_EQ(r1.exit_status, 0) << r1.err;
  EXPECT_EQ(read_file(work / "one/modes.tsv"), read_file(work / "small/mode/modes.tsv"));
  EXPECT_EQ(read_file(work / "one/proposal_t"), read_file(work / "small/mode/proposal_t"));
}

// L-BFGS with forward differences, its two starts at once, on one thread and
// on three: the same exit status and files, the progress file's included;
// that file holds every value each search asked for, its last row of a
// start the start's evaluations and its highest value the start's end.
TEST(FindMode, ForwardLbfgsStartsAtOnceGiveTheSameBytesAndTheirProgress) {
  TempDir work;
  write_small(work / "small");
  auto run = [&](const std::string &threads) {
    const ProgramResult r = run_program(
        MSIRFIT_FIND_MODE,
        {"-e", "small", "--starts", "2", "--algorithm", "lbfgs", "--gradient", "forward",
         "--gradient-step", "1e-5", "--f-tolerance", "1e-3", "--max-evaluations", "12", "-j",
         threads, "--out", "j" + threads, "--progress", "j" + threads + "/progress"},
        work.path());
    // 12 evaluations a start end short of the mode: the Hessian may not
    // be negative definite there yet.
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 4) << r.err;
    std::string files = std::to_string(r.exit_status);
    for (const char *f : {"modes.tsv", "proposal_t", "progress"})
      if (fs::exists(work / ("j" + threads + "/" + f)))
        files += read_file(work / ("j" + threads + "/" + f)) + "--\n";
    return files;
  };
  EXPECT_EQ(run("3"), run("1"));
  const auto modes = tsv(read_file(work / "j1/modes.tsv"));
  const auto progress = tsv(read_file(work / "j1/progress"));
  ASSERT_EQ(modes.size(), 3u);
  ASSERT_GT(progress.size(), 2u);
  EXPECT_EQ(progress[0], (std::vector<std::string>{"start", "evaluations", "log_posterior", "BETA",
                                                   "ALPHA", "OVERDISP", "UNDERREP"}));
  for (const std::string start : {"1", "2"}) {
    SCOPED_TRACE("start " + start);
    const auto &end = modes[std::stoi(start)];
    int last = 0, rows = 0;
    double highest = -HUGE_VAL;
    for (size_t i = 1; i < progress.size(); ++i) {
      ASSERT_EQ(progress[i].size(), 7u);
      if (progress[i][0] != start) continue;
      ++rows;
      const int evaluations = std::stoi(progress[i][1]);
      EXPECT_GE(evaluations - last, 4);  // the value and 3 forward points (ALPHA is held)
      last = evaluations;
      if (progress[i][2] != "-inf") highest = std::max(highest, number(progress[i][2]));
      EXPECT_EQ(progress[i][4], "0.0040000000000000001");  // held
    }
    EXPECT_GE(rows, 3);
    EXPECT_EQ(std::to_string(last), end[6]);
    EXPECT_EQ(highest, number(end[5]));
  }
}

// The global search: a Sobol design, two local searches (as the pipeline
// runs them, cut short) carried on to their modes, on two threads and on
// three: the same bytes in every file. Each mode's Hessian is written, the
// proposal's scale matrix is 1.2 x its inverse (the default scale), and the
// mixture holds one component per mode, the first the proposal's.
TEST(FindMode, GlobalSearchWritesEveryModeTheSameOnEveryThreadCount) {
  TempDir work;
  write_small(work / "small");
  std::string err;
  auto run = [&](const std::string &threads) {
    const ProgramResult r = run_program(
        MSIRFIT_FIND_MODE,
        {"-e", "small", "--global", "16", "--starts", "2", "--algorithm", "lbfgs", "--gradient",
         "forward", "--gradient-step", "1e-5", "--f-tolerance", "1e-3", "--max-evaluations", "20",
         "-j", threads, "--out", "j" + threads},
        work.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    err = r.err;
    std::string files;
    for (const char *f : {"modes.tsv", "hessians.tsv", "proposal_t", "proposal_mixture"})
      files += read_file(work / ("j" + threads + "/" + f)) + "--\n";
    return files;
  };
  EXPECT_EQ(run("3"), run("2"));
  EXPECT_NE(err.find("find_mode: a design of 16 points over log(BETA) ["), std::string::npos)
      << err;
  EXPECT_NE(err.find("find_mode: mode 1 of "), std::string::npos) << err;

  const auto modes = tsv(read_file(work / "j2/modes.tsv"));
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[0].back(), "weight");
  int nmodes = 0;
  for (size_t i = 1; i < modes.size(); ++i) {
    ASSERT_EQ(modes[i].size(), 11u);
    nmodes = std::max(nmodes, std::stoi(modes[i][8]));
  }
  const auto hessians = tsv(read_file(work / "j2/hessians.tsv"));
  ASSERT_EQ(hessians.size(), 1u + NPARAMS * nmodes);
  const auto t = tsv(read_file(work / "j2/proposal_t"));
  ASSERT_EQ(t.size(), 7u);
  // scale x (-H) is 1.2 I over the moving parameters (ALPHA is held).
  for (int i : {P_BETA, P_OVERDISP, P_UNDERREP})
    for (int j : {P_BETA, P_OVERDISP, P_UNDERREP}) {
      double product = 0.0;
      for (int k = 0; k < NPARAMS; ++k)
        product -= number(t[3 + i][1 + k]) * number(hessians[1 + k][2 + j]);
      EXPECT_NEAR(product, i == j ? 1.2 : 0.0, 1e-6) << i << " " << j;
    }

  const auto mixture = tsv(read_file(work / "j2/proposal_mixture"));
  ASSERT_GE(mixture.size(), 1u);
  EXPECT_EQ(mixture[0], (std::vector<std::string>{"components", std::to_string(nmodes)}));
  ASSERT_EQ(mixture.size(), 1u + 8u * nmodes);
  double total = 0.0;
  for (int m = 0; m < nmodes; ++m) {
    EXPECT_EQ(mixture[1 + 8 * m][0], "weight");
    total += number(mixture[1 + 8 * m][1]);
  }
  EXPECT_NEAR(total, 1.0, 1e-12);
  for (int row = 0; row < 7; ++row) EXPECT_EQ(mixture[2 + row], t[row]) << row;
  // The independence chain's reader takes it.
  TMixture read;
  EXPECT_TRUE(read_t_mixture_quietly((work / "j2/proposal_mixture").c_str(), read));
  EXPECT_EQ(read.components.size(), static_cast<size_t>(nmodes));
}

// A search of one evaluation stops at the start, where the log posterior of
// the small directory does not curve down in every direction: exit 4,
// modes.tsv written, no proposal_t (not even one left from before). With seed
// 9 the first seeding draw is age 0, empty when a run is seeded: kept, it
// would seed no infection and every run would be -inf (exit 1).
TEST(FindMode, ExitsFourWhereTheHessianIsNotNegativeDefinite) {
  TempDir work;
  write_small(work / "small");
  fs::create_directories(work / "small/mode");
  write_file(work / "small/mode/proposal_t", "left from an earlier search\n");
  const ProgramResult r = run_program(
      MSIRFIT_FIND_MODE,
      {"-e", "small", "--seed", "9", "--starts", "1", "--max-evaluations", "1", "-j", "4"},
      work.path());
  EXPECT_EQ(r.exit_status, 4) << r.err;
  EXPECT_NE(r.err.find("not negative definite"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no proposal_t was written"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(work / "small/mode/proposal_t"));
  const auto modes = tsv(read_file(work / "small/mode/modes.tsv"));
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_LT(number(modes[1][5]), 0.0);  // finite: number() says when it is not
}

TEST(FindMode, RefusesBadOptionsAndInputsWithExitOne) {
  TempDir work;
  write_small(work / "small");
  write_small(work / "typo");
  write_file(work / "typo/input_files/parameters",
             read_file(work / "typo/input_files/parameters") + "BETASTRAT\t0.5\n");
  write_small(work / "edge");
  set_key(work / "edge/input_files/parameters", "UNDERREPSTART", "1");
  copy_tree(std::string(MSIRFIT_SOURCE_DIR) + "/examples/france/input_files",
            work / "example/input_files");
  // Files of an earlier search are not left to be taken for this one's.
  fs::create_directories(work / "typo/mode");
  write_file(work / "typo/mode/modes.tsv", "earlier\n");
  write_file(work / "typo/mode/proposal_t", "earlier\n");
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  const Case cases[] = {
      {{"--starts", "2"}, "-e START_DIR is needed"},
      {{"-e", "small", "--starts", "0"}, "--starts takes a whole number from 1 to"},
      {{"-e", "small", "--starts", "2x"}, "not '2x'"},
      {{"-e", "small", "--spread", "-0.1"}, "--spread takes a finite number of at least 0"},
      {{"-e", "small", "--df", "0"}, "--df takes a finite number above 0"},
      {{"-e", "small", "--df", "inf"}, "--df takes a finite number above 0"},
      {{"-e", "small", "--scale", "abc"}, "--scale takes a finite number above 0"},
      {{"-e", "small", "--seed", "-3"}, "--seed takes a whole number"},
      {{"-e", "small", "-j", "x"}, "-j takes a whole number from 0 to"},
      {{"-e", "small", "-fitinc", "2"}, "-fitinc takes 1"},
      {{"-e", "small", "--algorithm", "cobyla"}, "--algorithm takes sbplx, bobyqa, neldermead or lbfgs"},
      {{"-e", "small", "--max-evaluations", "0"}, "--max-evaluations takes a whole number"},
      {{"-e", "small", "--gradient", "backward"}, "--gradient takes central or forward, not 'backward'"},
      {{"-e", "small", "--gradient-step", "0"}, "--gradient-step takes a finite number above 0"},
      {{"-e", "small", "--f-tolerance", "-1e-3"}, "--f-tolerance takes a finite number of at least 0"},
      {{"-e", "small", "--x-tolerance", "nan"}, "--x-tolerance takes a finite number of at least 0"},
      {{"-e", "small", "--progress", ""}, "--progress takes a file, not ''"},
      {{"-e", "small", "--frobnicate", "1"}, "unknown option '--frobnicate'"},
      {{"-e", "small", "--starts"}, "--starts needs a value"},
      {{"-e", "missing"}, "nothing was run"},
      {{"-e", "typo"}, "BETASTRAT"},
      {{"-e", "edge"}, "UNDERREPSTART = 1"},
      {{"-e", "example", "-fitinc", "0"}, "-fitinc 0 needs DISTRIBUTION_LIKELIHOOD"},
  };
  for (const Case &c : cases) {
    const ProgramResult r = run_program(MSIRFIT_FIND_MODE, c.args, work.path());
    std::string words;
    for (const std::string &a : c.args) words += a + " ";
    EXPECT_EQ(r.exit_status, 1) << words;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << words << "\n" << r.err;
  }
  EXPECT_FALSE(fs::exists(work / "small/mode/proposal_t"));
  EXPECT_FALSE(fs::exists(work / "typo/mode/modes.tsv"));
  EXPECT_FALSE(fs::exists(work / "typo/mode/proposal_t"));
  const ProgramResult help = run_program(MSIRFIT_FIND_MODE, {"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("Exit status: 0"), std::string::npos);
}

}  // namespace
