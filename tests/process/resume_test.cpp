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
#include <sstream>
#include <thread>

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

// The stored run's chain, killed with SIGKILL in the middle of iteration 1's
// model run (just after the checkpoint of iteration 0 appeared), with a copy
// of its first checkpoint, taken before iteration 0 was done.
class ResumedChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = new TempDir;
    write_start_dir(*work / ("killed/" + START));
    const std::string out = *work / ("killed/" + START + "/output_files");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir((*work / "killed").c_str()) != 0) _exit(127);
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execl(MSIRFIT_BINARY, MSIRFIT_BINARY, "-s", "1", "-e", START.c_str(), nullptr);
      _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (checkpoint_count(out + "/checkpoint") != "1" &&
           std::chrono::steady_clock::now() < deadline) {
      if (checkpoint_count(out + "/checkpoint") == "0" && first_checkpoint.empty())
        first_checkpoint = read_file(out + "/checkpoint");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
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

}  // namespace
