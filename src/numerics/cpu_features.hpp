// What the processor offers the kernels, asked once for the process.
#pragma once

// True when the processor runs AVX2 instructions: the kernels that have a
// copy built for AVX2 run it then.
bool cpu_has_avx2();

// Which copy of a kernel runs: the one for this processor, or the baseline
// one (the tests hold both to the same answers).
enum class KernelChoice { FOR_THIS_CPU, PORTABLE };
