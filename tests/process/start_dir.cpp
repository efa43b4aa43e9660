/*
 * Builds a start directory out of formulas and stored case files, and can refresh those stored
 * files. Writing a directory fills the parameter file, the demography and contact tables, then one
 * case file per year and family, copied from the fixture where it exists and made up otherwise.
 * Drawing goes the other way: it runs an outside command on a directory already written and copies
 * the case files found there into the fixture, where later writes pick them up.
 */
#include "start_dir.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

// One column a year from 1850 to 2015, both included: 2015 - 1850 + 1 = 166.
constexpr int NAGES = 90, NYEARS = 166;

class Writer {
 public:
  // A failed open throws before the object exists, so the destructor never gets a null pointer to
  // close.
  explicit Writer(const std::string &path) : fp_(std::fopen(path.c_str(), "w")) {
    if (fp_ == nullptr) throw std::runtime_error("cannot write " + path);
  }
  ~Writer() { std::fclose(fp_); }
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  FILE *get() const { return fp_; }

 private:
  FILE *fp_;
};

template <typename Value>
void write_table(const std::string &path, int rows, int cols, Value value) {
  Writer w(path);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) std::fprintf(w.get(), c == 0 ? "%.6f" : "\t%.6f", value(r, c));
    std::fprintf(w.get(), "\n");
  }
}

// Deaths rise with age; contacts are strongest among children.
double mortality(int age, int) { return age < 1 ? 0.02 : 0.002 + 0.0004 * age; }
double school(int a, int j) { return a < 18 && j < 18 ? 0.5 : 0.0; }
double other(int a, int j) { return a == j ? 0.3 : 0.05; }

// First and last age of each band, both included; together the bands cover ages 0 to 89 without
// gap or overlap, matching NAGES.
constexpr int BANDS[12][2] = {{0, 0},   {1, 4},   {5, 9},   {10, 14}, {15, 19}, {20, 24},
                              {25, 29}, {30, 39}, {40, 49}, {50, 59}, {60, 69}, {70, 89}};

}  // namespace

void write_start_dir(const std::string &dir, const StartDirOptions &options) {
  const std::string in = dir + "/input_files/";
  std::filesystem::create_directories(in);
  {
    Writer w(in + "parameters");
    std::fprintf(w.get(),
                 "GAMMA\t1\nNSIM\t%d\nBETASTART\t%g\nALPHASTART\t0.004\nOVERDISPSTART\t8\n"
                 "UNDERREPSTART\t0.4\nSD_BETA\t0.002\nSD_ALPHA\t0.0002\nSD_OVERDISP\t0.1\n"
                 "SD_UNDERREP\t0.002\n",
                 options.nsim, options.beta_start);
  }
  write_table(in + "mortTOTAL_FR_1850_2015", NAGES, NYEARS, mortality);
  write_table(in + "birth_rate_FR_1850_2015", NYEARS, 1,
              [&](int, int) { return options.birth_rate; });
  write_table(in + "matrix_FR_school", NAGES, NAGES, school);
  write_table(in + "matrix_FR_others", NAGES, NAGES, other);
  const std::string cases = std::string(MSIRFIT_FIXTURES) + "/process/cases/";
  for (int year = 1991; year <= 2015; ++year)
    for (const char *family : {"var_inc_", "distr_cases_by_age_"}) {
      const std::string name = family + std::to_string(year);
      if (std::filesystem::exists(cases + name)) {
        // By default copy_file throws when the target exists; overwriting lets the same directory
        // be written twice.
        std::filesystem::copy_file(cases + name, in + name,
                                   std::filesystem::copy_options::overwrite_existing);
        continue;
      }
      // Placeholder counts until the stored, model-drawn case files exist.
      Writer w(in + name);
      for (int b = 0; b < 12; ++b)
        std::fprintf(w.get(), "%d\t%d\t%d\t%d\n", BANDS[b][0], BANDS[b][1], 100, 400000);
    }
}

void draw_case_files(const std::string &dir) {
  const std::string truth = dir + "/true_values";
  {
    Writer w(truth);
    // FIXTURE_T_PROPOSAL is centred on these values, so the two change together: log(0.85) =
    // -0.1625, log(0.004) = -5.52, log(8) = 2.08 and logit(0.4) = log(0.4 / 0.6) = -0.405.
    std::fprintf(w.get(), "BETA\t0.85\nALPHA\t0.004\nOVERDISP\t8\nUNDERREP\t0.4\nSEED\t7\n");
  }
  const int status =
      std::system(("'" MSIRFIT_MAKE_CASES "' '" + dir + "' '" + truth + "' 2>/dev/null").c_str());
  if (status != 0) throw std::runtime_error("make_cases failed");
  const std::string cases = std::string(MSIRFIT_FIXTURES) + "/process/cases/";
  std::filesystem::create_directories(cases);
  for (int year = 1991; year <= 2015; ++year)
    for (const char *family : {"var_inc_", "distr_cases_by_age_"}) {
      const std::string name = family + std::to_string(year);
      std::filesystem::copy_file(dir + "/input_files/" + name, cases + name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
}
