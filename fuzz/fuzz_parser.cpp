// parser and get_value on a command line cut from the input: every zero byte
// ends a word, the bytes after the last one (if any) make the final word. The
// words are the whole argv, the program's name first.
//
// The line must parse exactly when it holds the name and at least one flag
// and value pair, every flag beginning with '-'; then get_value must give the
// value after the first occurrence of each flag.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "app/parser.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::silence_stderr();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  if (!text.empty() && text.back() == '\0') text.pop_back();
  std::vector<char *> argv;
  for (size_t start = 0;;) {
    argv.push_back(text.data() + start);
    const size_t end = text.find('\0', start);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  bool well_formed = argc >= 3 && (argc - 1) % 2 == 0;
  for (int i = 1; well_formed && i < argc; i += 2) well_formed = argv[i][0] == '-';

  char **flag = nullptr;
  char **value = nullptr;
  int nflags = -1;
  const int status = parser(argc, argv.data(), &flag, &value, &nflags);
  if ((status == 0) != well_formed) std::abort();
  if (status == 0) {
    if (nflags != (argc - 1) / 2) std::abort();
    const char *const options[] = {"-s", "-exp", "-e", "-fitinc", "-negbin", argv[1]};
    for (const char *opt : options) {
      const char *expected = nullptr;
      for (int i = 1; expected == nullptr && i < argc; i += 2)
        if (std::strcmp(argv[i], opt) == 0) expected = argv[i + 1];
      if (get_value(flag, value, nflags, opt) != expected) std::abort();
    }
  }
  delete[] flag;
  delete[] value;
  return 0;
}
