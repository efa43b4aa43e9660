// What a run prints around the model, and the result files it writes.
#pragma once

#include <ctime>

#include "model/run_files.hpp"
#include "model/run_records.hpp"
#include "numerics/parameters.hpp"

// The lines that name a run's parameters (BETA, ALPHA, OVERDISP and
// UNDERREP), printed before the model runs.
void print_run_parameters(int isim, const ChainPoint &parameters);

// What a run prints after the model, and the result files numbered by isim
// that `files` writes; the processor time it reports counts from `start`.
void report_run(int isim, const RunRecords &records, clock_t start, RunFileWriter &files);
