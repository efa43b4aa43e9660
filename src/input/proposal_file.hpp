// The proposal file: the covariance of the joint Gaussian steps an adaptive
// chain froze, with the parameter order and the iteration it was frozen at,
// so that further chains can start from a tuned proposal.
//
//   frozen_at<TAB>N
//   parameter<TAB>BETA<TAB>ALPHA<TAB>OVERDISP<TAB>UNDERREP
//   BETA<TAB>c11<TAB>c12<TAB>c13<TAB>c14
//   ... one row per parameter, in the order of the header
//
// Numbers carry 17 significant digits, so a file read back gives the same bits.
#pragma once

#include <string>

#include "numerics/parameters.hpp"

// Writes the proposal to `path`, replacing the file. Returns false when it
// cannot be opened or written.
bool write_proposal_file(const char *path, const ChainMatrix &covariance, int frozen_at,
                         StepScale scale = StepScale::ORIGINAL);

// Reads a proposal file into `covariance` (and the iteration into
// `frozen_at`). Returns 0, or 1 after a message on standard error naming the
// file (and the line) when it cannot be read, is not laid out as above, holds
// a number that is not finite, is not symmetric, or is not positive definite
// over the parameters it moves (a row and column of zeros holds a parameter).
int read_proposal_file(const char *path, ChainMatrix &covariance, int &frozen_at);
// The same, with the scale its header names in `scale` (a header of
// log(BETA) ... logit(UNDERREP): steps on the unconstrained scale).
int read_proposal_file(const char *path, ChainMatrix &covariance, int &frozen_at,
                       StepScale &scale);

// What is wrong with a proposal file: the line (0: the file as a whole) and
// the complaint, worded to follow "line N of file F" or "file F".
struct ProposalProblem {
  enum Kind { UNREADABLE, LINE, READ_ERROR, SHORT, NOT_POSITIVE, SILENT };
  int line = 0;
  std::string what;
  Kind kind = SILENT;
};

// True, with the problem, when read_proposal_file would refuse `path`. Prints
// nothing.
bool proposal_file_problem(const char *path, ProposalProblem &problem);
