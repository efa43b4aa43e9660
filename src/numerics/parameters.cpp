/*
 * Factors a covariance in which held parameters have zero variance, and tells which parameters
 * move. The moving rows and columns are packed into a dense block for GSL, and the lower triangle
 * of the result is scattered back to the full-size positions.
 */
#include "numerics/parameters.hpp"

#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>

#include <cmath>

bool cholesky_factor(const ChainMatrix &covariance, ChainMatrix &factor) {
  int moving[NPARAMS];
  int d = 0;
  for (int i = 0; i < NPARAMS; ++i) {
    for (int j = 0; j < NPARAMS; ++j)
      if (!std::isfinite(covariance[i][j]) || covariance[i][j] != covariance[j][i]) return false;
    if (covariance[i][i] < 0.0) return false;
    if (covariance[i][i] > 0.0) moving[d++] = i;
  }
  // A parameter held at its value has neither variance nor covariance.
  for (int i = 0; i < NPARAMS; ++i)
    if (covariance[i][i] == 0.0)
      for (int j = 0; j < NPARAMS; ++j)
        if (covariance[i][j] != 0.0) return false;

  // With positive variances at 0 and 2 alone, moving starts {0, 2}, d is 2 and the block holds
  // entries 00, 02, 20, 22.
  double block[NPARAMS * NPARAMS];
  for (int a = 0; a < d; ++a)
    for (int b = 0; b < d; ++b) block[a * d + b] = covariance[moving[a]][moving[b]];
  gsl_matrix_view m = gsl_matrix_view_array(block, d, d);
  int status = GSL_SUCCESS;
  if (d > 0) {
    // GSL's default handler would abort the program on a matrix that is not positive definite;
    // switched off, the failure comes back as a status.
    gsl_error_handler_t *handler = gsl_set_error_handler_off();
    status = gsl_linalg_cholesky_decomp1(&m.matrix);
    gsl_set_error_handler(handler);
  }
  if (status != GSL_SUCCESS) return false;
  factor = ChainMatrix{};
  for (int a = 0; a < d; ++a)
    for (int b = 0; b <= a; ++b) factor[moving[a]][moving[b]] = block[a * d + b];
  return true;
}

std::array<bool, NPARAMS> moving_parameters(const ChainPoint &widths,
                                            const ChainMatrix *covariance) {
  std::array<bool, NPARAMS> moves{};
  for (int k = 0; k < NPARAMS; ++k)
    moves[k] = covariance != nullptr ? (*covariance)[k][k] > 0.0 : widths[k] > 0.0;
  return moves;
}
