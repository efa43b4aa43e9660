#include "numerics/cpu_features.hpp"

bool cpu_has_avx2() {
  // A function's static: the kernels choose their copy while the program's
  // statics are initialised, in whatever order.
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return has;
}
