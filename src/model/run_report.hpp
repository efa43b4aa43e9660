// What a run prints around the model, and the result files it writes.
#pragma once

#include <ctime>

#include "model/run_records.hpp"

// The lines that name a run's parameters (the current BETA, ALPHA, OVERDISP
// and UNDERREP), printed before the model runs.
void print_run_parameters(int isim);

// What a run prints after the model and the result files numbered by isim;
// the processor time it reports counts from `start`.
void report_run(int isim, const RunRecords &records, clock_t start);
