// The inverse of a symmetric positive definite matrix over the parameters
// whose diagonal entry is positive, by its Cholesky factor.
#pragma once

#include "numerics/parameters.hpp"

// inverse = a^-1 over the parameters of positive diagonal (L^-T L^-1 with L
// the factor of cholesky_factor), zero in the rows and columns of the others.
// False, leaving `inverse` unspecified, when cholesky_factor refuses `a`.
bool invert_positive_definite(const ChainMatrix &a, ChainMatrix &inverse);
