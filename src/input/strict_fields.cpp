#include "input/strict_fields.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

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

std::string comma_hint(const char *line, char sep, size_t fields) {
  if (sep == ',' || split_fields(line, sep).size() >= fields ||
      split_fields(line, ',').size() < fields)
    return "";
  return "; comma-separated? the files are tab-separated";
}

bool read_finite_real(const char *text, double &value) {
  char *end = nullptr;
  errno = 0;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno != ERANGE && std::isfinite(value);
}
