#include "model/strategy_0.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_matrix.h>

#include <ctime>
#include <vector>

#include "model/model_run.hpp"
#include "model/run_report.hpp"
#include "model/seeding.hpp"

void set_initial_conditions(int, double *y) { seed_state(draw_seed_ages(R_GLOBAL), y); }

int jac(double, const double[], double *dfdy, double dfdt[], void *) {
  gsl_matrix_view dfdy_mat = gsl_matrix_view_array(dfdy, NSTATE, NSTATE);
  for (size_t i = 0; i < NSTATE; ++i)
    for (size_t j = 0; j < NSTATE; ++j) gsl_matrix_set(&dfdy_mat.matrix, i, j, 0.0);
  for (int i = 0; i < NSTATE; ++i) dfdt[i] = 0.0;
  return GSL_SUCCESS;
}

void strategy_0(int isim, double *, double **p_model_inc) {
  const clock_t start = std::clock();
  RunRecords records;
  std::vector<double> y(NSTATE, 0.0);

  set_initial_conditions(isim, y.data());
  print_run_parameters(isim);
  simulate(y.data(), records, p_model_inc);
  report_run(isim, records, start);
}
