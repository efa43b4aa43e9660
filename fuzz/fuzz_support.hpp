// Helpers shared by the fuzz targets: a quiet standard error, a scratch
// directory of the process's own, files written from bytes, and inputs cut
// into parts.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The readers report every malformed line on standard error; at fuzzing
// speed that is most of the time spent, so their stream goes nowhere. Only
// the stream: descriptor 2 stays open for the reports of libFuzzer (which
// kept its own copy of the old stream) and of the sanitizers.
inline void silence_stderr() {
  FILE *null = std::fopen("/dev/null", "w");
  if (null == nullptr) std::abort();
  stderr = null;
}

// A directory made once per process under $TMPDIR (or /tmp), with the
// trailing slash. The run script points TMPDIR at a directory it removes.
inline const std::string &scratch_dir() {
  static const std::string dir = [] {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/msirfit-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern + "/";
  }();
  return dir;
}

// Replaces the file at `path` with the given bytes.
inline void write_file(const std::string &path, std::string_view bytes) {
  FILE *fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size())
    std::abort();
  if (std::fclose(fp) != 0) std::abort();
}

// The parts of `bytes` between occurrences of `sep`: n separators, n + 1 parts.
inline std::vector<std::string_view> split(std::string_view bytes, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = bytes.find(sep);
    parts.push_back(bytes.substr(0, at));
    if (at == std::string_view::npos) return parts;
    bytes.remove_prefix(at + 1);
  }
}

inline std::string_view as_view(const uint8_t *data, size_t size) {
  return {reinterpret_cast<const char *>(data), size};
}

}  // namespace fuzz
