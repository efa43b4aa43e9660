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

// What the stepper needs to know about these equations without evaluating
// them. Rates below RATE_BOUND and states below it (with no infected count
// more than RATE_BOUND times its group's population) cannot multiply or add
// up to more than about 1e243 anywhere in diff_mod (and diff_mod reads the
// contacts from C_MATRIX_T), so every value of f is then a finite number.
inline constexpr double RATE_BOUND = 1e60;

// True when the rates, the birth rate, the mortality and the contacts of year
// index `year` are all numbers of magnitude at most RATE_BOUND.
bool diff_mod_inputs_bounded(int year);

// True when classes 0..3 of y are numbers of magnitude at most RATE_BOUND and
// every group with people has |infected| <= RATE_BOUND * its population: with
// bounded inputs, diff_mod(y) is then finite everywhere.
bool diff_mod_state_bounded(const double y[]);

// The total population diff_mod leaves in POPULATIONSIZE for y, summed as it
// sums it.
double diff_mod_population(const double y[]);
