// read_param on an arbitrary parameter file.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "input/read_param.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::silence_stderr();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = fuzz::scratch_dir() + "parameters";
  fuzz::write_file(path, fuzz::as_view(data, size));
  FitSettings settings;
  read_param(path.c_str(), '\t', "", settings);  // no start directory, as the run without -e
  return 0;
}
