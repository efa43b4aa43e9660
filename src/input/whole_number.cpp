/*
 * Admits digits alone before strtol converts them.
 */
#include "input/whole_number.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

bool read_whole_number(const char *text, int &value) {
  if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  errno = 0;
  const long read = std::strtol(text, nullptr, 10);
  // errno catches overflow of long, INT_MAX values such as 2147483648.
  if (errno != 0 || read > INT_MAX) return false;
  value = static_cast<int>(read);
  return true;
}
