// One chain on several worker processes (-j N): the same chain, output and
// files as the chain run in turn, nothing left behind by the runs the chain
// did not take, and what happens when the chain's process or a worker dies.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "program_text.hpp"
#include "run_program.hpp"
#include "start_dir.hpp"

namespace fs = std::filesystem;

namespace {

const std::string START = "start";
constexpr int NSIM = 4;  // the start and three decisions

// Every file under `dir`, by its path relative to it, with its content.
std::map<std::string, std::string> tree(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(dir))
    if (!entry.is_directory())
      files[fs::relative(entry.path(), dir).string()] = read_file(entry.path().string());
  return files;
}

// The counts of runs a chain on workers leaves for the benchmark.
std::map<std::string, long> read_counts(const std::string &path) {
  std::map<std::string, long> counts;
  std::istringstream in(read_file(path));
  std::string key;
  for (long value; in >> key >> value;) counts[key] = value;
  return counts;
}

struct Chain {
  ProgramResult result;
  std::map<std::string, std::string> files;  // the start directory after the run
  std::map<std::string, long> counts;
};

struct Config {
  const char *name;
  const char *fit_inc;
  const char *rng_type;
  const char *seed;
  const char *parameters = "";  // further lines of the parameter file
  const char *t_file = nullptr;  // the start directory's file t, when given
};

const char *const INDEPENDENCE = "EXACT_METROPOLIS\t1\nSAMPLER\tindependence\nPROPOSAL_FILE\tt\n";

void PrintTo(const Config &c, std::ostream *os) { *os << c.name; }

// The stored age distributions count so many cases that every likelihood of
// the age-distribution fit is 0 and no candidate is ever taken. These few
// cases, in bands of ages 0-4 and 5-89 in turn, give likelihoods that differ.
void write_few_cases_by_age(const std::string &dir) {
  for (int year = 1991; year <= 2015; ++year) {
    std::ofstream out(dir + "/input_files/distr_cases_by_age_" + std::to_string(year));
    for (int b = 0; b < 12; ++b)
      out << (b % 2 ? "5\t89\t" : "0\t4\t") << (b * 7 + year) % 4 << "\t1000\n";
  }
}

// Adds parameter-file lines to the start directory <dir>.
void add_parameters(const std::string &dir, const std::string &lines) {
  std::ofstream(dir + "/input_files/parameters", std::ios::app) << lines;
}

Chain fit(const Config &c, int workers, const StartDirOptions &options = {.nsim = NSIM},
          const std::string &parameters = "") {
  TempDir work, counts;
  write_start_dir(work / START, options);
  add_parameters(work / START, c.parameters + parameters);
  if (c.t_file != nullptr) write_file(work / (START + "/t"), c.t_file);
  if (std::string(c.fit_inc) == "0") write_few_cases_by_age(work / START);
  std::vector<std::string> args = {"-s", c.seed, "-e", START, "-fitinc", c.fit_inc};
  if (workers != 1) args.insert(args.end(), {"-j", std::to_string(workers)});
  Chain chain;
  chain.result = run_program(MSIRFIT_BINARY, args, work.path(),
                             {std::string("GSL_RNG_TYPE=") + c.rng_type,
                              "MSIRFIT_LOOKAHEAD_COUNTS=" + (counts / "counts")});
  chain.files = tree(work / START);
  chain.counts = read_counts(counts / "counts");
  return chain;
}

// Column 8 of each trace line: the iteration whose candidate is current.
std::vector<std::string> current_ids(const std::string &trace) {
  std::vector<std::string> ids;
  for (const std::string &line : lines_of(trace)) ids.push_back(line.substr(line.rfind('\t') + 1));
  return ids;
}

// A file's content but for the wall-clock times the checkpoint and the
// progress line carry, which differ between any two runs (and the number of
// iterations timed, which starts again when a chain is resumed).
std::string without_clock(const std::string &name, const std::string &content) {
  if (name.ends_with("checkpoint"))
    return std::regex_replace(content, std::regex("elapsed_seconds [^\n]*"), "elapsed_seconds T");
  if (name.ends_with("progress"))
    return std::regex_replace(
        content,
        std::regex(
            "[0-9.e+-]+ s/iteration \\(mean of the last [0-9]+\\)|elapsed [0-9:]+|left [0-9:]+"),
        "T");
  return content;
}

