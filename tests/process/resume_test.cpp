// Long chains: a chain killed at several points and resumed with -resume 1
// ends with exactly the files and standard output of the uninterrupted run
// (the stored fixed-seed run); checkpoints that do not fit are refused
// without writing; one process at a time writes a chain; RUN_FILES keeps the
// files it says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "program_text.hpp"
#include "run_program.hpp"
#include "start_dir.hpp"

namespace fs = std::filesystem;

namespace {

const std::string EXPECTED = std::string(MSIRFIT_FIXTURES) + "/process/expected/";
const std::string START = "start %d dir";  // as in the stored run: its name is in the output
const char *const RUN_FILE_NAMES[] = {"popByAge_1850", "seropos2003_0", "seropos2003_1",
                                      "seropos2003_2", "sigmas"};

std::string sha256(const std::string &path) {
  return run_program("/usr/bin/sha256sum", {path}).out.substr(0, 64);
}

// The stored digests of the matrices, by file name.
std::map<std::string, std::string> stored_digests() {
  std::map<std::string, std::string> digests;
  std::istringstream in(read_file(EXPECTED + "digests"));
  for (std::string digest, name; in >> digest >> name;) digests[name] = digest;
  return digests;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

// What a run that starts at iteration `from` prints: the option echo, then the
// stored run's output from that iteration on.
std::string stored_stdout_from(int from) {
  const std::string out = read_file(EXPECTED + "stdout");
  const size_t echo_end = out.find("evaluating isim=0\n");
  const size_t part = out.find("evaluating isim=" + std::to_string(from) + "\n");
  return out.substr(0, echo_end) + out.substr(part);
}

// Every file of a chain's output directory, by name, with a hash of its content.
std::map<std::string, size_t> snapshot(const std::string &dir) {
  std::map<std::string, size_t> files;
  for (const auto &entry : fs::directory_iterator(dir))
    files[entry.path().filename()] = std::hash<std::string>{}(read_file(entry.path()));
  return files;
}

// The files of the uninterrupted run, byte for byte.
void expect_stored_run(const std::string &out) {
  EXPECT_EQ(read_file(out + "/mcmcprogress"), read_file(EXPECTED + "mcmcprogress"));
  for (const char *name : RUN_FILE_NAMES)
    EXPECT_EQ(read_file(out + "/" + name), read_file(EXPECTED + name)) << name;
  for (const auto &[name, digest] : stored_digests())
    EXPECT_EQ(sha256(out + "/" + name), digest) << name;
}

std::string checkpoint_count(const std::string &path) {
  const std::string text = read_file(path);
  const size_t at = text.find("iterations_done ");
  return at == std::string::npos ? "" : text.substr(at + 16, text.find('\n', at) - at - 16);
}

// Runs the program with `args` in `cwd`, its output going nowhere (or its
// standard output to the file `log`), and kills it with SIGKILL as soon as the
// checkpoint `checkpoint` counts `iterations` done (or after 120 s, or once it
// has ended by itself); `waiting` is called on every look at the checkpoint.
void kill_when_done(
    const std::string &cwd, const std::vector<std::string> &args, const std::string &checkpoint,
    int iterations, const std::function<void()> &waiting = [] {}, const std::string &log = "") {
  std::vector<char *> argv = {const_cast<char *>(MSIRFIT_BINARY)};
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    freopen(log.empty() ? "/dev/null" : log.c_str(), "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(MSIRFIT_BINARY, argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const auto done = [&] {
    const std::string count = checkpoint_count(checkpoint);
    return !count.empty() && std::stoi(count) >= iterations;
  };
  while (!done() && !child_has_ended(pid) && std::chrono::steady_clock::now() < deadline) {
    waiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Every file of a chain's output directory but those that hold times (the
// checkpoint, the progress line) and the lock.
std::map<std::string, size_t> results(const std::string &dir) {
  auto files = snapshot(dir);
  for (const char *name : {"checkpoint", "progress", "lock"}) files.erase(name);
  return files;
}

// The stored run's chain, killed with SIGKILL in the middle of iteration 1's
// model run (just after the checkpoint of iteration 0 appeared), with a copy
// of its first checkpoint, taken before iteration 0 was done.
class ResumedChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = new TempDir;
    write_start_dir(*work / ("killed/" + START));
    const std::string checkpoint = *work / ("killed/" + START + "/output_files/checkpoint");
    kill_when_done(*work / "killed", {"-s", "1", "-e", START}, checkpoint, 1, [&] {
      if (first_checkpoint.empty() && checkpoint_count(checkpoint) == "0")
        first_checkpoint = read_file(checkpoint);
    });
  }
  static void TearDownTestSuite() { delete work; }

  // A copy of the killed chain in its own directory <name>; returns that directory.
  static std::string copy_of_killed(const std::string &name) {
    copy_tree(*work / "killed", *work / name);
    return *work / name;
  }
  static ProgramResult resume(const std::string &dir, const std::vector<std::string> &env = {},
                              const std::string &seed = "1") {
    return run_program(MSIRFIT_BINARY, {"-resume", "1", "-s", seed, "-e", START}, dir, env);
  }

  static TempDir *work;
  static std::string first_checkpoint;
};
TempDir *ResumedChain::work = nullptr;
std::string ResumedChain::first_checkpoint;

TEST_F(ResumedChain, EndsAsTheUninterruptedRun) {
  const std::string killed = *work / ("killed/" + START + "/output_files/");
  ASSERT_EQ(checkpoint_count(killed + "checkpoint"), "1") << "not killed during iteration 1";
  ASSERT_EQ(read_file(killed + "mcmcprogress"), lines_of(read_file(EXPECTED + "mcmcprogress"))[0]);
  ASSERT_FALSE(first_checkpoint.empty()) << "the first checkpoint was not seen";
  const std::vector<std::string> trace = lines_of(read_file(EXPECTED + "mcmcprogress"));

  // What a kill at other moments leaves, made from the killed chain's files.
  const struct {
    const char *name;
    std::function<void(const std::string &out)> damage;
    int resumed_from;
  } cuts[] = {
      {"killed in iteration 1's run, writing its trace line and a result file",
       [](const std::string &out) {
         std::ofstream(out + "mcmcprogress", std::ios::app) << "1\t8.49";
         write_file(out + "CumInfByAge_1", "0.000000e+00\t1.2");
       },
       1},
      {"killed after iteration 1's trace line and files, before its checkpoint",
       [&](const std::string &out) {
         std::ofstream(out + "mcmcprogress", std::ios::app) << trace[1];
         write_file(out + "seropos2003_1", read_file(EXPECTED + "seropos2003_1"));
         write_file(out + "CumInfByAge_1", "0.000000e+00\t1.2");
       },
       1},
      {"killed after iteration 0's trace line, before its checkpoint, and in the next line",
       [](const std::string &out) {
         write_file(out + "checkpoint", first_checkpoint);
         std::ofstream(out + "mcmcprogress", std::ios::app) << "1\t";
       },
       0},
  };
  for (const auto &cut : cuts) {
    SCOPED_TRACE(cut.name);
    const std::string dir = copy_of_killed(std::to_string(cut.resumed_from) + cut.name);
    const std::string out = dir + "/" + START + "/output_files/";
    cut.damage(out);
    const ProgramResult r = resume(dir);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, stored_stdout_from(cut.resumed_from));
    EXPECT_EQ(without_times(r.err),
              resumed_stderr(read_file(EXPECTED + "stderr"), START, cut.resumed_from, 3));
    expect_stored_run(out);
    EXPECT_EQ(checkpoint_count(out + "checkpoint"), "3");
    EXPECT_TRUE(read_file(out + "progress").starts_with("3/3 iterations, "))
        << read_file(out + "progress");

    // Once more: the chain has finished and nothing changes.
    const auto before = snapshot(out);
    const ProgramResult again = resume(dir);
    EXPECT_EQ(again.exit_status, 0);
    EXPECT_TRUE(again.err.ends_with("msirfit: the chain in " + START +
                                    "/output_files has finished: 3 of 3 iterations done\n"))
        << again.err;
    EXPECT_EQ(again.out.find("evaluating"), std::string::npos);
    EXPECT_EQ(snapshot(out), before);
  }
}

// Refused before anything is written: every file of the output directory is
// left as it was (sigmas, which a start would rewrite, holds a marker).
// A log in a file is block-buffered: what the iterations the checkpoint
// counts printed must be in it when the chain is killed, since the resumed run
// prints only from the iteration it reruns.
TEST_F(ResumedChain, KilledChainsLogHoldsWhatItsCheckpointCounts) {
  TempDir dir;
  write_start_dir(dir / START);
  const std::string log = dir / "fit.log";
  kill_when_done(dir.path(), {"-s", "1", "-e", START}, dir / (START + "/output_files/checkpoint"),
                 2, [] {}, log);
  const std::string out = read_file(EXPECTED + "stdout");
  const std::string counted = out.substr(0, out.find("evaluating isim=2\n"));
  EXPECT_EQ(read_file(log).substr(0, counted.size()), counted);
}

TEST_F(ResumedChain, RefusesWhatDoesNotFitTheChain) {
  const struct {
    const char *name;
    std::function<void(const std::string &dir)> change;
    std::vector<std::string> env;
    std::string seed;
    const char *message;
  } cases[] = {
      {"a trace shorter than the checkpoint",
       [](const std::string &dir) {
         write_file(dir + "/" + START + "/output_files/mcmcprogress", "");
       },
       {},
       "1",
       "holds 0 whole lines, fewer than the 1 iterations of the checkpoint"},
      {"the trace of another chain",
       [](const std::string &dir) {
         const std::string path = dir + "/" + START + "/output_files/mcmcprogress";
         write_file(path, std::regex_replace(read_file(path), std::regex("\t0\n"), "\t1\n"));
       },
       {},
       "1",
       "line 1 of the trace .* is not the state of the checkpoint"},
      {"another seed", [](const std::string &) {}, {}, "2", "started with other options"},
      {"another generator",
       [](const std::string &) {},
       {"GSL_RNG_TYPE=taus"},
       "1",
       "started with the generator mt19937, not taus"},
      {"an edited parameter file",
       [](const std::string &dir) {
         std::ofstream(dir + "/" + START + "/input_files/parameters", std::ios::app)
             << "REMARK\tlonger chain\n";
       },
       {},
       "1",
       "started with another parameter file"},
      {"an edited case file",
       [](const std::string &dir) {
         const std::string path = dir + "/" + START + "/input_files/var_inc_2000";
         // One more digit to the cases of the first band.
         write_file(path, std::regex_replace(read_file(path), std::regex("^0\t0\t"), "0\t0\t1"));
       },
       {},
       "1",
       "started with other demographic, contact or case files"},
      {"no checkpoint",
       [](const std::string &dir) { fs::remove(dir + "/" + START + "/output_files/checkpoint"); },
       {},
       "1",
       "there is none"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string dir = copy_of_killed("refused" + std::to_string(i));
    const std::string out = dir + "/" + START + "/output_files";
    write_file(out + "/sigmas", "marker\n");
    cases[i].change(dir);
    const auto before = snapshot(out);
    const ProgramResult r = resume(dir, cases[i].env, cases[i].seed);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex(std::string("msirfit: cannot resume.*") + cases[i].message + ".*\n$")))
        << r.err;
    EXPECT_EQ(r.out.find("evaluating"), std::string::npos);
    EXPECT_EQ(snapshot(out), before);
  }
}

