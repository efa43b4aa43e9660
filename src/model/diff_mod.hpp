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
// them. With rates and states of magnitude at most RATE_BOUND nothing in
// diff_mod can overflow: a group's population, a sum of four values, cancels
// to no less than about 2^-108 of its infected count when it is positive, so
// a prevalence is below 1e33, a force of infection below 1e95 and every rate
// below about 1e216. Every value of f is then a finite number.
inline constexpr double RATE_BOUND = 1e60;

// True when the rates, the birth rate, the mortality and the contacts (as
// diff_mod reads them, from C_MATRIX_T) of year index `year` are all numbers
// of magnitude at most RATE_BOUND.
bool diff_mod_inputs_bounded(int year);

// True when classes 0..3 of y are numbers of magnitude at most RATE_BOUND:
// with bounded inputs, diff_mod(y) is then finite everywhere.
bool diff_mod_state_bounded(const double y[]);

// The two checks compiled for the baseline instruction set (as
// diff_mod_portable): the ones above use a copy for AVX2 where the processor
// has it, with the same answers.
bool diff_mod_inputs_bounded_portable(int year);
bool diff_mod_state_bounded_portable(const double y[]);

// The total population diff_mod leaves in POPULATIONSIZE for y, summed as it
// sums it.
double diff_mod_population(const double y[]);
