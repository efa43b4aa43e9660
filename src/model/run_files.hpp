// The result files of a model run, and which of them a chain keeps
// (RUN_FILES): popByAge_1850 after every run, populationByAge_0 after the
// first, and the per-iteration CumInfByAge_N and seropos2003_N of every run,
// of the runs whose candidate the chain accepts (and of iteration 0), or of none.
// Names that hold a year take it from the calendar (seropos<SEROLOGY_YEAR>_N,
// popByAge_<FIRST_YEAR>).
#pragma once

#include "common/calendar.hpp"
#include "common/global.hpp"

struct RunRecords;

// Writes the files of run `isim` that are kept whatever the chain decides;
// under RUN_FILES accepted, holds the per-iteration files of a run after the
// first until settle_run_files() knows the decision.
void write_run_files(int isim, const RunRecords &records);

// The decision on the candidate of run `isim`: writes the held files when it
// was accepted, drops them otherwise. Does nothing unless files are held.
void settle_run_files(int isim, bool accepted);
