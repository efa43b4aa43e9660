// Right-hand side of the model's equations, in the form GSL's ODE evolution
// calls: births into age 0, waning maternal protection, infection by a
// frequency-dependent force of infection, removal and mortality, for every age.
#pragma once

#include "common/model_inputs.hpp"
#include "model/compute_c_matrix.hpp"

// What the equations read besides the state: the model's inputs, the run's
// contacts and transmission rate and the year whose rates apply; and where
// they leave the total population. One per run: it is the run's, not shared.
struct ModelEquations {
  const ModelInputs *inputs = nullptr;
  const ContactTable *contacts = nullptr;
  double beta = 0.0;                          // transmission rate, per week
  double waning = WANINGMATPROTECTION;        // of maternal protection, per week
  int year = 0;                               // year index whose rates the equations use
  double population = 0.0;  // total of classes 0..3, left by the last evaluation
};

// Fills f (NSTATE entries) from the state y for the year and the parameters
// of `params`, a ModelEquations, and leaves the total population (classes
// 0..3) in its `population`. t is not read. Always returns 0.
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

// True when the rates, the birth rate, the mortality and the contacts of year
// index `year` (as diff_mod reads them from `e`) are all numbers of magnitude
// at most RATE_BOUND.
bool diff_mod_inputs_bounded(const ModelEquations &e, int year);

// True when classes 0..3 of y are numbers of magnitude at most RATE_BOUND:
// with bounded inputs, diff_mod(y) is then finite everywhere.
bool diff_mod_state_bounded(const double y[]);

// The two checks compiled for the baseline instruction set (as
// diff_mod_portable): the ones above use a copy for AVX2 where the processor
// has it, with the same answers.
bool diff_mod_inputs_bounded_portable(const ModelEquations &e, int year);
bool diff_mod_state_bounded_portable(const double y[]);

// The total population diff_mod leaves in `population` for y, summed as it
// sums it.
double diff_mod_population(const double y[]);
