// The bundled example: its files parse with the program's readers, and both
// generators remake them byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "run_program.hpp"

namespace fs = std::filesystem;

namespace {

const std::string EXAMPLE = std::string(MSIRFIT_SOURCE_DIR) + "/examples/france";

std::vector<std::string> case_file_names() {
  std::vector<std::string> names;
  for (int year = 1991; year <= 2015; ++year)
    for (const char *family : {"var_inc_", "distr_cases_by_age_"})
      names.push_back(family + std::to_string(year));
  return names;
}

// With NSIM 0 the program reads and checks every input and runs no model.
TEST(Example, EveryBundledFileParses) {
  TempDir work;
  copy_tree(EXAMPLE + "/input_files", work / "start/input_files");
  const std::string parameters = work / "start/input_files/parameters";
  write_file(parameters,
             std::regex_replace(read_file(parameters), std::regex("NSIM\t[0-9]+"), "NSIM\t0"));
  for (const char *fit_inc : {"1", "0"}) {
    const ProgramResult r =
        run_program(MSIRFIT_BINARY, {"-e", "start", "-fitinc", fit_inc}, work.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("sum_contact_matrix_others="), std::string::npos);
  }
}

// The case data: the same demography, true values and seed give the same
// files, and they are the bundled ones.
TEST(Example, CaseGeneratorRemakesTheBundledFiles) {
  TempDir work;
  for (const char *copy : {"a", "b"}) {
    copy_tree(EXAMPLE + "/input_files", work / (std::string(copy) + "/input_files"));
    for (const std::string &name : case_file_names())
      fs::remove(work / (std::string(copy) + "/input_files/" + name));
    const ProgramResult r =
        run_program(MSIRFIT_MAKE_CASES, {work / copy, EXAMPLE + "/true_values"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }
  for (const std::string &name : case_file_names()) {
    const std::string made = read_file(work / ("a/input_files/" + name));
    ASSERT_FALSE(made.empty()) << name;
    EXPECT_EQ(made, read_file(work / ("b/input_files/" + name))) << name;
    EXPECT_EQ(made, read_file(EXAMPLE + "/input_files/" + name)) << name;
  }
}

// The demography and contacts: no randomness, fixed number formats.
TEST(Example, DemographyGeneratorRemakesTheBundledFiles) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  TempDir work;
  const ProgramResult r =
      run_program("/usr/bin/python3",
                  {std::string(MSIRFIT_SOURCE_DIR) + "/tools/make_demography.py", work.path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  for (const char *name : {"mortTOTAL_FR_1850_2015", "birth_rate_FR_1850_2015", "matrix_FR_school",
                           "matrix_FR_others", "parameters"})
    EXPECT_EQ(read_file(work / name), read_file(EXAMPLE + "/input_files/" + name)) << name;
}

}  // namespace
