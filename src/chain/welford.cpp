/*
 * Maintains a count, a mean and a sum of outer products of deviations, which add() and remove()
 * update together and covariance() divides by count - 1. save() and restore() carry these three,
 * so a restored estimate continues from the same values.
 */
#include "chain/welford.hpp"

#include <climits>

void RunningCovariance::add(const ChainPoint &x) {
  ++count_;
  const double n = static_cast<double>(count_);
  // `deviation` is taken from the old mean; scaled by (n - 1) / n it is the one from the new mean.
  // Adding 4 after 2 gives deviation 2, mean 3 and comoment 2 * 2 * 0.5 = 2.
  const double share = (n - 1.0) / n;
  ChainPoint deviation;
  for (int i = 0; i < NPARAMS; ++i) deviation[i] = x[i] - mean_[i];
  for (int i = 0; i < NPARAMS; ++i) {
    mean_[i] += deviation[i] / n;
    for (int j = 0; j < NPARAMS; ++j) comoment_[i][j] += deviation[i] * deviation[j] * share;
  }
}

void RunningCovariance::remove(const ChainPoint &x) {
  if (count_ <= 1) {
    clear();
    return;
  }
  // With m the mean without x: m = (n mean - x) / (n - 1), and the sum of
  // outer products loses (x - m)(x - mean)^T, formed symmetric as in add().
  const double n = static_cast<double>(count_);
  // Here the mean still includes x, so the factor is inverted: taking 4 out of {2, 4} has
  // deviation 1, mean 3 - 1 = 2 and comoment 2 - 1 * 1 * 2 = 0.
  const double share = n / (n - 1.0);
  ChainPoint deviation;
  for (int i = 0; i < NPARAMS; ++i) deviation[i] = x[i] - mean_[i];
  for (int i = 0; i < NPARAMS; ++i) {
    mean_[i] -= deviation[i] / (n - 1.0);
    for (int j = 0; j < NPARAMS; ++j) comoment_[i][j] -= deviation[i] * deviation[j] * share;
  }
  --count_;
}

ChainMatrix RunningCovariance::covariance() const {
  ChainMatrix c{};
  if (count_ < 2) return c;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j) c[i][j] = comoment_[i][j] / static_cast<double>(count_ - 1);
  return c;
}

void RunningCovariance::save(StateRecord &record, const std::string &prefix) const {
  record.put_int(prefix + "_states", count_);
  record.put_doubles(prefix + "_mean", mean_.data(), NPARAMS);
  put_matrix(record, prefix + "_comoment", comoment_);
}

bool RunningCovariance::restore(const StateRecord &record, const std::string &prefix) {
  RunningCovariance read;
  long long count = 0;
  // The upper limit makes the cast to long below lossless where long is narrower than long long.
  if (!get_int_within(record, prefix + "_states", 0, LONG_MAX, &count) ||
      !record.get_doubles(prefix + "_mean", read.mean_.data(), NPARAMS) ||
      !get_matrix(record, prefix + "_comoment", read.comoment_))
    return false;
  read.count_ = static_cast<long>(count);
  *this = read;
  return true;
}