class LongChain : public ::testing::Test {
 protected:
  std::string out(const std::string &name = "") const {
    return work_ / (START + "/output_files/" + name);
  }
  ProgramResult fit(const std::vector<std::string> &extra = {}) const {
    std::vector<std::string> args = {"-s", "1", "-e", START};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_program(MSIRFIT_BINARY, args, work_.path());
  }
  void set_run_files(const char *value) const {
    std::ofstream(work_ / (START + "/input_files/parameters"), std::ios::app)
        << "RUN_FILES\t" << value << "\n";
  }
  TempDir work_;
};

TEST_F(LongChain, ResumeWithoutOutputDirectoryIsRefusedAndCreatesNothing) {
  write_start_dir(work_ / START);
  const ProgramResult r = fit({"-resume", "1"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(
      r.err.ends_with("/checkpoint: there is none (a chain that never started); start "
                      "it without -resume\n"))
      << r.err;
  EXPECT_FALSE(fs::exists(out()));
  const ProgramResult bad = fit({"-resume", "yes"});
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_TRUE(
      bad.err.ends_with("msirfit: -resume takes 1 (continue the chain from its "
                        "checkpoint) or 0\n"))
      << bad.err;
}

// While another process holds the chain's lock, a start and a resume are both
// refused and write nothing; once it lets go, the chain runs.
TEST_F(LongChain, SecondWriterIsRefused) {
  write_start_dir(work_ / START, {.nsim = 0});
  fs::create_directories(out());
  write_file(out("mcmcprogress"), "the first writer's trace\n");
  write_file(out("sigmas"), "marker\n");
  const int fd = open(out("lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto before = snapshot(out());
  for (const auto &extra : {std::vector<std::string>{}, {"-resume", "1"}}) {
    const ProgramResult r = fit(extra);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.err.ends_with("msirfit: another process is running the chain in " + START +
                                "/output_files (it holds " + START +
                                "/output_files/lock); this one stops before writing anything\n"))
        << r.err;
    EXPECT_EQ(snapshot(out()), before);
  }
  close(fd);
  const ProgramResult r = fit();
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(out("mcmcprogress")), "");
  EXPECT_EQ(checkpoint_count(out("checkpoint")), "0");
  EXPECT_EQ(read_file(out("progress")),
            "0/0 iterations, - s/iteration, elapsed 0:00:00, left -, acceptance -\n");
}

// Two writers of the program itself on one chain at the same time: while the
// first runs its chain, a second start and a resume are both refused; the
// first is still running when they are.
TEST_F(LongChain, SecondProgramWhileTheFirstRunsIsRefused) {
  constexpr int NSIM = 10;
  write_start_dir(work_ / START, {.nsim = NSIM});
  std::vector<ProgramResult> second;
  std::string first_done;  // iterations the first had done once both were refused
  kill_when_done(work_.path(), {"-s", "1", "-e", START}, out("checkpoint"), 2, [&] {
    if (!second.empty() || checkpoint_count(out("checkpoint")) != "1") return;
    for (const auto &extra : {std::vector<std::string>{}, {"-resume", "1"}})
      second.push_back(fit(extra));
    first_done = checkpoint_count(out("checkpoint"));
  });
  ASSERT_EQ(second.size(), 2u) << "the first chain was not seen running";
  for (const ProgramResult &r : second) {
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("msirfit: another process is running the chain in " + START +
                                "/output_files (it holds " + START +
                                "/output_files/lock); this one stops before writing anything\n"))
        << r.err;
    EXPECT_EQ(r.out.find("evaluating"), std::string::npos);
  }
  EXPECT_TRUE(first_done == "1" || first_done == "2") << first_done;
  // The first chain's two iterations, killed before a third was done.
  const auto trace = lines_of(read_file(out("mcmcprogress")));
  const auto stored = lines_of(read_file(EXPECTED + "mcmcprogress"));
  ASSERT_GE(trace.size(), 2u);
  EXPECT_LE(trace.size(), 3u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(trace[i], stored[i]) << i;
}

// A chain started without -resume where another chain has its checkpoint
// keeps nothing of that chain: its result files of later iterations, its
// proposal and its temporaries go, other files stay, and the directory ends
// as that of a chain that started in a fresh one. Without a checkpoint the
// directory is used as it is.
TEST_F(LongChain, StartWhereAnotherChainIsReplacesItsFiles) {
  write_start_dir(work_ / START);
  fs::create_directories(out());
  write_file(out("CumInfByAge_7"), "not a chain's: there is no checkpoint\n");
  const ProgramResult first = fit();
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.err.find("held another chain"), std::string::npos) << first.err;
  EXPECT_EQ(read_file(out("CumInfByAge_7")), "not a chain's: there is no checkpoint\n");
  expect_stored_run(out());

  for (const char *name : {"proposal", "checkpoint.tmp", "progress.tmp", "seropos2003_12"})
    write_file(out(name), "the earlier chain's\n");
  write_file(out("notes"), "the user's\n");
  write_file(out("CumInfByAge_x"), "the user's\n");
  write_start_dir(work_ / START, {.nsim = 2});
  const ProgramResult second = fit();
  ASSERT_EQ(second.exit_status, 0) << second.err;

  TempDir fresh;
  write_start_dir(fresh / START, {.nsim = 2});
  const ProgramResult alone = run_program(MSIRFIT_BINARY, {"-s", "1", "-e", START}, fresh.path());
  ASSERT_EQ(alone.exit_status, 0) << alone.err;
  const std::string directory_line = START + "/output_files\n";
  std::string expected_err = without_times(alone.err);
  expected_err.insert(expected_err.find(directory_line) + directory_line.size(),
                      "msirfit: " + START +
                          "/output_files held another chain (it has a checkpoint): its files are "
                          "removed and a new chain starts (to go on with that chain instead, run "
                          "with -resume 1)\n");
  EXPECT_EQ(without_times(second.err), expected_err);
  EXPECT_EQ(second.out, alone.out);
  auto kept = results(out());
  EXPECT_EQ(kept.erase("notes"), 1u);
  EXPECT_EQ(kept.erase("CumInfByAge_x"), 1u);
  EXPECT_EQ(kept, results(fresh / (START + "/output_files")));
  EXPECT_EQ(checkpoint_count(out("checkpoint")), "2");
}

// `accepted` keeps the per-iteration files of iteration 0 and of accepted
// candidates (the stored run accepts iteration 1, not 2), with the bytes of
// `all`; the trace and standard output are those of `all`.
TEST_F(LongChain, AcceptedRunFilesKeepTheAcceptedStates) {
  write_start_dir(work_ / START);
  set_run_files("accepted");
  const ProgramResult r = fit();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, read_file(EXPECTED + "stdout"));
  EXPECT_EQ(read_file(out("mcmcprogress")), read_file(EXPECTED + "mcmcprogress"));
  for (const char *name : {"seropos2003_0", "seropos2003_1", "popByAge_1850", "sigmas"})
    EXPECT_EQ(read_file(out(name)), read_file(EXPECTED + name)) << name;
  const auto digests = stored_digests();
  for (const char *name : {"CumInfByAge_0", "CumInfByAge_1", "populationByAge_0"})
    EXPECT_EQ(sha256(out(name)), digests.at(name)) << name;
  EXPECT_FALSE(fs::exists(out("CumInfByAge_2")));
  EXPECT_FALSE(fs::exists(out("seropos2003_2")));
  EXPECT_TRUE(std::regex_match(read_file(out("progress")),
                               std::regex("3/3 iterations, [0-9.e+-]+ s/iteration \\(mean of the "
                                          "last 3\\), elapsed 0:00:[0-9]{2}, left 0:00:00, "
                                          "acceptance 0.500\n")))
      << read_file(out("progress"));
}

