// get_line over arbitrary bytes: every line must come back exactly as it
// stands in the input, with the status its ending calls for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.hpp"
#include "input/get_line.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::silence_stderr();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> bytes(data, data + size);
  bytes.push_back('\0');  // fmemopen wants a buffer of at least one byte
  FILE *fp = fmemopen(bytes.data(), size == 0 ? 1 : size, "r");
  if (fp == nullptr) std::abort();
  if (size == 0) std::fgetc(fp);  // an empty stream: past the placeholder byte

  const char *text = bytes.data();
  size_t pos = 0;
  for (;;) {
    char *line = nullptr;
    const int status = get_line(&line, fp);
    if (status == LINE_OUT_OF_MEMORY) {
      if (line != nullptr) std::abort();
      break;
    }
    if (line == nullptr) std::abort();
    const char *newline = static_cast<const char *>(std::memchr(text + pos, '\n', size - pos));
    const size_t length = (newline != nullptr ? newline - text : size) - pos;
    const bool has_content = length > 0 && text[pos] != '\0';
    const int expected = newline != nullptr ? (has_content ? LINE_ORDINARY : LINE_EMPTY)
                                            : (has_content ? LINE_NO_NEWLINE : LINE_EOF);
    if (status != expected) std::abort();
    if (std::memcmp(line, text + pos, length) != 0 || line[length] != '\0') std::abort();
    std::free(line);
    if (newline == nullptr) break;
    pos += length + 1;
  }
  std::fclose(fp);
  return 0;
}
