// Fields and real numbers read strictly, as the strict readers (the sampler's
// and the calendar's keys, the proposal file, the input check) need them: a
// value counts only when the whole text reads as one. Whole numbers:
// whole_number.hpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The fields of `line` between the separators `sep` (empty fields kept).
std::vector<std::string> split_fields(const char *line, char sep);

// A hint for a line of fewer than `fields` fields between the separators
// `sep` that would give at least as many between commas:
// "; comma-separated? the files are tab-separated". Empty otherwise.
std::string comma_hint(const char *line, char sep, size_t fields);

// A number that strtod reads whole, without a range error, and that is finite.
bool read_finite_real(const char *text, double &value);

// The edit (Levenshtein) distance between `a` and `b`, letters compared
// without their case: what a misspelt name is nearest to.
size_t edit_distance(std::string_view a, std::string_view b);
