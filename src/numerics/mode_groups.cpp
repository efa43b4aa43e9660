/*
 * Sorts the ends of a search by value and gives each a mode number by comparing it with the
 * highest end of the modes found so far. Membership does not chain: an end close to a lower member
 * but too far from the mode's highest end does not join through that member.
 */
#include "numerics/mode_groups.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

std::vector<int> group_modes(const std::vector<ChainPoint> &ends, const std::vector<double> &values,
                             const std::array<bool, NPARAMS> &moves, double tolerance) {
  std::vector<int> order(ends.size());
  std::iota(order.begin(), order.end(), 0);
  // -inf sorts last; equal values keep the order of the ends.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return values[a] > values[b]; });
  // 0 means not yet placed, which is why mode numbers start at 1.
  std::vector<int> mode(ends.size(), 0);
  std::vector<int> highest;  // the highest end of each mode so far
  for (const int e : order) {
    for (size_t m = 0; m < highest.size() && mode[e] == 0; ++m) {
      bool near = true;
      for (int k = 0; k < NPARAMS; ++k)
        if (moves[k] && !(std::fabs(ends[e][k] - ends[highest[m]][k]) <= tolerance)) near = false;
      if (near) mode[e] = static_cast<int>(m) + 1;
    }
    if (mode[e] == 0) {
      highest.push_back(e);
      mode[e] = static_cast<int>(highest.size());
    }
  }
  return mode;
}
