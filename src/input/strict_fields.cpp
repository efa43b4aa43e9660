/*
 * Splits lines and reads numbers strictly, and measures how far a misspelt name is from a known
 * one. Only comma_hint builds on another function here, split_fields.
 */
#include "input/strict_fields.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

std::vector<std::string> split_fields(const char *line, char sep) {
  std::vector<std::string> fields;
  const char *start = line;
  // The terminator closes the last field, so an empty line gives one empty field.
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
  // strtod never resets errno, so an old ERANGE would reject a good number.
  errno = 0;
  // Written even when the reading then fails.
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && errno != ERANGE && std::isfinite(value);
}

size_t edit_distance(std::string_view a, std::string_view b) {
  const auto same = [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
  };
  // One row at a time.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The previous row's value at j - 1, which row[0] = i would overwrite; "BETA" against "BETS"
    // ends at 1.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}
