// GSL reports its errors through a handler; the program's handler ends the
// run with a message and status 1 instead of GSL's abort (a crash by signal).
#include <gtest/gtest.h>

#include <filesystem>

#include "run_program.hpp"

TEST(GslErrors, UnknownGeneratorTypeEndsWithAMessageNotASignal) {
  TempDir work;
  const ProgramResult r =
      run_program(MSIRFIT_BINARY, {"-s", "1"}, work.path(), {"GSL_RNG_TYPE=no-such-generator"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("GSL error "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("GSL_RNG_TYPE"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(work / "output_files"));
}
