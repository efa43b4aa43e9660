// The text writers of result files: exact layout of vectors and matrices,
// and the messages for files that cannot be opened or written.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/print.hpp"
#include "run_program.hpp"

namespace {

TEST(Writers, VectorOfDouble) {
  TempDir dir;
  const double values[] = {1.5, -0.0, 123456789.0, 1e-300, -2.5e10, HUGE_VAL};
  save_vector_of_double((dir / "v").c_str(), values, 6);
  EXPECT_EQ(read_file(dir / "v"),
            "1.500000e+00\n-0.000000e+00\n1.234568e+08\n1.000000e-300\n-2.500000e+10\ninf\n\n");
  save_vector_of_double((dir / "empty").c_str(), values, 0);
  EXPECT_EQ(read_file(dir / "empty"), "\n");
}

// The integer twin of the vector writer: no part of the program calls it, but
// it keeps the module's layout.
TEST(Writers, VectorOfInt) {
  TempDir dir;
  const int values[] = {0, -7, 2147483647, -2147483647 - 1, 42};
  save_vector_of_int((dir / "v").c_str(), values, 5);
  EXPECT_EQ(read_file(dir / "v"), "0\n-7\n2147483647\n-2147483648\n42\n\n");
  save_vector_of_int((dir / "empty").c_str(), values, 0);
  EXPECT_EQ(read_file(dir / "empty"), "\n");
}

TEST(Writers, MatrixOfDouble) {
  TempDir dir;
  const double row0[] = {1.0, 2.0, 3.0}, row1[] = {-4.0, 0.5, 1e22};
  const double *rows[] = {row0, row1};
  save_matrix_of_double((dir / "m").c_str(), rows, 2, 3);
  EXPECT_EQ(read_file(dir / "m"),
            "1.000000e+00\t2.000000e+00\t3.000000e+00\t\n"
            "-4.000000e+00\t5.000000e-01\t1.000000e+22\t\n");
  // Only the first ncol values of a row are written; no rows, no lines.
  save_matrix_of_double((dir / "m").c_str(), rows, 2, 1);
  EXPECT_EQ(read_file(dir / "m"), "1.000000e+00\t\n-4.000000e+00\t\n");
  save_matrix_of_double((dir / "m").c_str(), rows, 0, 3);
  EXPECT_EQ(read_file(dir / "m"), "");
}

// An existing file is replaced, not appended to.
TEST(Writers, ReplaceExistingFile) {
  TempDir dir;
  write_file(dir / "v", "old content that is longer than the new one\n");
  const double values[] = {1};
  save_vector_of_double((dir / "v").c_str(), values, 1);
  EXPECT_EQ(read_file(dir / "v"), "1.000000e+00\n\n");
}

// Every writer reports a path it cannot open and leaves nothing behind.
TEST(Writers, UnopenablePathIsReported) {
  TempDir dir;
  const std::string path = dir / "missing/dir/file";
  const double d[] = {1.0};
  const double *rows[] = {d};
  const std::string expected = "Error opening <" + path + "> for writing\n";

  ::testing::internal::CaptureStderr();
  save_vector_of_double(path.c_str(), d, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
  ::testing::internal::CaptureStderr();
  save_matrix_of_double(path.c_str(), rows, 1, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
}

// A device that accepts the open but fails every write: the failure shows up
// when the buffered output is flushed and must be reported, once.
TEST(Writers, FailedWriteIsReported) {
  const char *full = "/dev/full";
  if (std::FILE *probe = std::fopen(full, "w")) {
    std::fclose(probe);
  } else {
    GTEST_SKIP() << full << " is not available";
  }
  const double d[] = {1.0, 2.0};
  const double *rows[] = {d, d};
  const std::string expected = std::string("Error writing <") + full + ">\n";

  ::testing::internal::CaptureStderr();
  save_vector_of_double(full, d, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
  ::testing::internal::CaptureStderr();
  save_matrix_of_double(full, rows, 2, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
}

}  // namespace
