// Shared helpers of the model tests: the process-wide state (reset by
// reset_process_state) and a small deterministic generator for random inputs.
#pragma once

#include <cstdint>
#include <random>

#include "common/global.hpp"

// Uniform variates from a fixed-seed 64-bit Mersenne twister, converted by
// hand so that the sequence does not depend on the standard library.
class TestRandom {
 public:
  explicit TestRandom(uint64_t seed) : engine_(seed) {}
  double uniform() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }  // [0, 1)
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int below(int n) { return static_cast<int>(engine_() % static_cast<uint64_t>(n)); }
  bool chance(double p) { return uniform() < p; }

 private:
  std::mt19937_64 engine_;
};
