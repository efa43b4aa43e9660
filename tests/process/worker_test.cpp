// A worker process driven through a run that ends it. Linked with kill and
// waitpid wrapped (-Wl,--wrap): a call on a pid of 0 or below, which would
// signal or reap processes that are not this worker (kill(-1, SIGKILL) ends
// every process the caller may signal, all of them as root), is counted and
// never made.
#include "parallel/worker.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "common/global.hpp"
#include "input/read_data.hpp"
#include "input/read_param.hpp"
#include "run_program.hpp"
#include "start_dir.hpp"

namespace {
int calls_on_other_pids = 0;
}  // namespace

extern "C" {
int __real_kill(pid_t pid, int sig);
pid_t __real_waitpid(pid_t pid, int *status, int options);

int __wrap_kill(pid_t pid, int sig) {
  if (pid <= 0) {
    ++calls_on_other_pids;
    errno = EPERM;
    return -1;
  }
  return __real_kill(pid, sig);
}

pid_t __wrap_waitpid(pid_t pid, int *status, int options) {
  if (pid <= 0) {
    ++calls_on_other_pids;
    errno = ECHILD;
    return -1;
  }
  return __real_waitpid(pid, status, options);
}
}

namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 120'000) == 1;
}

// Without births the population falls below that of 1850 and the run ends its
// process at the rescale, as it would end the program. The worker's outcome
// says so; afterwards it has no process, and nothing it is asked to do
// signals or waits for another one.
TEST(Worker, RunEndingItsProcessLeavesNothingToSignal) {
  TempDir work;
  write_start_dir(work / "start", {.nsim = 1, .birth_rate = 0.0});
  EXP_STRING = work / "start/";
  ::testing::internal::CaptureStderr();
  const bool read = read_param(prefixed_path("input_files/parameters").c_str(), '\t') == 0 &&
                    read_demo_data('\t') == 0 && read_epi_data('\t') == 0;
  const std::string reading = ::testing::internal::GetCapturedStderr();
  EXP_STRING.clear();
  ASSERT_TRUE(read) << reading;

  calls_on_other_pids = 0;
  {
    Worker worker;
    ASSERT_GT(worker.pid(), 0);
    worker.start(RunJob{1, {BETASTART, ALPHASTART, OVERDISPSTART, UNDERREPSTART}, {}});
    EXPECT_TRUE(worker.busy());
    ASSERT_TRUE(readable(worker.fd()));
    RunOutcome outcome;
    ASSERT_TRUE(worker.receive(outcome));
    EXPECT_TRUE(outcome.failed);
    EXPECT_NE(outcome.message.find("Population equilibrium smaller than real 1850 population\n"),
              std::string::npos)
        << outcome.message;
    EXPECT_EQ(worker.pid(), -1);
    EXPECT_FALSE(worker.busy());

    // Its socket reads as closed from now on.
    ASSERT_TRUE(readable(worker.fd()));
    RunOutcome again;
    EXPECT_FALSE(worker.receive(again));
    EXPECT_FALSE(again.failed);
    EXPECT_EQ(worker.ended(), "had already ended");
  }  // and destroyed
  EXPECT_EQ(calls_on_other_pids, 0);
}

}  // namespace
