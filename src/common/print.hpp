// Writers of vectors and matrices as plain text result files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One "%e" line per value, then an empty line.
void save_vector_of_double(const char *filename, const double *vector, uint32_t maxlen);
// One "%d" line per value, then an empty line.
void save_vector_of_int(const char *filename, const int *vector, uint32_t maxlen);
// One line per row, each value followed by a tab.
void save_matrix_of_double(const char *filename, const double *const *matrix, uint32_t nrow,
                           uint32_t ncol);

// How far replace_file makes sure of the new file before it takes the old
// one's place: flushed to the system, or forced to the disk as well.
enum class Durability { FLUSHED, ON_DISK };

// Replaces the file `path` by one holding `text`, so that a reader (or a chain
// killed at any moment) finds either the old file or the new one whole: writes
// <path>.tmp in the same directory, flushes it (forces it to the disk, as
// `durability` says), and renames it over `path`. Returns false after a message.
bool replace_file(const std::string &path, std::string_view text, Durability durability);