TEST_F(LongChain, NoRunFilesKeepsOnlyTheFixedFiles) {
  write_start_dir(work_ / START, {.nsim = 1});
  set_run_files("none");
  const ProgramResult r = fit();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(out("mcmcprogress")), lines_of(read_file(EXPECTED + "mcmcprogress"))[0]);
  EXPECT_EQ(sha256(out("populationByAge_0")), stored_digests().at("populationByAge_0"));
  EXPECT_TRUE(fs::exists(out("popByAge_1850")));
  EXPECT_FALSE(fs::exists(out("CumInfByAge_0")));
  EXPECT_FALSE(fs::exists(out("seropos2003_0")));
}

// An exact chain whose proposal adapts over iterations 1 to 3, starting from
// a proposal file's covariance, killed with SIGKILL while it adapts (in
// iteration 2) and again after its proposal froze (in iteration 5), and
// resumed each time: it ends with the trace, proposal, result files and
// standard output of the chain that ran through (both on the short burn-in).
class ResumedAdaptiveChain : public ::testing::Test {
 protected:
  static constexpr int ITERATIONS = 6;
  // The widths of the start directory squared, BETA and UNDERREP correlated.
  static constexpr const char *START_PROPOSAL =
      "frozen_at\t0\nparameter\tBETA\tALPHA\tOVERDISP\tUNDERREP\n"
      "BETA\t4e-06\t0\t0\t-2e-06\nALPHA\t0\t4e-08\t0\t0\nOVERDISP\t0\t0\t0.01\t0\n"
      "UNDERREP\t-2e-06\t0\t0\t4e-06\n";

