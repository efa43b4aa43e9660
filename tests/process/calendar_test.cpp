// The calendar as parameter-file keys: the bundled example relabelled to the
// years 1860..2025 (fit years 2001..2025, contacts anchored in 2022, serology
// in 2013, tag XX), its files renamed and nothing else changed, is the same
// fit: the same trace and standard output, and result files with the same
// values under the names of the new calendar. The two fits are compared with
// each other, not with a stored run: both run a burn-in of 20 years (from a
// population of 1e7, as that burn-in ends with fewer persons), which halves
// each run and leaves every year of the calendar as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "run_program.hpp"
#include "start_dir.hpp"

namespace fs = std::filesystem;

namespace {

const std::string EXAMPLE = std::string(MSIRFIT_SOURCE_DIR) + "/examples/france";
constexpr int SHIFT = 10;  // years

void set_nsim(const std::string &parameters, int nsim) {
  write_file(parameters, std::regex_replace(read_file(parameters), std::regex("NSIM\t[0-9]+"),
                                            "NSIM\t" + std::to_string(nsim)));
}

void relabel(const std::string &in) {
  fs::rename(in + "/mortTOTAL_FR_1850_2015", in + "/mortTOTAL_XX_1860_2025");
  fs::rename(in + "/birth_rate_FR_1850_2015", in + "/birth_rate_XX_1860_2025");
  fs::rename(in + "/matrix_FR_school", in + "/matrix_XX_school");
  fs::rename(in + "/matrix_FR_others", in + "/matrix_XX_others");
  // Later years first, so that no file is renamed onto one not yet moved.
  for (int year = 2015; year >= 1991; --year)
    for (const std::string family : {"var_inc_", "distr_cases_by_age_"})
      fs::rename(in + "/" + family + std::to_string(year),
                 in + "/" + family + std::to_string(year + SHIFT));
  write_file(in + "/parameters",
             read_file(in + "/parameters") +
                 "FIRST_YEAR\t1860\nLAST_YEAR\t2025\nFIT_FIRST_YEAR\t2001\nFIT_LAST_YEAR\t2025\n"
                 "CONTACT_YEAR\t2022\nSEROLOGY_YEAR\t2013\nDATA_TAG\tXX\n");
}

TEST(Calendar, RelabelledExampleGivesTheSameFit) {
  TempDir work;
  for (const char *dir : {"original", "relabelled"}) {
    copy_tree(EXAMPLE + "/input_files", work / (std::string(dir) + "/input_files"));
    const std::string parameters = work / (std::string(dir) + "/input_files/parameters");
    set_nsim(parameters, 3);
    write_file(parameters, read_file(parameters) + SHORT_BURNIN);
  }
  relabel(work / "relabelled/input_files");
  for (const char *fit_inc : {"1", "0"}) {
    SCOPED_TRACE(std::string("-fitinc ") + fit_inc);
    ProgramResult r[2];
    const char *dirs[2] = {"original", "relabelled"};
    for (int k = 0; k < 2; ++k) {
      fs::remove_all(work / (std::string(dirs[k]) + "/output_files"));
      r[k] = run_program(MSIRFIT_BINARY, {"-s", "4", "-e", dirs[k], "-fitinc", fit_inc},
                         work.path());
      ASSERT_EQ(r[k].exit_status, 0) << r[k].err;
    }
    const ProgramResult check =
        run_program(MSIRFIT_BINARY, {"-check", "1", "-e", "relabelled", "-fitinc", fit_inc},
                    work.path());
    EXPECT_EQ(check.exit_status, 0) << check.err;
    EXPECT_NE(check.out.find("calendar 1860..2025 (166 years"), std::string::npos) << check.out;

    // Standard output names the start directory.
    EXPECT_EQ(std::regex_replace(r[0].out, std::regex("original"), "relabelled"), r[1].out);
    const std::string a = work / "original/output_files/", b = work / "relabelled/output_files/";
    for (const char *name : {"mcmcprogress", "sigmas", "populationByAge_0", "CumInfByAge_0",
                             "CumInfByAge_1", "CumInfByAge_2"})
      EXPECT_EQ(read_file(a + name), read_file(b + name)) << name;
    EXPECT_EQ(read_file(a + "popByAge_1850"), read_file(b + "popByAge_1860"));
    for (const char *n : {"0", "1", "2"}) {
      EXPECT_FALSE(read_file(a + "seropos2003_" + n).empty());
      EXPECT_EQ(read_file(a + "seropos2003_" + n), read_file(b + "seropos2013_" + n)) << n;
    }
    EXPECT_FALSE(fs::exists(b + "seropos2003_0"));
    EXPECT_FALSE(fs::exists(b + "popByAge_1850"));
  }
}

}  // namespace
