/*
 * Formats a printf-style message in two passes, one to measure it and one to write it, then throws
 * it.
 */
#include "common/fit_error.hpp"

#include <cstdarg>
#include <cstdio>
#include <vector>

void throw_fit_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs a copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::vector<char> text(static_cast<size_t>(n > 0 ? n : 0) + 1);
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  throw FitError(text.data());
}
