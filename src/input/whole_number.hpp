// Whole numbers as the command line and the parameter file write them.
#pragma once

// Reads `text` as a whole number written in decimal digits only (no sign, no
// blank, nothing after) within the int range. Returns false, leaving `value`
// as it was, otherwise.
bool read_whole_number(const char *text, int &value);
