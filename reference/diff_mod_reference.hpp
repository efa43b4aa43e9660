// The model's right-hand side written the straightforward way: zeroed scratch
// obtained at every call, and the prevalence I_j / N_j computed afresh for
// every pair of ages inside the inner loop. It is the yardstick of the
// benchmarks and the byte-for-byte reference of the fast diff_mod.
#pragma once

int diff_mod_reference(double t, const double y[], double f[], void *params);
