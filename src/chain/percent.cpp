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
}  // namespace

void percent(int n, int d, int s, FILE *out) {
  const int x = percentage(n, d, s);
  if (n <= 0 || n >= d || static_cast<long long>(prev) + s < x) {
    prev = x;
    std::fprintf(out, "%4d%%\b\b\b\b\b", x);
  }
  if (x >= 100) {
    std::fprintf(out, "\n");
    prev = -1;
  }
}

void percent_reset() { prev = -1; }
