// The running mean and covariance of a stream of points, updated one point at
// a time (Welford's method), so that an adaptive proposal can follow its
// chain without keeping the chain's states.
#pragma once

#include <string>

#include "chain/state_record.hpp"
#include "numerics/parameters.hpp"

class RunningCovariance {
 public:
  // Takes `x` into the mean and into the sum of outer products of the
  // deviations; each increment is formed symmetric.
  void add(const ChainPoint &x);
  // Takes back a point added earlier (the reverse of add), for a window
  // whose oldest points are dropped.
  void remove(const ChainPoint &x);
  void clear() { *this = RunningCovariance{}; }

  long count() const { return count_; }
  const ChainPoint &mean() const { return mean_; }
  // The sample covariance (divisor count - 1); zero for fewer than 2 points.
  ChainMatrix covariance() const;

  // Under "<prefix>_states", "<prefix>_mean" and "<prefix>_comoment_<row>",
  // with every bit; restore() returns false, leaving the estimate as it was,
  // when an entry is missing or malformed.
  void save(StateRecord &record, const std::string &prefix) const;
  bool restore(const StateRecord &record, const std::string &prefix);

 private:
  long count_ = 0;
  ChainPoint mean_{};
  ChainMatrix comoment_{};
};
