/*
 * Makes one run of the model in a fixed order: seeding draw, parameter lines, model, report. The
 * generator goes to the seeding draw alone, so the model and the report cannot advance it.
 */
#include "model/strategy_0.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>

#include <ctime>

#include "model/run_report.hpp"

SeedAges set_initial_conditions(int, gsl_rng *rng) { return draw_seed_ages(rng); }

int jac(double, const double[], double *dfdy, double dfdt[], void *) {
  gsl_matrix_view dfdy_mat = gsl_matrix_view_array(dfdy, NSTATE, NSTATE);
  for (size_t i = 0; i < NSTATE; ++i)
    for (size_t j = 0; j < NSTATE; ++j) gsl_matrix_set(&dfdy_mat.matrix, i, j, 0.0);
  for (int i = 0; i < NSTATE; ++i) dfdt[i] = 0.0;
  return GSL_SUCCESS;
}

void strategy_0(const Model &model, RunScratch &scratch, int isim, const ChainPoint &parameters,
                gsl_rng *rng, RunFileWriter &files, RunResult &result) {
  // Read before the seeding draw, so the reported processor time also covers the draw and the
  // parameter lines.
  const clock_t start = std::clock();
  const SeedAges seeds = set_initial_conditions(isim, rng);
  print_run_parameters(isim, parameters);
  model.run(parameters, seeds, scratch, result);
  report_run(isim, result.records, start, files);
}
