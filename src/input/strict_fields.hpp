// Reading fields and numbers strictly, as the strict readers (the sampler's
// and the calendar's keys, the proposal file, the input check) need it: a
// value counts only when the whole text reads as one.
#pragma once

#include <string>
#include <vector>

// The fields of `line` between the separators `sep` (empty fields kept).
std::vector<std::string> split_fields(const char *line, char sep);

// A whole number written in decimal digits only, within the int range.
bool read_whole_number(const char *text, int &value);

// A number that strtod reads whole, without a range error, and that is finite.
bool read_finite_real(const char *text, double &value);
