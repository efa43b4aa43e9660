// The options of the command line that the layers below the application read.
#pragma once

#include <string>

struct RunOptions {
  int iexp = 0;           // integer reading of -exp, only echoed and digested
  unsigned long seed = 0;  // the generator's seed, as GSL read it from GSL_RNG_SEED
  std::string directory;  // directory prefix: "<-e value>/" or empty
  int fit_inc = 1;        // 1 incidence fit, 0 age distribution of cases
  int neg_bin = 1;        // 1 negative binomial incidence predictions
  int resume = 0;         // 1: continue the chain from output_files/checkpoint
};
