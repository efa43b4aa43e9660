// Worker processes that make model runs for the chain's process. A worker is
// forked once all input has been read, so it holds the same tables; it takes
// one run at a time over a socket and sends back everything the run's report
// and the chain need. It prints nothing and writes no file: what a run would
// print on the standard error stream when it ends the process is kept in the
// worker's own capture and handed to the parent as the run's outcome.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "chain/sampler.hpp"
#include "model/model.hpp"

// One model run: the parameters and seeding ages, and the iteration it is for.
struct RunJob {
  int isim = 0;
  ChainPoint point{};
  SeedAges seeds{};
};

// What a run gave.
struct RunOutcome {
  bool failed = false;  // the run could not go on: the fit ends after `message`
  std::string message;  // what the fit prints on the standard error stream then
  RunResult result;     // sized as the model sizes results
  clock_t ticks = 0;    // processor time of the run in the worker
};

// Number of cores this process may run on (its affinity mask, which taskset
// and batch systems set), at least 1.
int available_cores();

// One worker process of `model`'s runs. It is forked by the constructor and
// ends with the object (or with the parent: it is killed when the parent
// dies).
class Worker {
 public:
  explicit Worker(const Model &model);
  ~Worker();
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;

  pid_t pid() const { return pid_; }
  // Readable when the outcome of the job, or the end of the process, waits.
  int fd() const { return socket_; }
  bool busy() const { return busy_; }
  const RunJob &job() const { return job_; }

  // Hands the worker a run; it must not be busy.
  void start(const RunJob &job);

  // Reads the outcome of the job once fd() is readable into `outcome` (whose
  // result is sized as the model sizes results). Returns false when
  // the process ended otherwise than by the run ending it (a crash, a signal);
  // ended() then says how. After a failed outcome the process is gone too,
  // and pid() is -1: a later receive returns false, signalling nothing.
  bool receive(RunOutcome &outcome);
  const std::string &ended() const { return ended_; }

 private:
  void reap();

  pid_t pid_ = -1;
  int socket_ = -1;
  int capture_ = -1;  // what the worker prints goes here
  bool busy_ = false;
  RunJob job_;
  std::string ended_;
};
