// What -check 1 says about the command line itself: every flag and value pair
// that a run ignores or reads otherwise than it is written, with what the run
// does instead. The run's own reading of the words is left as it is.
#pragma once

#include <string>
#include <vector>

#include "input/input_check.hpp"

// The pairs that parser() made of the command line, in its order (entry 0
// the last pair), each problem named "FLAG VALUE". fit_inc is the run's
// reading of -fitinc.
std::vector<InputProblem> command_line_problems(char **flag, char **value, int nflags,
                                                int fit_inc);

// The warning a run prints at its start when -fitinc reads as neither fit
// (fit_inc), or empty.
std::string fit_inc_warning(int fit_inc);
