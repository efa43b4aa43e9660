// The parameter file: "KEY<sep>VALUE" lines setting the removal rate, the
// chain's start values, its proposal widths, its length, which result files
// it keeps (RUN_FILES) and the sampler's options (EXACT_METROPOLIS,
// ADAPT_ITERATIONS, PROPOSAL_FILE).
#pragma once

#include <string>

// Reads `file` and assigns the variables of the keys it holds; then reads the
// proposal file that PROPOSAL_FILE names, if any. Returns 0, or 1 after a
// message on standard error naming the file (and the line).
int read_param(const char *file, char sep);

// The path of the proposal file PROPOSAL_FILE names, a relative one from the
// start directory; empty when it names none.
std::string named_proposal_path();