  // A start directory <name> for the chain; returns the directory it lies in.
  std::string lay_out(const std::string &name) const {
    const std::string dir = work_ / (name + "/" + START);
    write_start_dir(dir, {.nsim = ITERATIONS});
    write_file(dir + "/start_proposal", START_PROPOSAL);
    const std::string parameters = dir + "/input_files/parameters";
    write_file(parameters, read_file(parameters) +
                               "EXACT_METROPOLIS\t1\nADAPT_ITERATIONS\t4\n"
                               "PROPOSAL_FILE\tstart_proposal\n" +
                               SHORT_BURNIN);
    return work_ / name;
  }
  static std::string out(const std::string &dir, const std::string &name = "") {
    return dir + "/" + START + "/output_files/" + name;
  }
  TempDir work_;
};

TEST_F(ResumedAdaptiveChain, EndsAsTheChainThatRanThrough) {
  const std::string through = lay_out("through");
  const ProgramResult whole = run_program(MSIRFIT_BINARY, {"-s", "1", "-e", START}, through);
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  ASSERT_TRUE(read_file(out(through, "proposal")).starts_with("frozen_at\t4\n"));
  // Both kills land in a model run (a candidate outside the bounds has none).
  const size_t from_5 = whole.out.find("evaluating isim=5\n");
  ASSERT_NE(whole.out.find("evaluating isim=2\n"), std::string::npos);
  ASSERT_NE(from_5, std::string::npos);

  const std::string killed = lay_out("killed");
  const std::string checkpoint = out(killed, "checkpoint");
  kill_when_done(killed, {"-s", "1", "-e", START}, checkpoint, 2);
  ASSERT_EQ(checkpoint_count(checkpoint), "2") << "not killed during iteration 2";
  EXPECT_FALSE(fs::exists(out(killed, "proposal")));

  // A proposal file changed since the start is refused, and nothing is written.
  const std::string edited = work_ / "edited";
  copy_tree(killed, edited);
  const std::string start_proposal = edited + "/" + START + "/start_proposal";
  write_file(start_proposal,
             std::regex_replace(read_file(start_proposal), std::regex("OVERDISP\t0\t0\t0.01"),
                                "OVERDISP\t0\t0\t0.02"));
  const auto before = snapshot(out(edited));
  const ProgramResult refused =
      run_program(MSIRFIT_BINARY, {"-resume", "1", "-s", "1", "-e", START}, edited);
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_TRUE(
      refused.err.ends_with("the chain was started with another proposal file "
                            "(PROPOSAL_FILE); resume with the inputs it was started "
                            "with, or start it afresh without -resume\n"))
      << refused.err;
  EXPECT_EQ(snapshot(out(edited)), before);

  kill_when_done(killed, {"-resume", "1", "-s", "1", "-e", START}, checkpoint, 5);
  ASSERT_EQ(checkpoint_count(checkpoint), "5") << "not killed during iteration 5";
  EXPECT_EQ(read_file(out(killed, "proposal")), read_file(out(through, "proposal")));

  const ProgramResult r =
      run_program(MSIRFIT_BINARY, {"-resume", "1", "-s", "1", "-e", START}, killed);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
            whole.out.substr(0, whole.out.find("evaluating isim=0\n")) + whole.out.substr(from_5));
  EXPECT_EQ(without_times(r.err), resumed_stderr(without_times(whole.err), START, 5, ITERATIONS));
  EXPECT_EQ(read_file(out(killed, "mcmcprogress")), read_file(out(through, "mcmcprogress")));
  EXPECT_EQ(read_file(out(killed, "proposal")), read_file(out(through, "proposal")));
  EXPECT_EQ(results(out(killed)), results(out(through)));
}

}  // namespace

