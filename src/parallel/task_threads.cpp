/*
 * Threads draw task numbers from one shared counter until it passes n, so a slow task holds up
 * only its own thread.
 */
#include "parallel/task_threads.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

void run_tasks(int n, int threads, const std::function<void(int task, int slot)> &task) {
  std::vector<std::exception_ptr> errors(std::max(n, 0));
  std::atomic<int> next{0};
  auto work = [&](int slot) {
    for (int i = next++; i < n; i = next++) {
      try {
        task(i, slot);
      } catch (...) {
        // Keeping the exception here lets the remaining tasks run; one leaving a std::thread would
        // end the program.
        errors[i] = std::current_exception();
      }
    }
  };
  const int nthreads = std::max(1, std::min(threads, n));
  std::vector<std::thread> others;
  for (int slot = 1; slot < nthreads; ++slot) others.emplace_back(work, slot);
  work(0);
  for (std::thread &t : others) t.join();
  for (const std::exception_ptr &e : errors)
    if (e) std::rethrow_exception(e);
}
