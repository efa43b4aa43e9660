// Right-hand side of the model's equations, in the form GSL's ODE evolution
// calls: births into age 0, waning maternal protection, infection by a
// frequency-dependent force of infection, removal and mortality, for every age.
#pragma once

// Fills f (NSTATE entries) from the state y for the year ID_YEAR and leaves the
// total population (classes 0..3) in POPULATIONSIZE. t and params are not read.
// Always returns 0.
int diff_mod(double t, const double y[], double f[], void *params);

// The same equations compiled for the baseline x86-64 instruction set. diff_mod
// uses a copy built for AVX2 where the processor has it; both give the same
// bytes, and this one is exposed so that the tests can hold them to it.
int diff_mod_portable(double t, const double y[], double f[], void *params);
