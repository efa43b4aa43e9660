// Workers that make model runs for the chain, each on a thread of its own.
// They share the one const model and each has scratch space of its own; a
// worker takes one run at a time and hands back everything the run's report
// and the chain need. It prints nothing and writes no file: a run that cannot
// go on hands back the message the fit would end with.
#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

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
  bool failed = false;  // the run could not go on, for the reason in `message`
  // The model's run failed (RunFailed): the chain rejects the candidate. A
  // failure that is not the run's ends the fit after `message`.
  bool run_failed = false;
  std::string message;  // what the fit prints on the standard error stream then
  RunResult result;     // sized as the model sizes results
  clock_t ticks = 0;    // processor time of the run on its worker's thread
};

// Number of cores this process may run on (its affinity mask, which taskset
// and batch systems set), at least 1.
int available_cores();

// One worker of `model`'s runs, on a thread that lives as long as the object.
class Worker {
 public:
  explicit Worker(const Model &model);
  // Stops a run in progress (it gives nothing) and ends the thread.
  ~Worker();
  Worker(const Worker &) = delete;
  Worker &operator=(const Worker &) = delete;

  // Readable (poll) when the outcome of the job waits.
  int fd() const { return ready_; }
  bool busy() const { return busy_; }
  const RunJob &job() const { return job_; }

  // Hands the worker a run; it must not be busy. A run stopped just before
  // is given up first.
  void start(const RunJob &job);

  // Gives up the run in hand: its outcome, finished or not, is never handed
  // back, and the worker is free for the next start at once (the thread
  // leaves the run at its next model year).
  void stop();

  // Takes the outcome of the job once fd() is readable, into `outcome`
  // (whose result keeps its size).
  void receive(RunOutcome &outcome);

 private:
  void serve();

  const Model &model_;
  RunScratch scratch_;
  RunOutcome outcome_;
  RunJob job_;
  bool busy_ = false;  // as the chain's thread sees it

  // What the thread and the chain share, under mutex_: a job to begin, a
  // run under way, and whether the thread is to end. The outcome is written
  // by the thread during a run and read by the chain only once signalled.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool running_ = false;
  bool quit_ = false;
  std::atomic<bool> stop_{false};  // the run under way is given up
  int ready_ = -1;  // an eventfd the thread signals when an outcome waits
  std::thread thread_;
};
