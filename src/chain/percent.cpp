#include "chain/percent.hpp"

#include <climits>
#include <cmath>

namespace {
int prev = -1;  // last percentage shown, -1 when no display is in progress

// n * 100 / d truncated toward zero, held within the int range.
int percentage(int n, int d, int s) {
  if (d <= 0 || s <= 0) return 100;
  const double x = std::trunc(n * 100.0 / d);
  if (x >= INT_MAX) return INT_MAX;
  if (x <= INT_MIN) return INT_MIN;
  return static_cast<int>(x);
}

// What the display shows for n of d: whether the value is shown, and whether
// the display ends there. Moves the display on.
struct Mark {
  int value;
  bool shown;
  bool ends;
};

Mark advance(int n, int d, int s) {
  const int x = percentage(n, d, s);
  const bool shown = n <= 0 || n >= d || static_cast<long long>(prev) + s < x;
  if (shown) prev = x;
  const bool ends = x >= 100;
  if (ends) prev = -1;
  return {x, shown, ends};
}

}  // namespace

void percent(int n, int d, int s, FILE *out) {
  const Mark mark = advance(n, d, s);
  if (mark.shown) std::fprintf(out, "%4d%%\b\b\b\b\b", mark.value);
  if (mark.ends) std::fprintf(out, "\n");
}

void percent_reset() { prev = -1; }

void percent_resume(int n, int d, int s) {
  prev = -1;
  for (int i = 0; i < n; ++i) advance(i, d, s);
}
