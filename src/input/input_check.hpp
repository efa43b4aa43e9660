// The strict check of a start directory's inputs (-check 1): every file a
// run reads, read as the run reads it but strictly, with every problem found
// reported, not only the first. The parameter file goes by the reader's table
// of keys (read_param.hpp), so that the check knows every key the reader does.
#pragma once

#include <string>
#include <vector>

#include "common/run_options.hpp"
#include "input/read_param.hpp"

// One problem: the file, the line (0: the file as a whole) and what is wrong.
struct InputProblem {
  std::string file;
  int line = 0;
  std::string what;
};

// "file:line: what", or "file: what" for the file as a whole.
std::string format_problem(const InputProblem &problem);

// The fewest and most bands of the case files checked.
struct BandCounts {
  int fewest = NAGES_FIT;
  int most = 0;
};

// What the check found: every problem, the warnings, the settings as the
// reader would have them where values read, and the bands of the case files.
struct CheckedInputs {
  std::vector<InputProblem> problems;
  // What may be wrong with the fit though the inputs read: a posterior that
  // may be improper (prior_key.hpp).
  std::vector<std::string> warnings;
  FitSettings settings;
  BandCounts bands;
};

// Checks the parameter file, the demography and contact files of the calendar
// it sets, the case files of the fit `options` chooses and the proposal file
// it names, under the start directory of `options`. Prints nothing and
// writes no file.
CheckedInputs check_inputs(char sep, const RunOptions &options);

// One line for inputs without a problem: the calendar, the fitted years and
// their bands, NSIM and the options in force.
std::string check_summary(const CheckedInputs &checked, const RunOptions &options);
