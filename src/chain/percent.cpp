/*
 * Turns n of d into a whole percentage and decides whether it is due; percent() and resume() both
 * go through advance(), so a silent replay leaves prev_ where the printing calls would.
 */
#include "chain/percent.hpp"

#include <climits>
#include <cmath>

namespace {

// n * 100 / d truncated toward zero, held within the int range.
int percentage(int n, int d, int s) {
  if (d <= 0 || s <= 0) return 100;
  const double x = std::trunc(n * 100.0 / d);
  if (x >= INT_MAX) return INT_MAX;
  if (x <= INT_MIN) return INT_MIN;
  return static_cast<int>(x);
}

}  // namespace

PercentDisplay::Mark PercentDisplay::advance(int n, int d, int s) {
  const int x = percentage(n, d, s);
  // With s = 1 and 3 last shown, 4 is held back (3 + 1 is not below 4) and 5 is shown.
  const bool shown = n <= 0 || n >= d || static_cast<long long>(prev_) + s < x;
  if (shown) prev_ = x;
  const bool ends = x >= 100;
  if (ends) prev_ = -1;
  return {x, shown, ends};
}

void PercentDisplay::percent(int n, int d, int s, FILE *out) {
  const Mark mark = advance(n, d, s);
  if (mark.shown) std::fprintf(out, "%4d%%\b\b\b\b\b", mark.value);
  if (mark.ends) std::fprintf(out, "\n");
}

void PercentDisplay::resume(int n, int d, int s) {
  prev_ = -1;
  for (int i = 0; i < n; ++i) advance(i, d, s);
}
