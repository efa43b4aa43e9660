#include "input/strict_fields.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

std::vector<std::string> split_fields(const char *line, char sep) {
  std::vector<std::string> fields;
  const char *start = line;
  for (const char *p = line;; ++p)
    if (*p == sep || *p == '\0') {
      fields.emplace_back(start, p);
      if (*p == '\0') break;
      start = p + 1;
    }
  return fields;
}

bool read_whole_number(const char *text, int &value) {
  if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  errno = 0;
  const long read = std::strtol(text, nullptr, 10);
  if (errno != 0 || read > INT_MAX) return false;
  value = static_cast<int>(read);
  return true;
}

bool read_finite_real(const char *text, double &value) {
  char *end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno != ERANGE && std::isfinite(value);
}
