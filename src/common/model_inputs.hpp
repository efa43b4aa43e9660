// The inputs of the model, read once and never changed after: the calendar,
// the demography and contacts of every year, the case data of the fitted
// years, the removal rate and how a run's output meets the data.
#pragma once

#include "common/calendar.hpp"
#include "common/global.hpp"

// Mortality and births by year index, and the two contact matrices.
struct Demography {
  double mortality[NAGES][MAX_YEARS];  // deaths per person per year, [age][year index]
  double crude_birth_rate[MAX_YEARS];  // births per person per year, [year index]
  double contacts_school[NAGES][NAGES];  // school contacts, [exposed age][contact age]
  double contacts_other[NAGES][NAGES];   // other contacts, same layout
};

// The case file of every fitted year, row f for the f-th fitted year.
struct CaseData {
  int counts[MAX_YEARS][NAGES_FIT][2];  // [f][band]: {observed cases, reference population}
  int nbands[MAX_YEARS];                // [f]: lines of the case file, the bands it gives
  int ages[MAX_YEARS][NAGES_FIT][2];    // [f][band]: {first age, last age}, inclusive
};

// What a run is compared with: the incidence (fit_inc 1) or the age
// distribution of the cases, the form of the incidence predictions, and the
// likelihood of the age-distribution fit.
struct Observation {
  int fit_inc = 1;
  int neg_bin = 1;
  DistributionLikelihood distribution = DistributionLikelihood::NONE;
};

// Everything a model is built from. Large: hold it on the heap.
struct ModelInputs {
  Calendar calendar;
  double gamma = 0.0;  // removal rate, per week
  Observation observation;
  Demography demography{};
  CaseData cases{};
};
