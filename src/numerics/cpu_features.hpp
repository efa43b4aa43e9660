// What the processor offers the kernels.
#pragma once

// True when the processor runs AVX2 instructions: the kernels that have a
// copy built for AVX2 run it then. The answer is the one the runtime's start-up
// recorded (before main), so asking costs a load.
inline bool cpu_has_avx2() { return __builtin_cpu_supports("avx2") != 0; }

// Which copy of a kernel runs: the one for this processor, or the baseline
// one (the tests hold both to the same answers).
enum class KernelChoice { FOR_THIS_CPU, PORTABLE };
