/*
 * Each worker is a thread that waits for a job, makes the model run and signals an eventfd that
 * the chain can poll. start() stores the job and raises a flag under the mutex; serve() copies the
 * job, runs it with the lock released, then retakes the lock to signal. After a start, receive()
 * or stop() must come before the next one, and both empty the eventfd so that a signal stands for
 * one outcome.
 */
#include "parallel/worker.hpp"

#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "common/fit_error.hpp"
#include "model/model_run.hpp"

namespace {

// Processor time of the calling thread, in clock() ticks: std::clock counts
// every thread of the process.
clock_t thread_ticks() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // With CLOCKS_PER_SEC at 1000000, as POSIX sets it, 2 s and 500000000 ns give 2000000 + 500000
  // ticks.
  return static_cast<clock_t>(t.tv_sec * CLOCKS_PER_SEC +
                              t.tv_nsec / (1'000'000'000 / CLOCKS_PER_SEC));
}

}  // namespace

int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

Worker::Worker(const Model &model) : model_(model), scratch_(model.scratch()) {
  outcome_.result = model.result();
  // Non-blocking, so that stop() can empty it when no outcome was signalled: read then fails with
  // EAGAIN and its loop ends.
  ready_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ready_ < 0) throw FitError("msirfit: cannot make a worker's signal\n");
  thread_ = std::thread(&Worker::serve, this);
}

Worker::~Worker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  close(ready_);
}

void Worker::start(const RunJob &job) {
  job_ = job;
  busy_ = true;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    pending_ = true;
  }
  wake_.notify_one();
}

void Worker::stop() {
  busy_ = false;
  const std::lock_guard<std::mutex> lock(mutex_);
  pending_ = false;
  // Set only for a run under way; a job the thread has not yet taken is dropped by clearing
  // pending_ alone.
  if (running_) stop_ = true;
  // An outcome the thread handed over before it could be told is dropped;
  // it signals only under the lock, so none comes after this.
  uint64_t count = 0;
  while (read(ready_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

void Worker::receive(RunOutcome &outcome) {
  uint64_t count = 0;
  while (read(ready_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  busy_ = false;
  // The thread is idle until the next start: its outcome is the chain's.
  const std::lock_guard<std::mutex> lock(mutex_);
  // The caller's old outcome becomes the buffer of the next run, so its result must have the
  // model's size.
  std::swap(outcome, outcome_);
}

void Worker::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_ || quit_; });
    if (quit_) return;
    // A copy, because after stop() the chain may store the next job while this run is still
    // ending.
    const RunJob job = job_;
    pending_ = false;
    running_ = true;
    stop_ = false;
    lock.unlock();

    const clock_t start = thread_ticks();
    bool stopped = false;
    outcome_.failed = false;
    outcome_.run_failed = false;
    outcome_.message.clear();
    try {
      model_.run(job.point, job.seeds, scratch_, outcome_.result, &stop_);
    } catch (const RunStopped &) {
      stopped = true;
    } catch (const RunFailed &e) {
      outcome_.failed = true;
      outcome_.run_failed = true;
      outcome_.message = e.what();
    } catch (const FitError &e) {
      outcome_.failed = true;
      outcome_.message = e.what();
    } catch (const std::exception &e) {
      outcome_.failed = true;
      outcome_.message = std::string("msirfit: a worker's run failed: ") + e.what() + "\n";
    }
    outcome_.ticks = thread_ticks() - start;

    lock.lock();
    running_ = false;
    // The lock is held from here through the signal, so stop() cannot fall between the two.
    if (stopped || stop_) continue;  // given up: nothing is handed back
    const uint64_t one = 1;
    while (write(ready_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}
