// Readers of the demographic, contact and case data files under input_files.
#pragma once

#include <string_view>

#include "common/calendar.hpp"
#include "common/model_inputs.hpp"
#include "common/run_options.hpp"
#include "input/read_param.hpp"

// Mortality, crude birth rates and the school and other contact matrices of
// `calendar` under the start directory `directory`, into `demography` (whose
// entries a file leaves out keep their value). Prints the prefix and the sum
// of each file on standard error. Returns 0, or 1 after a message naming the
// file (and the line).
int read_demo_data(char sep, std::string_view directory, const Calendar &calendar,
                   Demography &demography);

// The case file of every fitted year of `calendar`, var_inc_<year> when
// fit_inc is not 0, distr_cases_by_age_<year> when it is, into `cases`.
// Returns 0, or 1 after a message.
int read_epi_data(char sep, std::string_view directory, const Calendar &calendar, int fit_inc,
                  CaseData &cases);

// Which data files read_model_inputs could not read.
enum class InputsRead { OK, DEMOGRAPHY, CASES };

// The model's inputs: the calendar, the removal rate and the likelihood of
// the parameter file, how the command line fits, and the data files of the
// start directory (tab-separated), into `inputs`. The readers print what is
// wrong; the caller says what it cannot go on without.
InputsRead read_model_inputs(const FitSettings &settings, const RunOptions &options,
                             ModelInputs &inputs);
