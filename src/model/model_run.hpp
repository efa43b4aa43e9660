// The model part of a run: the burn-in at the rates of the first year, the
// rescale to the first year's population and the later years integrated week
// by week, with what they record.
#pragma once

#include <atomic>

#include "common/calendar.hpp"
#include "model/diff_mod.hpp"
#include "model/run_records.hpp"
#include "model/week_integrator.hpp"

// Thrown out of a run whose stop flag was raised: the run was not wanted any
// more and gives nothing.
struct RunStopped {};

// Burn-in, rescale and the historical years of `calendar` from a seeded state
// y, recording into `records`, with `weeks` integrating every week of
// `equations` (whose year it sets before each week). With `stop`, the run
// looks at it before every year and throws RunStopped once it is raised.
void integrate_run(double *y, RunRecords &records, WeekIntegrator &weeks,
                   ModelEquations &equations, const Calendar &calendar,
                   const std::atomic<bool> *stop = nullptr);

// The same with the program's integration of `rhs` (diff_mod in the program).
void integrate_run(double *y, RunRecords &records, RightHandSide rhs, ModelEquations &equations,
                   const Calendar &calendar, const std::atomic<bool> *stop = nullptr);
