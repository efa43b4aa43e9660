// Zeroes the tables the input readers fill, so that a test sees only what it
// read itself.
#pragma once

#include <cstring>

#include "common/global.hpp"

inline void clear_input_tables() {
  std::memset(MORTALITY, 0, sizeof MORTALITY);
  std::memset(CRUDEBIRTHRATE, 0, sizeof CRUDEBIRTHRATE);
  std::memset(C_MATRIX_SCHOOL, 0, sizeof C_MATRIX_SCHOOL);
  std::memset(C_MATRIX_OTHER, 0, sizeof C_MATRIX_OTHER);
  std::memset(DATA_INC, 0, sizeof DATA_INC);
  std::memset(AGE_DATA_INC, 0, sizeof AGE_DATA_INC);
}
