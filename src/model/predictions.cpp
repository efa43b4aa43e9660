#include "model/predictions.hpp"

#include "common/calendar.hpp"

namespace {

void predict_incidence(const RunRecords &records, int f, int year, double *p) {
  for (int b = 0; b < NAGES_FIT; ++b) {
    const int lo = AGE_DATA_INC[f][b][0], hi = AGE_DATA_INC[f][b][1];
    const double cases = band_sum(records.cum_infected, lo, hi, year);
    const double pop = band_sum(records.population, lo, hi, year);
    if (NEG_BIN == 1) {
      // A band without population has no expected cases (rather than 0 / 0).
      const double expected = pop > 0.0 ? DATA_INC[f][b][1] * (cases / pop) : 0.0;
      const double mean = UNDERREP * expected;
      p[b] = 1 - mean / (mean + OVERDISP);
    } else {
      // This form never computes expected counts, so its predictions are 0.
      const double expected = 0.0;
      p[b] = pop > 0.0 ? UNDERREP * expected / pop : 0.0;
    }
  }
}

void predict_age_distribution(const RunRecords &records, int f, int year, double *p) {
  double cases[NAGES_FIT];
  double total = 0.0;
  for (int b = 0; b < NAGES_FIT; ++b) {
    cases[b] = band_sum(records.cum_infected, AGE_DATA_INC[f][b][0], AGE_DATA_INC[f][b][1], year);
    total += cases[b];
  }
  for (int b = 0; b < NAGES_FIT; ++b) p[b] = total > 0.0 ? cases[b] / total : 0.0;
}

}  // namespace

Predictions::Predictions()
    : values_(static_cast<size_t>(CALENDAR.nyears_fit()) * NAGES_FIT, 0.0),
      rows_(static_cast<size_t>(CALENDAR.nyears_fit())) {
  point_rows();
}

Predictions::Predictions(const Predictions &other)
    : values_(other.values_), rows_(other.rows_.size()) {
  point_rows();
}

Predictions &Predictions::operator=(const Predictions &other) {
  values_ = other.values_;
  rows_.resize(other.rows_.size());
  point_rows();
  return *this;
}

void Predictions::point_rows() {
  for (size_t f = 0; f < rows_.size(); ++f) rows_[f] = &values_[f * NAGES_FIT];
}

void compute_predictions(RunRecords &records, double **p_model_inc) {
  const int first = CALENDAR.idyear_start_fit();
  for (int year = first; year <= CALENDAR.idyear_end_fit(); ++year) {
    const int f = year - first;
    if (FIT_INC == 1)
      predict_incidence(records, f, year, p_model_inc[f]);
    else
      predict_age_distribution(records, f, year, p_model_inc[f]);
  }
}
