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
#include <memory>
#include <string>
#include <vector>

#include "common/calendar.hpp"
#include "common/global.hpp"
#include "common/model_inputs.hpp"
#include "fuzz_support.hpp"
#include "input/read_data.hpp"

namespace {

constexpr char FILE_SEPARATOR = '\x1e';
std::string directory;  // as the driver makes it: the directory and a slash
std::string input_dir;
const Calendar calendar;
std::unique_ptr<CaseData> cases;

std::string case_path(int fit_inc, int year) {
  return input_dir + (fit_inc != 0 ? "var_inc_" : "distr_cases_by_age_") + std::to_string(year);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::silence_stderr();
  input_dir = fuzz::scratch_dir() + "input_files/";
  if (mkdir(input_dir.c_str(), 0700) != 0) std::abort();
  directory = fuzz::scratch_dir();
  cases = std::make_unique<CaseData>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int fit_inc = data[0] & 1;
  const std::vector<std::string_view> parts =
      fuzz::split(fuzz::as_view(data + 1, size - 1), FILE_SEPARATOR);
  for (int f = 0; f < calendar.nyears_fit(); ++f) {
    const std::string path = case_path(fit_inc, calendar.fit_first_year + f);
    if (static_cast<size_t>(f) < parts.size())
      fuzz::write_file(path, parts[f]);
    else
      unlink(path.c_str());
  }

  std::memset(cases.get(), 0, sizeof *cases);
  if (read_epi_data('\t', directory, calendar, fit_inc, *cases) != 0) return 0;
  for (const auto &year : cases->ages)
    for (const auto &band : year)
      if (band[0] < 0 || band[0] > band[1] || band[1] > NAGES - 1) std::abort();
  return 0;
}
