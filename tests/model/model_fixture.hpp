// Shared helpers of the model tests: the inputs of the example start
// directory, read once, and a small deterministic generator for random inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "common/model_inputs.hpp"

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

// The model's inputs of the example start directory (examples/france) as a
// run with the incidence fit reads them: the calendar and removal rate of its
// parameter file, its demography, contacts and case files. Read on the first
// call (what the readers print is swallowed), shared after; a test that
// changes them changes a copy. Throws std::runtime_error, with what the
// readers printed, when they fail.
std::shared_ptr<const ModelInputs> example_inputs();

// A copy of the example's inputs of its own, on the heap.
std::unique_ptr<ModelInputs> example_inputs_copy();
