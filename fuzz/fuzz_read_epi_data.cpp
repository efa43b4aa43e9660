// read_epi_data on case files cut from the input.
//
// The first byte chooses the fit: odd for the incidences (var_inc_<year>),
// even for the age distribution (distr_cases_by_age_<year>). The rest is cut
// at every 0x1e byte into the files of 1991, 1992, ...; the years past the
// last part have no file. A read that succeeds must leave every age band
// within 0..NAGES-1 with its first age not above its last.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "common/global.hpp"
#include "input/read_data.hpp"

namespace {

constexpr char FILE_SEPARATOR = '\x1e';
std::string input_dir;

std::string case_path(int year) {
  return input_dir + (FIT_INC != 0 ? "var_inc_" : "distr_cases_by_age_") + std::to_string(year);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::silence_stderr();
  input_dir = fuzz::scratch_dir() + "input_files/";
  if (mkdir(input_dir.c_str(), 0700) != 0) std::abort();
  EXP_STRING = fuzz::scratch_dir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  FIT_INC = data[0] & 1;
  const std::vector<std::string_view> parts =
      fuzz::split(fuzz::as_view(data + 1, size - 1), FILE_SEPARATOR);
  for (int f = 0; f < NYEARS_FIT; ++f) {
    const std::string path = case_path(YEAR_START_FIT + f);
    if (static_cast<size_t>(f) < parts.size())
      fuzz::write_file(path, parts[f]);
    else
      unlink(path.c_str());
  }

  std::memset(DATA_INC, 0, sizeof DATA_INC);
  std::memset(AGE_DATA_INC, 0, sizeof AGE_DATA_INC);
  if (read_epi_data('\t') != 0) return 0;
  for (const auto &year : AGE_DATA_INC)
    for (const auto &band : year)
      if (band[0] < 0 || band[0] > band[1] || band[1] > NAGES - 1) std::abort();
  return 0;
}
