// The writer of the t proposal file: a multivariate t on the unconstrained
// scale (log BETA, log ALPHA, log OVERDISP, logit UNDERREP) that the
// independence sampler draws its candidates from.
//
//   df<TAB>5
//   parameter<TAB>log(BETA)<TAB>log(ALPHA)<TAB>log(OVERDISP)<TAB>logit(UNDERREP)
//   location<TAB>y1<TAB>y2<TAB>y3<TAB>y4
//   log(BETA)<TAB>s11<TAB>s12<TAB>s13<TAB>s14
//   ... one row of the scale matrix per parameter
//
// Numbers carry 17 significant digits, so that a file read back gives the
// same bits. A held parameter has a row and a column of zeros and location 0.
#pragma once

#include <array>
#include <string>

#include "numerics/parameters.hpp"

struct StudentTProposal {
  double df = 5.0;
  ChainPoint location{};
  ChainMatrix scale_matrix{};
  std::array<bool, NPARAMS> moves{};  // held parameters are written as zeros
};

// The file's text.
std::string t_proposal_text(const StudentTProposal &proposal);

// Replaces `path` by the file, written whole to a temporary file beside it
// and renamed over it. Returns false after a message on standard error.
bool write_t_proposal(const std::string &path, const StudentTProposal &proposal);
