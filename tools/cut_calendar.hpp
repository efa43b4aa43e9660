// A start directory cut to fewer years: the demography, contacts, case files
// and parameter file of another start directory, for the years FIRST..LAST
// of its calendar.
#pragma once

#include <string>

#include "common/calendar.hpp"

struct CalendarCut {
  std::string from;   // the start directory cut from
  std::string to;     // the new start directory
  Calendar calendar;  // the calendar of the cut, checked
};

// The calendar of a cut of `source` to `first`..`last`, fitted in `fit_first`..
// `fit_last` (0: the source's fit years that fall in the cut), with the
// persons in `first` given by `population` (0: none given). Returns the
// reason it cannot be cut, or empty; `notes` receives what was moved to fit.
std::string cut_calendar(const Calendar &source, int first, int last, int fit_first, int fit_last,
                         double population, Calendar &cut, std::string &notes);

// Writes the files of the cut under cut.to/input_files from those under
// cut.from/input_files of the calendar `source`. Returns the reason it
// failed, or empty.
std::string write_cut(const CalendarCut &cut, const Calendar &source);
