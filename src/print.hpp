// Writers of vectors and matrices as plain text result files.
#pragma once

#include <cstdint>

// One "%e" line per value, then an empty line.
void save_vector_of_double(const char *filename, const double *vector, uint32_t maxlen);
// One "%d" line per value, then an empty line.
void save_vector_of_int(const char *filename, const int *vector, uint32_t maxlen);
// One line per row, each value followed by a tab.
void save_matrix_of_double(const char *filename, const double *const *matrix, uint32_t nrow,
                           uint32_t ncol);