namespace {

// The samplers whose whole state a resumed or extended chain must carry:
// the forgetting adaptation on the unconstrained scale (its window, scale and
// frozen proposal) and the independence sampler (its t proposal or t
// mixture, read from a file of the start directory).
struct ExtendedConfig {
  const char *name;
  const char *parameters;  // lines added to the parameter file
  const char *t_file;      // the start directory's file t; empty: none
};

void PrintTo(const ExtendedConfig &c, std::ostream *os) { *os << c.name; }

const ExtendedConfig EXTENDED_CONFIGS[] = {
    {"forgetting",
     "EXACT_METROPOLIS\t1\nADAPTATION\tforgetting\nADAPT_ITERATIONS\t4\nPROPOSAL_SCALE\tlog\n",
     ""},
    {"independence", "EXACT_METROPOLIS\t1\nSAMPLER\tindependence\nPROPOSAL_FILE\tt\n",
     FIXTURE_T_PROPOSAL},
    {"independence_mixture", "EXACT_METROPOLIS\t1\nSAMPLER\tindependence\nPROPOSAL_FILE\tt\n",
     FIXTURE_T_MIXTURE},
};

// A finished chain resumed with a larger NSIM, and nothing else changed,
// goes on to the chain run straight to that NSIM: trace, standard output,
// frozen proposal and result files. So does a chain killed before it finished
// (at 2 of its 6 iterations), from the iterations it has done, not from its
// old length; for each sampler of EXTENDED_CONFIGS.
class ExtendedChain : public ::testing::TestWithParam<ExtendedConfig> {
 protected:
  // The chains are compared with each other, not with a stored run: they
  // run the short burn-in.
  std::string lay_out(const std::string &name, int nsim) const {
    const std::string dir = work_ / (name + "/" + START);
    write_start_dir(dir, {.nsim = nsim});
    const std::string parameters = dir + "/input_files/parameters";
    write_file(parameters, read_file(parameters) + GetParam().parameters + SHORT_BURNIN);
    if (*GetParam().t_file != '\0') write_file(dir + "/t", GetParam().t_file);
    return work_ / name;
  }
  static void set_nsim(const std::string &dir, int nsim) {
    const std::string path = dir + "/" + START + "/input_files/parameters";
    write_file(path, std::regex_replace(read_file(path), std::regex("NSIM\t[0-9]+"),
                                        "NSIM\t" + std::to_string(nsim)));
  }
  static std::string out(const std::string &dir, const std::string &name = "") {
    return dir + "/" + START + "/output_files/" + name;
  }
  static ProgramResult resume(const std::string &dir) {
    return run_program(MSIRFIT_BINARY, {"-resume", "1", "-s", "1", "-e", START}, dir);
  }
  TempDir work_;
};

TEST_P(ExtendedChain, EndsAsTheChainRunStraightToTheNewLength) {
  constexpr int LENGTH = 8;
  const std::string through = lay_out("through", LENGTH);
  const ProgramResult whole = run_program(MSIRFIT_BINARY, {"-s", "1", "-e", START}, through);
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  if (*GetParam().t_file == '\0') {
    ASSERT_TRUE(
        read_file(out(through, "proposal")).starts_with("frozen_at\t4\nparameter\tlog(BETA)"));
  }
  // Candidates are taken and refused (the last column: the current state's iteration).
  std::set<std::string> current;
  for (const std::string &line : lines_of(read_file(out(through, "mcmcprogress"))))
    current.insert(line.substr(line.rfind('\t') + 1));
  ASSERT_GT(current.size(), 2u);
  ASSERT_LT(current.size(), static_cast<size_t>(LENGTH));
  const auto whole_from = [&](int iteration) {
    return whole.out.substr(0, whole.out.find("evaluating isim=0\n")) +
           whole.out.substr(whole.out.find("evaluating isim=" + std::to_string(iteration) + "\n"));
  };

  const std::string extended = lay_out("extended", 3);
  ASSERT_EQ(run_program(MSIRFIT_BINARY, {"-s", "1", "-e", START}, extended).exit_status, 0);
  set_nsim(extended, LENGTH);
  const ProgramResult r = resume(extended);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, whole_from(3));
  EXPECT_EQ(read_file(out(extended, "mcmcprogress")), read_file(out(through, "mcmcprogress")));
  EXPECT_EQ(results(out(extended)), results(out(through)));
  EXPECT_EQ(checkpoint_count(out(extended, "checkpoint")), std::to_string(LENGTH));

