/*
 * Inverts a matrix over its moving parameters by inverting the Cholesky factor and multiplying
 * that inverse by its own transpose. Indices a, b up to d are positions among the moving
 * parameters, and `moving` maps them to rows of the full matrix.
 */
#include "numerics/positive_definite.hpp"

#include <algorithm>

bool invert_positive_definite(const ChainMatrix &a, ChainMatrix &inverse) {
  ChainMatrix factor;
  if (!cholesky_factor(a, factor)) return false;
  int moving[NPARAMS];
  int d = 0;
  for (int k = 0; k < NPARAMS; ++k)
    if (a[k][k] > 0.0) moving[d++] = k;
  // m = L^-1 by forward substitution, column by column of the identity.
  ChainMatrix m{};
  for (int c = 0; c < d; ++c)
    for (int r = c; r < d; ++r) {
      double sum = r == c ? 1.0 : 0.0;
      for (int s = c; s < r; ++s) sum -= factor[moving[r]][moving[s]] * m[moving[s]][moving[c]];
      m[moving[r]][moving[c]] = sum / factor[moving[r]][moving[r]];
    }
  // a^-1 = m^T m.
  inverse = ChainMatrix{};
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < d; ++j) {
      double sum = 0.0;
      // m is lower triangular, so terms with r below either i or j are zero and are skipped.
      for (int r = std::max(i, j); r < d; ++r)
        sum += m[moving[r]][moving[i]] * m[moving[r]][moving[j]];
      inverse[moving[i]][moving[j]] = sum;
    }
  return true;
}
