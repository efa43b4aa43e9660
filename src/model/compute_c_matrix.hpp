// The contact matrix of every year for the current ALPHA.
#pragma once

// Rebuilds C_MATRIX (and its transpose C_MATRIX_T) from the school and other
// matrices: the school contacts among ages 0..3 follow the linear trend
// 1 + ALPHA * (year index - IDYEAR_CONTACT_MATRIX), dropped where it is
// negative; the last three years repeat the matrix of IDYEAR_CONTACT_MATRIX.
// Prints ALPHA on standard error (echo_contact_trend).
void update_c_matrix();

// The line every update of the contacts prints: ALPHA on standard error.
void echo_contact_trend();
