// The parameter file: "KEY<sep>VALUE" lines setting the removal rate, the
// chain's start values, its proposal widths, its length and which result
// files it keeps (RUN_FILES).
#pragma once

// Reads `file` and assigns the variables of the keys it holds. Returns 0, or 1
// after a message on standard error naming the file (and the line).
int read_param(const char *file, char sep);