void expect_same_chain(const Chain &reference, const Chain &chain) {
  EXPECT_EQ(chain.result.exit_status, reference.result.exit_status) << chain.result.err;
  EXPECT_EQ(chain.result.out, reference.result.out);
  EXPECT_EQ(without_times(chain.result.err), without_times(reference.result.err));
  // The same files, each with the same bytes: none more, none fewer.
  EXPECT_EQ(chain.files.size(), reference.files.size());
  for (const auto &[name, content] : reference.files) {
    const auto found = chain.files.find(name);
    ASSERT_NE(found, chain.files.end()) << name;
    EXPECT_EQ(without_clock(name, found->second), without_clock(name, content)) << name;
  }
  for (const auto &[name, content] : chain.files)
    EXPECT_TRUE(reference.files.contains(name)) << name << " left behind";
}

// The chains on workers are compared with the chain run in turn, not with a
// stored run: they run the short burn-in.

class LookaheadChain : public ::testing::TestWithParam<Config> {};

TEST_P(LookaheadChain, IsTheChainRunInTurnForEveryNumberOfWorkers) {
  const Config &c = GetParam();
  const Chain reference = fit(c, 1, {.nsim = NSIM}, SHORT_BURNIN);
  ASSERT_EQ(reference.result.exit_status, 0) << reference.result.err;
  // Both outcomes of a decision occur, so that both branches are taken.
  const auto ids = current_ids(reference.files.at("output_files/mcmcprogress"));
  ASSERT_EQ(ids.size(), static_cast<size_t>(NSIM));
  int accepted = 0;
  for (int i = 1; i < NSIM; ++i) accepted += ids[i] != ids[i - 1];
  ASSERT_GT(accepted, 0);
  ASSERT_LT(accepted, NSIM - 1);
  if (*c.parameters != '\0' && c.t_file == nullptr) {
    ASSERT_NE(reference.result.out.find("rejected without a run"), std::string::npos);
  }

  long runs = 0;  // the model runs of the chain: a candidate rejected without one has none
  for (size_t at = 0; (at = reference.result.out.find("evaluating isim=", at)) != std::string::npos;
       ++at)
    ++runs;
  for (const int workers : {2, 3, 8}) {
    SCOPED_TRACE(workers);
    const Chain chain = fit(c, workers, {.nsim = NSIM}, SHORT_BURNIN);
    expect_same_chain(reference, chain);
    EXPECT_EQ(chain.counts.at("workers"), workers);
    EXPECT_EQ(chain.counts.at("used"), runs);  // one per run of the chain
    // With two workers or more, at least the run of iteration 1 (whose
    // candidate needs no decision) is made ahead and used.
    EXPECT_GE(chain.counts.at("ahead_used"), 1);
    if (c.t_file != nullptr) {
      // An independence chain's runs lie on one path, whatever the
      // decisions: each run is made once, ahead but for the first, and used.
      EXPECT_EQ(chain.counts.at("started"), runs);
      EXPECT_EQ(chain.counts.at("ahead"), runs - 1);
      EXPECT_EQ(chain.counts.at("ahead_used"), runs - 1);
      EXPECT_EQ(chain.counts.at("stopped"), 0);
    } else if (workers == 8) {
      // Eight workers hold the whole tree of four iterations from the start
      // (1 + 1 + 2 + 4 runs, fewer when a candidate needs no run): every run
      // the chain took after the first was worked out ahead, and no run is
      // made twice.
      EXPECT_EQ(chain.counts.at("ahead_used"), runs - 1);
      EXPECT_EQ(chain.counts.at("stopped"), 0);
      if (*c.parameters == '\0') {
        EXPECT_EQ(chain.counts.at("started"), 8);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fits, LookaheadChain,
                         ::testing::Values(Config{"incidence", "1", "mt19937", "1"},
                                           Config{"age_distribution", "0", "mt19937", "1"},
                                           Config{"another_generator", "1", "taus2", "1"},
                                           // The exact rule, an adapting proposal and
                                           // priors; the start lies so near ALPHA = 0 that a
                                           // candidate falls outside and is rejected without
                                           // a run.
                                           Config{"sampler_options", "1", "mt19937", "1",
                                                  "EXACT_METROPOLIS\t1\nADAPT_ITERATIONS\t3\n"
                                                  "ALPHASTART\t0.00002\n"
                                                  "PRIOR_UNDERREP\tbeta\t2\t5\n"
                                                  "PRIOR_OVERDISP\tgamma\t2\t0.1\n"},
                                           // Candidates whatever the state: one path.
                                           Config{"independence", "1", "mt19937", "1",
                                                  INDEPENDENCE, FIXTURE_T_PROPOSAL},
                                           // From a t mixture: still one path.
                                           Config{"independence_mixture", "1", "mt19937", "1",
                                                  INDEPENDENCE, FIXTURE_T_MIXTURE}),
                         [](const auto &info) { return std::string(info.param.name); });

// With BETA held (a width of 0) every candidate has the chain's BETA, and
// along both outcomes of a decision the generator makes the same draws (the
// same seeding ages): the runs of one iteration made ahead differ in the
// other parameters only, and the chain must take its own among them.
TEST(LookaheadChainHeld, HeldBetaIsTheChainRunInTurn) {
  const Config c{"", "1", "mt19937", "1", "SD_BETA\t0\n"};
  const Chain reference = fit(c, 1, {.nsim = NSIM}, SHORT_BURNIN);
  ASSERT_EQ(reference.result.exit_status, 0) << reference.result.err;
  const auto ids = current_ids(reference.files.at("output_files/mcmcprogress"));
  int accepted = 0;
  for (size_t i = 1; i < ids.size(); ++i) accepted += ids[i] != ids[i - 1];
  ASSERT_GT(accepted, 0);
  ASSERT_LT(accepted, NSIM - 1);
  for (const int workers : {3, 8}) {
    SCOPED_TRACE(workers);
    expect_same_chain(reference, fit(c, workers, {.nsim = NSIM}, SHORT_BURNIN));
  }
}

// The chain and its output are the same whichever runs the workers make
// ahead; only the counts show a tree that goes the wrong way (accepted and
// rejected branches weighted the other way round, or a decision whose run is
// known taken the wrong way). A chain with widths ten times the usual ones
// accepts 2 of its 15 candidates, so nearly every branch worth running ahead
// is a rejection. On three workers it used 0.68 to 0.75 of the runs it made
// ahead (14 chains, 12 of them with the machine loaded to 41 processes on 15
// cores); with the weights swapped 0.36 to 0.37, with known decisions taken
// as accepted 0.12 to 0.15 (5 chains each).
TEST(LookaheadCounts, LowAcceptanceChainUsesMostRunsMadeAhead) {
  constexpr int ITERATIONS = 16;
  constexpr double FLOOR = 0.5;
  const Config c{"", "1", "mt19937", "1",
                 "SD_BETA\t0.02\nSD_ALPHA\t0.002\nSD_OVERDISP\t1\nSD_UNDERREP\t0.02\n"};
  const Chain chain = fit(c, 3, {.nsim = ITERATIONS});
  ASSERT_EQ(chain.result.exit_status, 0) << chain.result.err;
  const auto ids = current_ids(chain.files.at("output_files/mcmcprogress"));
  ASSERT_EQ(ids.size(), static_cast<size_t>(ITERATIONS));
  int accepted = 0;
  for (size_t i = 1; i < ids.size(); ++i) accepted += ids[i] != ids[i - 1];
  ASSERT_GT(accepted, 0);
  ASSERT_LE(accepted, 3) << "not a low-acceptance chain";
  const double share = static_cast<double>(chain.counts.at("ahead_used")) /
                       static_cast<double>(chain.counts.at("ahead"));
  EXPECT_GE(share, FLOOR) << chain.counts.at("ahead_used") << " of " << chain.counts.at("ahead")
                          << " runs made ahead used";
}

// A run that ends the process (here the first: without births the population
// falls below that of 1850) ends the chain on workers with the same output;
// the runs made ahead of it, which fail too, are not reported.
TEST(LookaheadChainEnd, RunEndingTheProcessEndsTheChainAsInTurn) {
  const Config c{"", "1", "mt19937", "1"};
  const StartDirOptions no_births{.nsim = NSIM, .birth_rate = 0.0};
  const Chain reference = fit(c, 1, no_births);
  ASSERT_EQ(reference.result.exit_status, 1);
  ASSERT_NE(reference.result.err.find("Population equilibrium smaller than real 1850 population\n"),
            std::string::npos)
      << reference.result.err;
  expect_same_chain(reference, fit(c, 3, no_births));
}

// A candidate whose run fails (BETA drawn so far out that the population
// falls below that of 1850) is rejected and the chain goes on, under either
// rule: one line on standard error names the iteration and the reason, the
// end counts them; on workers the same chain, output and files; and the
// count goes across a resume. The start still ends the process (above).
TEST(LookaheadFailedRun, CandidateWhoseRunFailsIsRejectedAsInTurn) {
  const std::string reason = "Population equilibrium smaller than real 1850 population";
  // Under the exact rule a negative BETA is rejected without a run: the
  // seed is one whose chain draws positive ones too.
  const struct {
    const char *rule, *seed;
  } rules[] = {{"", "1"}, {"EXACT_METROPOLIS\t1\n", "3"}};
  for (const auto [rule, seed] : rules) {
    const std::string parameters = std::string(rule) + "SD_BETA\t100000\n";
    const Config c{"", "1", "mt19937", seed, parameters.c_str()};
    const Chain reference = fit(c, 1);
    ASSERT_EQ(reference.result.exit_status, 0) << rule << reference.result.err;
    const std::string &err = reference.result.err;
    int failed = 0;
    for (int isim = 1; isim < NSIM; ++isim)
      failed += err.find("msirfit: iteration " + std::to_string(isim) +
                         ": the candidate's run failed, so it is rejected: " + reason + "\n") !=
                std::string::npos;
    ASSERT_GE(failed, 1) << rule << err;
    EXPECT_NE(err.find("msirfit: " + std::to_string(failed) +
                       " candidates of this chain were rejected because their run failed\n"),
              std::string::npos)
        << rule << err;
    for (const std::string &id : current_ids(reference.files.at("output_files/mcmcprogress")))
      EXPECT_EQ(id, "0") << rule;
    EXPECT_NE(reference.result.out.find("LKH=0.000e+00\tLOGLKHCURRENT=-inf"), std::string::npos);
    expect_same_chain(reference, fit(c, 3));

    // Half the chain, then the rest after a resume with the full length.
    TempDir work;
    write_start_dir(work / START, {.nsim = 2});
    add_parameters(work / START, parameters);
    const std::vector<std::string> args = {"-s", seed, "-e", START};
    ASSERT_EQ(run_program(MSIRFIT_BINARY, args, work.path()).exit_status, 0);
    const std::string file = work / (START + "/input_files/parameters");
    write_file(file, std::regex_replace(read_file(file), std::regex("NSIM\t2"),
                                        "NSIM\t" + std::to_string(NSIM)));
    std::vector<std::string> resume = args;
    resume.insert(resume.begin(), {"-resume", "1"});
    const ProgramResult r = run_program(MSIRFIT_BINARY, resume, work.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(work / (START + "/output_files/mcmcprogress")),
              reference.files.at("output_files/mcmcprogress"));
    EXPECT_EQ(r.err.substr(r.err.rfind("msirfit: ")), err.substr(err.rfind("msirfit: ")));
  }
}

template <typename Condition>
bool wait_until(Condition done, double seconds = 120) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string checkpoint_count(const std::string &path) {
  const std::string text = read_file(path);
  const size_t at = text.find("iterations_done ");
  return at == std::string::npos ? "" : text.substr(at + 16, text.find('\n', at) - at - 16);
}

// A chain on workers that keeps only the files of the runs it accepts, killed
// after its first iteration and resumed on workers, ends with the files of the
// chain run in turn, and its resumed part prints what that chain printed
// (both on the short burn-in).
TEST(LookaheadChainResumed, EndsAsTheChainRunInTurn) {
  const Config c{"", "1", "mt19937", "1"};
  const StartDirOptions options{.nsim = 6};
  const std::string keep_accepted = std::string("RUN_FILES\taccepted\n") + SHORT_BURNIN;
  const Chain reference = fit(c, 1, options, keep_accepted);
  ASSERT_EQ(reference.result.exit_status, 0) << reference.result.err;

  TempDir work;
  write_start_dir(work / START, options);
  add_parameters(work / START, keep_accepted);
  const std::string checkpoint = work / (START + "/output_files/checkpoint");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(work.path().c_str()) != 0) _exit(127);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(MSIRFIT_BINARY, MSIRFIT_BINARY, "-s", "1", "-e", START.c_str(), "-j", "2", nullptr);
    _exit(127);
  }
  const bool started = wait_until([&] {
    const std::string done = checkpoint_count(checkpoint);
    return (!done.empty() && done != "0") || child_has_ended(pid);
  });
  const bool ended = child_has_ended(pid);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_TRUE(started);
  ASSERT_FALSE(ended) << "the chain ended before it was killed";
  const int done = std::stoi(checkpoint_count(checkpoint));
  ASSERT_LT(done, options.nsim) << "the chain ended before it was killed";

  Chain resumed;
  resumed.result =
      run_program(MSIRFIT_BINARY, {"-resume", "1", "-s", "1", "-e", START, "-j", "2"}, work.path());
  resumed.files = tree(work / START);
  const std::string &out = reference.result.out;
  const std::string resumed_part =
      out.substr(0, out.find("evaluating isim=0\n")) +
      out.substr(out.find("evaluating isim=" + std::to_string(done) + "\n"));
  EXPECT_EQ(resumed.result.out, resumed_part);
  // The chain run in turn names its generator in the environment, which GSL
  // echoes; the killed and resumed runs take the default, the same one.
  const std::string reference_err = std::regex_replace(
      without_times(reference.result.err), std::regex("GSL_RNG_TYPE=mt19937\n"), "");
  EXPECT_EQ(without_times(resumed.result.err),
            resumed_stderr(reference_err, START, done, options.nsim));
  resumed.result.out = out;
  resumed.result.err = reference.result.err;
  expect_same_chain(reference, resumed);
}

// The threads of process `pid`.
int threads_of(pid_t pid) {
  int n = 0;
  std::error_code error;
  for ([[maybe_unused]] const auto &entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    ++n;
  return n;
}

// A long chain on workers, started in the background.
class LongLookaheadChain : public ::testing::Test {
 protected:
  void SetUp() override {
    write_start_dir(work_ / START, {.nsim = 1000});
    trace_ = work_ / (START + "/output_files/mcmcprogress");
    err_ = work_ / "err";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (chdir(work_.path().c_str()) != 0) _exit(127);
      freopen("/dev/null", "w", stdout);
      freopen(err_.c_str(), "w", stderr);
      execl(MSIRFIT_BINARY, MSIRFIT_BINARY, "-s", "1", "-e", START.c_str(), "-j", "3", nullptr);
      _exit(127);
    }
    ASSERT_TRUE(wait_until(
        [&] { return lines_of(read_file(trace_)).size() >= 1 || child_has_ended(pid_); }));
    ASSERT_FALSE(child_has_ended(pid_)) << read_file(err_);
  }
  void TearDown() override {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The trace holds whole lines, each the line of the chain run in turn.
  void expect_trace_of_the_chain() const {
    const std::string trace = read_file(trace_);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), '\n');
    const auto reference =
        lines_of(read_file(std::string(MSIRFIT_FIXTURES) + "/process/expected/mcmcprogress"));
    const auto lines = lines_of(trace);
    for (size_t i = 0; i < lines.size() && i < reference.size(); ++i)
      EXPECT_EQ(lines[i], reference[i]) << i;
    for (size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].substr(0, lines[i].find('\t')), std::to_string(i));
  }
  TempDir work_;
  std::string trace_, err_;
  pid_t pid_ = -1;
};

// The workers are threads of the chain's one process: killing it, even with
// SIGKILL, leaves nothing running and keeps every completed iteration.
TEST_F(LongLookaheadChain, KilledChainKeepsItsCompletedIterations) {
  EXPECT_GE(threads_of(pid_), 1 + 3);
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  expect_trace_of_the_chain();
}

}  // namespace
