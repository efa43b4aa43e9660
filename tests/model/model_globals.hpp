// Shared helpers of the model tests: a clean slate for the process-wide state
// and a small deterministic generator for random inputs.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>

#include "common/global.hpp"
#include "input_tables.hpp"

// Zeroes every global the model tests set, so that no test sees another's.
inline void clear_model_globals() {
  clear_input_tables();
  std::memset(C_MATRIX, 0, sizeof C_MATRIX);
  std::memset(C_MATRIX_T, 0, sizeof C_MATRIX_T);
  BETA = ALPHA = OVERDISP = UNDERREP = 0.0;
  GAMMA = WANINGMATPROTECTION = 0.0;
  ID_YEAR = 0;
  POPULATIONSIZE = SCALINGPOP = 0.0;
  TOTP = nullptr;
  FIT_INC = NEG_BIN = 0;
  NSIM = 0;
  BETASTART = ALPHASTART = OVERDISPSTART = UNDERREPSTART = 0.0;
  SD_BETA = SD_ALPHA = SD_OVERDISP = SD_UNDERREP = 0.0;
}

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
