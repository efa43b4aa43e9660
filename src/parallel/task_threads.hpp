// Independent tasks on a few threads: task i of n is taken by the first
// thread free, in the order of i, and told the thread's number (its slot of
// scratch space). Whatever a task writes goes to a place of its own, so that
// the results do not depend on how many threads there were or which took what.
#pragma once

#include <functional>

// Runs task(i, slot) for i = 0 .. n - 1 on min(threads, n) threads (slot 0 ..
// threads - 1; one thread runs on the caller's). When tasks throw, the
// exception of the lowest i is rethrown once every thread has finished.
void run_tasks(int n, int threads, const std::function<void(int task, int slot)> &task);
