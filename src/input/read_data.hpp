// Readers of the demographic, contact and case data files under input_files.
#pragma once

// Mortality, crude birth rates and the school and other contact matrices.
// Prints the prefix and the sum of each file on standard error. Returns 0, or 1
// after a message naming the file (and the line).
int read_demo_data(char sep);

// The case file of every fitted year, var_inc_<year> when FIT_INC is not 0,
// distr_cases_by_age_<year> when it is. Returns 0, or 1 after a message.
int read_epi_data(char sep);
