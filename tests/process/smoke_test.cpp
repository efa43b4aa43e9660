/*
 * Runs the built program once without arguments and pins its exit status, its empty standard
 * output and its help text.
 */
#include "run_program.hpp"

#include <gtest/gtest.h>

TEST(Driver, NoArgumentsPrintsHelpAndFails) {
  const ProgramResult r = run_program(MSIRFIT_BINARY, {});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "\nhelp Movek:\n  -s [seed:0] -exp [exp:0] -e [name start directory] -migr [include "
            "migrants:1; no: 0] -fitinc [fit incidences:1; fit age distribution cases: 0]\n");
}
