// The predictions of a run: for every fitted year and age band of the data,
// the number the likelihood scores.
#pragma once

#include "model/run_records.hpp"

// The predictions of every fitted year and band from a run's records.
void compute_predictions(RunRecords &records, double **p_model_inc);
