/*
 * Turns a run's yearly infection and population records into the numbers the likelihood scores,
 * one per fitted year and age band. compute_predictions walks the fitted years and fills each row
 * in place through the row pointers of a Predictions, either as negative binomial parameters or as
 * shares of the year's infections. Those pointers aim into the object's own vectors, so
 * construction and assignment end by rebuilding them.
 */
#include "model/predictions.hpp"


namespace {

void predict_incidence(const RunRecords &records, const CaseData &data, int neg_bin,
                       const ChainPoint &parameters, int f, int year, double *p,
                       double *means) {
  const double overdisp = parameters[P_OVERDISP], underrep = parameters[P_UNDERREP];
  for (int b = 0; b < NAGES_FIT; ++b) {
    const int lo = data.ages[f][b][0], hi = data.ages[f][b][1];
    const double cases = band_sum(records.cum_infected, lo, hi, year);
    const double pop = band_sum(records.population, lo, hi, year);
    if (neg_bin == 1) {
      // A band without population has no expected cases (rather than 0 / 0).
      const double expected = pop > 0.0 ? data.counts[f][b][1] * (cases / pop) : 0.0;
      const double mean = underrep * expected;
      means[b] = mean;
      // With a mean of 2.5 and overdisp 2.5, p is 0.5; a mean of 0 gives p = 1 for any positive
      // overdisp.
      p[b] = 1 - mean / (mean + overdisp);
    } else {
      // This form never computes expected counts, so its predictions are 0.
      const double expected = 0.0;
      p[b] = pop > 0.0 ? underrep * expected / pop : 0.0;
    }
  }
}

void predict_age_distribution(const RunRecords &records, const CaseData &data, int f, int year,
                              double *p) {
  double cases[NAGES_FIT];
  double total = 0.0;
  for (int b = 0; b < NAGES_FIT; ++b) {
    cases[b] = band_sum(records.cum_infected, data.ages[f][b][0], data.ages[f][b][1], year);
    total += cases[b];
  }
  // Needs the finished total, hence the second pass: 30 of 120 infections gives 0.25. A year
  // without infections gets 0 in every band.
  for (int b = 0; b < NAGES_FIT; ++b) p[b] = total > 0.0 ? cases[b] / total : 0.0;
}

}  // namespace

Predictions::Predictions(int years)
    : values_(static_cast<size_t>(years) * NAGES_FIT, 0.0),
      rows_(static_cast<size_t>(years)),
      means_(values_.size(), 0.0),
      mean_rows_(rows_.size()) {
  point_rows();
}

// Only the sizes of the pointer tables are taken, since copied pointers would still aim at the
// other object's values.
Predictions::Predictions(const Predictions &other)
    : values_(other.values_),
      rows_(other.rows_.size()),
      means_(other.means_),
      mean_rows_(other.mean_rows_.size()) {
  point_rows();
}

Predictions &Predictions::operator=(const Predictions &other) {
  values_ = other.values_;
  means_ = other.means_;
  rows_.resize(other.rows_.size());
  mean_rows_.resize(other.mean_rows_.size());
  // Assigning the vectors may have moved their storage, so the pointers are set last.
  point_rows();
  return *this;
}

void Predictions::point_rows() {
  for (size_t f = 0; f < rows_.size(); ++f) {
    rows_[f] = &values_[f * NAGES_FIT];
    mean_rows_[f] = &means_[f * NAGES_FIT];
  }
}

void compute_predictions(const RunRecords &records, const Calendar &calendar,
                         const CaseData &cases, const Observation &observation,
                         const ChainPoint &p, Predictions &predictions) {
  double **p_model_inc = predictions.rows();
  const int first = calendar.idyear_start_fit();
  for (int year = first; year <= calendar.idyear_end_fit(); ++year) {
    // Records are indexed by calendar year index, data and predictions by f, so predictions needs
    // a row for every year up to and including the last.
    const int f = year - first;
    if (observation.fit_inc == 1)
      predict_incidence(records, cases, observation.neg_bin, p, f, year, p_model_inc[f],
                        predictions.mean_rows()[f]);
    else
      predict_age_distribution(records, cases, f, year, p_model_inc[f]);
  }
}
