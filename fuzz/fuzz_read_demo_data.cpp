// read_demo_data with one of its four files taken from the input.
//
// A valid demographic set runs to some 30 KB (90 lines of 166 fields, two
// 90 x 90 matrices), too large for a seed corpus and too fragile for the
// mutations to keep whole. So the first byte picks the file (modulo 4) and the
// rest of the input is its content; the other three hold valid tables made
// here once. The files before the picked one must be read for it to be
// reached, the files after it are read when it passes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/calendar.hpp"
#include "common/global.hpp"
#include "common/model_inputs.hpp"
#include "fuzz_support.hpp"
#include "input/read_data.hpp"

namespace {

constexpr int NFILES = 4;
const char *const NAMES[NFILES] = {"mortTOTAL_FR_1850_2015", "birth_rate_FR_1850_2015",
                                   "matrix_FR_school", "matrix_FR_others"};
std::string paths[NFILES];
std::string valid[NFILES];
int replaced = -1;  // the file holding fuzz input rather than its valid table
std::string directory;  // as the driver makes it: the directory and a slash
const Calendar calendar;
std::unique_ptr<Demography> demography;

std::string table(int rows, int fields, const char *entry) {
  std::string text;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < fields; ++j) {
      text += entry;
      text += j + 1 < fields ? '\t' : '\n';
    }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::silence_stderr();
  const std::string input_dir = fuzz::scratch_dir() + "input_files";
  if (mkdir(input_dir.c_str(), 0700) != 0) std::abort();
  valid[0] = table(NAGES, NYEARS, "1");
  valid[1] = table(NYEARS, 1, "2");
  valid[2] = table(NAGES, NAGES, "3");
  valid[3] = table(NAGES, NAGES, "4");
  for (int k = 0; k < NFILES; ++k) {
    paths[k] = input_dir + "/" + NAMES[k];
    fuzz::write_file(paths[k], valid[k]);
  }
  directory = fuzz::scratch_dir();
  demography = std::make_unique<Demography>();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const int k = data[0] % NFILES;
  if (replaced >= 0 && replaced != k) fuzz::write_file(paths[replaced], valid[replaced]);
  fuzz::write_file(paths[k], fuzz::as_view(data + 1, size - 1));
  replaced = k;

  std::memset(demography.get(), 0, sizeof *demography);
  read_demo_data('\t', directory, calendar, *demography);
  return 0;
}
