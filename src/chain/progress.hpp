// How far a chain has come and how long it will take, as one line for
// output_files/progress:
//   "120/10000 iterations, 1.73 s/iteration (mean of the last 20), elapsed
//    0:03:27, left 4:44:52, acceptance 0.286"
// (one line). Times are wall-clock; elapsed counts the earlier runs of a
// resumed chain too.
#pragma once

#include <deque>
#include <string>

class Progress {
 public:
  // A chain of `total` iterations of which `done` are done, `accepted` of
  // their candidates accepted, in `elapsed` seconds, resumed at time `now`
  // (seconds of a monotonic clock).
  Progress(int total, int done, int accepted, double elapsed, double now);

  // One more iteration done at time `now`; `accepted` when it moved the chain.
  void iteration_done(double now, bool accepted);

  std::string line() const;
  int done() const { return done_; }
  int accepted() const { return accepted_; }
  double elapsed() const { return elapsed_; }

 private:
  static constexpr size_t WINDOW = 20;  // iterations in the mean time per iteration
  int total_, done_, accepted_;
  double elapsed_, last_;
  std::deque<double> durations_;
};

// Seconds of the monotonic clock, for Progress.
double monotonic_seconds();
