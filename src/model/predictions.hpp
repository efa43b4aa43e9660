// The predictions of a run: for every fitted year and age band of the data,
// the number the likelihood scores.
#pragma once

#include <cstddef>
#include <vector>

#include "common/model_inputs.hpp"
#include "model/run_records.hpp"
#include "numerics/parameters.hpp"

// A run's predictions, owning their values: a row for each of `years`
// fitted years (row 0 the first) of NAGES_FIT doubles (age bands),
// year-major, all 0 at first. Row f is also at rows()[f], the table of row
// pointers that the run fills and the likelihood reads. Beside them, in the
// same layout, the means of the incidence fit's negative binomials, from
// which its log likelihood is taken: p rounds the mean away where OVERDISP
// is large. A copy has its own values and tables.
class Predictions {
 public:
  explicit Predictions(int years = 0);
  Predictions(const Predictions &other);
  Predictions &operator=(const Predictions &other);

  int years() const { return static_cast<int>(rows_.size()); }
  double *row(int f) { return rows_[static_cast<size_t>(f)]; }
  const double *row(int f) const { return rows_[static_cast<size_t>(f)]; }
  double **rows() { return rows_.data(); }
  const double *const *rows() const { return rows_.data(); }
  double **mean_rows() { return mean_rows_.data(); }
  const double *const *mean_rows() const { return mean_rows_.data(); }

  // All values in one piece, year-major.
  double *data() { return values_.data(); }
  const double *data() const { return values_.data(); }
  size_t size() const { return values_.size(); }

 private:
  void point_rows();

  std::vector<double> values_;
  std::vector<double *> rows_;
  std::vector<double> means_;
  std::vector<double *> mean_rows_;
};

// The predictions of every fitted year of `calendar` and band of `cases` from
// a run's records, for the run's OVERDISP and UNDERREP in `p`, as
// `observation` asks for them; with them the means of the negative binomial
// form of the incidence fit (left as they were otherwise).
void compute_predictions(const RunRecords &records, const Calendar &calendar,
                         const CaseData &cases, const Observation &observation,
                         const ChainPoint &p, Predictions &predictions);
