// A file that cannot be opened or written is reported on standard error and
// skipped: the run goes on, and the caller is not told.
#include "common/print.hpp"

#include <unistd.h>

#include <cstdio>

namespace {

FILE *open_for_writing(const char *filename) {
  FILE *fp = std::fopen(filename, "w");
  if (fp == nullptr) std::fprintf(stderr, "Error opening <%s> for writing\n", filename);
  return fp;
}

// Flushes and closes; a full disk or an I/O error is reported, not hidden.
void close_written(FILE *fp, const char *filename) {
  // The stream's error state is read before fclose, which ends the stream; ferror also catches an
  // fprintf that failed earlier.
  const bool failed = std::fflush(fp) != 0 || std::ferror(fp) != 0;
  // fclose stands first in the condition so that it runs even when failed is already true.
  if (std::fclose(fp) != 0 || failed) std::fprintf(stderr, "Error writing <%s>\n", filename);
}

}  // namespace

void save_vector_of_double(const char *filename, const double *vector, uint32_t maxlen) {
  FILE *fp = open_for_writing(filename);
  if (fp == nullptr) return;
  for (uint32_t i = 0; i < maxlen; ++i) std::fprintf(fp, "%e\n", vector[i]);
  std::fprintf(fp, "\n");
  close_written(fp, filename);
}

void save_vector_of_int(const char *filename, const int *vector, uint32_t maxlen) {
  FILE *fp = open_for_writing(filename);
  if (fp == nullptr) return;
  for (uint32_t i = 0; i < maxlen; ++i) std::fprintf(fp, "%d\n", vector[i]);
  std::fprintf(fp, "\n");
  close_written(fp, filename);
}

// The matrix is an array of row pointers, so a contiguous two-dimensional array needs such an
// array built first.
void save_matrix_of_double(const char *filename, const double *const *matrix, uint32_t nrow,
                           uint32_t ncol) {
  FILE *fp = open_for_writing(filename);
  if (fp == nullptr) return;
  for (uint32_t i = 0; i < nrow; ++i) {
    for (uint32_t j = 0; j < ncol; ++j) std::fprintf(fp, "%e\t", matrix[i][j]);
    std::fprintf(fp, "\n");
  }
  close_written(fp, filename);
}

bool replace_file(const std::string &path, std::string_view text, Durability durability) {
  const std::string temporary = path + ".tmp";
  FILE *fp = open_for_writing(temporary.c_str());
  if (fp == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), fp) == text.size();
  // Here and in the steps below the call stands before `&& ok`, so it runs even after an earlier
  // failure; fclose in particular must run to release the stream.
  ok = std::fflush(fp) == 0 && ok;
  // fsync sees only what has left the stdio buffer, so it follows the flush, and it needs the
  // descriptor that fclose ends.
  if (durability == Durability::ON_DISK) ok = fsync(fileno(fp)) == 0 && ok;
  ok = std::fclose(fp) == 0 && ok;
  // The rename is reached only when each earlier step succeeded, so a partly written text does not
  // replace path.
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  std::fprintf(stderr, "Error writing <%s>\n", path.c_str());
  std::remove(temporary.c_str());
  return false;
}
