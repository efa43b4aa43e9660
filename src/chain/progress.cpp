/*
 * Keeps a chain's iteration count, accepted moves and elapsed time, and words them as one line.
 * iteration_done() charges an iteration with the time since the call before it, or since
 * construction for the first, so the times passed in must come from one clock. line() projects the
 * time left from the recent durations.
 */
#include "chain/progress.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace {

// H:MM:SS, hours unbounded.
std::string clock_time(double seconds) {
  const long long s = std::llround(seconds < 0.0 ? 0.0 : seconds);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return buffer;
}

}  // namespace

Progress::Progress(int total, int done, int accepted, double elapsed, double now)
    : total_(total), done_(done), accepted_(accepted), elapsed_(elapsed), last_(now) {}

void Progress::iteration_done(double now, bool accepted) {
  const double duration = now - last_;
  last_ = now;
  elapsed_ += duration;
  ++done_;
  if (accepted) ++accepted_;
  durations_.push_back(duration);
  if (durations_.size() > WINDOW) durations_.pop_front();
}

std::string Progress::line() const {
  char buffer[256];
  std::string text = std::to_string(done_) + "/" + std::to_string(total_) + " iterations, ";
  if (durations_.empty()) {
    text += "- s/iteration, elapsed " + clock_time(elapsed_) + ", left -";
  } else {
    const double mean = std::accumulate(durations_.begin(), durations_.end(), 0.0) /
                        static_cast<double>(durations_.size());
    std::snprintf(buffer, sizeof buffer, "%.3g s/iteration (mean of the last %zu), elapsed ", mean,
                  durations_.size());
    // A mean of 1.73 s with 9880 iterations to go gives about 17092 s, shown as 4:44:52.
    text += buffer + clock_time(elapsed_) + ", left " + clock_time(mean * (total_ - done_));
  }
  // Iteration 0 evaluates the start: decisions begin with iteration 1.
  if (done_ > 1) {
    // 34 accepted after 120 iterations gives 34 / 119 = 0.286.
    std::snprintf(buffer, sizeof buffer, ", acceptance %.3f", accepted_ / (done_ - 1.0));
    text += buffer;
  } else {
    text += ", acceptance -";
  }
  return text + "\n";
}

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
