#include "parallel/worker.hpp"

#include <sched.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/fit_error.hpp"

namespace {

// The worker's end of its socket, once it has been moved there.
constexpr int WORKER_SOCKET = 0;

// Exit status of a worker that lost its parent or its socket; a run that ends
// the process exits with 1.
constexpr int LOST_PARENT = 3;

struct OutcomeHeader {
  clock_t ticks;
  double population_after_rescale;
  double final_population;
};

bool write_all(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, void *data, size_t size) {
  char *p = static_cast<char *>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The arrays of an outcome in the order they travel.
template <typename Outcome, typename F>
void for_each_array(Outcome &outcome, F f) {
  f(outcome.result.records.cum_infected);
  f(outcome.result.records.population);
  f(outcome.result.records.seropos_2003);
  f(outcome.result.records.pop_1850);
  f(outcome.result.predictions);
}

// Runs the model for `job` in this process, as strategy_0 would but for the
// printing and the files. A run that cannot go on prints why and ends the
// process with status 1: its outcome for the parent.
void make_run(const Model &model, const RunJob &job, RunScratch &scratch, RunOutcome &outcome) {
  const clock_t start = std::clock();
  try {
    model.run(job.point, job.seeds, scratch, outcome.result);
  } catch (const FitError &e) {
    std::fputs(e.what(), stderr);
    std::fflush(stderr);
    _exit(1);
  }
  outcome.ticks = std::clock() - start;
}

bool send_outcome(const RunOutcome &outcome) {
  const OutcomeHeader header{outcome.ticks, outcome.result.records.population_after_rescale,
                             outcome.result.records.final_population};
  bool ok = write_all(WORKER_SOCKET, &header, sizeof header);
  for_each_array(outcome, [&](const auto &v) {
    ok = ok && write_all(WORKER_SOCKET, v.data(), v.size() * sizeof(double));
  });
  return ok;
}

[[noreturn]] void serve(const Model &model, int capture) {
  RunScratch scratch = model.scratch();
  RunOutcome outcome;
  outcome.result = model.result();
  for (RunJob job; read_all(WORKER_SOCKET, &job, sizeof job);) {
    // From here the capture holds what the run itself prints.
    if (ftruncate(capture, 0) != 0 || lseek(capture, 0, SEEK_SET) != 0) _exit(LOST_PARENT);
    make_run(model, job, scratch, outcome);
    if (!send_outcome(outcome)) _exit(LOST_PARENT);
  }
  _exit(0);  // the parent closed the socket: no more runs
}

// The child's side of the fork: its standard streams go to the capture, its
// socket becomes standard input, and every other descriptor of the parent's
// (the trace, the other workers') is closed.
[[noreturn]] void become_worker(const Model &model, pid_t parent, int socket, int capture) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(LOST_PARENT);
  __fpurge(stdout);  // output the parent had not yet flushed is the parent's
  if (dup2(socket, WORKER_SOCKET) < 0 || dup2(capture, STDOUT_FILENO) < 0 ||
      dup2(capture, STDERR_FILENO) < 0)
    _exit(LOST_PARENT);
  if (close_range(3, ~0U, 0) != 0) _exit(LOST_PARENT);
  serve(model, STDERR_FILENO);
}

std::string read_capture(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size <= 0) return "";
  std::string text(static_cast<size_t>(st.st_size), '\0');
  const ssize_t n = pread(fd, text.data(), text.size(), 0);
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return text;
}

}  // namespace

int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

Worker::Worker(const Model &model) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
    throw FitError("msirfit: cannot make a worker's socket\n");
  capture_ = memfd_create("msirfit-worker", 0);
  if (capture_ < 0) throw FitError("msirfit: cannot make a worker's capture\n");
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw FitError("msirfit: cannot start a worker process\n");
  if (pid_ == 0) become_worker(model, parent, ends[1], capture_);
  close(ends[1]);
  socket_ = ends[0];
}

Worker::~Worker() {
  if (pid_ > 0) {
    if (busy_) kill(pid_, SIGKILL);
    close(socket_);  // an idle worker ends when its socket closes
    socket_ = -1;
    reap();
  }
  if (socket_ >= 0) close(socket_);
  close(capture_);
}

void Worker::start(const RunJob &job) {
  job_ = job;
  busy_ = true;
  // A worker that has died is found when its socket is next read.
  write_all(socket_, &job_, sizeof job_);
}

bool Worker::receive(RunOutcome &outcome) {
  OutcomeHeader header{};
  bool ok = read_all(socket_, &header, sizeof header);
  for_each_array(outcome, [&](auto &v) {
    ok = ok && read_all(socket_, v.data(), v.size() * sizeof(double));
  });
  if (ok && busy_) {
    busy_ = false;
    outcome.ticks = header.ticks;
    outcome.result.records.population_after_rescale = header.population_after_rescale;
    outcome.result.records.final_population = header.final_population;
    return true;
  }
  const bool was_busy = busy_;
  busy_ = false;
  if (pid_ <= 0) {
    // Gone already (its run ended it): there is no process to kill or wait
    // for, and kill(-1) would signal every process this one may signal.
    ended_ = "had already ended";
    return false;
  }
  kill(pid_, SIGKILL);  // whatever it was doing, it is not to be trusted further
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  char what[160];
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && was_busy) {
    outcome.failed = true;
    outcome.message = read_capture(capture_);
    return true;
  }
  if (WIFSIGNALED(status))
    std::snprintf(what, sizeof what, "was killed by signal %d (%s)", WTERMSIG(status),
                  strsignal(WTERMSIG(status)));
  else
    std::snprintf(what, sizeof what, "ended with exit status %d", WEXITSTATUS(status));
  ended_ = what;
  return false;
}

void Worker::reap() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  busy_ = false;
}