  const std::string stopped = lay_out("stopped", 6);
  kill_when_done(stopped, {"-s", "1", "-e", START}, out(stopped, "checkpoint"), 2);
  ASSERT_EQ(checkpoint_count(out(stopped, "checkpoint")), "2") << "not killed in iteration 2";
  set_nsim(stopped, LENGTH);
  const ProgramResult s = resume(stopped);
  ASSERT_EQ(s.exit_status, 0) << s.err;
  EXPECT_EQ(s.out, whole_from(2));
  EXPECT_EQ(read_file(out(stopped, "mcmcprogress")), read_file(out(through, "mcmcprogress")));
  EXPECT_EQ(results(out(stopped)), results(out(through)));

  // Shorter than the iterations done: refused, nothing written; any other
  // change beside NSIM: refused as before.
  struct Refusal {
    const char *name;
    std::function<void(const std::string &)> change;
    const char *message;
  };
  std::vector<Refusal> refusals = {
      {"a shorter NSIM", [](const std::string &dir) { set_nsim(dir, 4); },
       "the chain has 8 iterations done, more than NSIM 4; a chain can be extended, not "
       "shortened"},
      {"a longer NSIM and a remark",
       [](const std::string &dir) {
         set_nsim(dir, 10);
         std::ofstream(dir + "/" + START + "/input_files/parameters", std::ios::app)
             << "REMARK\tlonger\n";
       },
       "started with another parameter file"},
  };
  if (*GetParam().t_file != '\0')
    refusals.push_back({"a longer NSIM and an edited t proposal file",
                        [](const std::string &dir) {
                          set_nsim(dir, 10);
                          const std::string t = dir + "/" + START + "/t";
                          write_file(t, std::regex_replace(read_file(t), std::regex("df\t5"),
                                                           "df\t6"));
                        },
                        "started with another proposal file (PROPOSAL_FILE)"});
  for (const auto &c : refusals) {
    SCOPED_TRACE(c.name);
    const std::string dir = work_ / (std::string("refused ") + c.name);
    copy_tree(extended, dir);
    c.change(dir);
    const auto before = snapshot(out(dir));
    const ProgramResult refused = resume(dir);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
    EXPECT_EQ(snapshot(out(dir)), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Samplers, ExtendedChain, ::testing::ValuesIn(EXTENDED_CONFIGS),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
