// The model part of a run: the burn-in at the rates of 1850, the rescale to
// the 1850 population and the years 1851..2015 integrated week by week, with
// what they record and the predictions of the fitted years.
#pragma once

#include "model/run_records.hpp"
#include "model/week_integrator.hpp"

// Burn-in, rescale and the historical years of a seeded state y, recording
// into `records`, with `weeks` integrating every week.
void integrate_run(double *y, RunRecords &records, WeekIntegrator &weeks);

// The same with the program's integration of `rhs` (diff_mod in the program).
void integrate_run(double *y, RunRecords &records, RightHandSide rhs);

// The model part of a run on a seeded state y: integration, the records and
// the predictions. Prints nothing and writes no file.
void simulate(double *y, RunRecords &records, double **p_model_inc);
