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
  enum Kind { UNREADABLE, LINE, READ_ERROR, SHORT, NOT_POSITIVE, WHOLE, SILENT };
  int line = 0;
  std::string what;
  Kind kind = SILENT;
};

// True, with the problem, when read_proposal_file would refuse `path`. Prints
// nothing.
bool proposal_file_problem(const char *path, ProposalProblem &problem);

// The t proposal file of an independence chain: a multivariate t on the
// log / logit scale (numbers with 17 significant digits).
//
//   df<TAB>5
//   parameter<TAB>log(BETA)<TAB>log(ALPHA)<TAB>log(OVERDISP)<TAB>logit(UNDERREP)
//   location<TAB>y1<TAB>y2<TAB>y3<TAB>y4
//   log(BETA)<TAB>s11<TAB>s12<TAB>s13<TAB>s14
//   ... one row of the scale matrix per coordinate, in the order of the header
//
// df is a finite number above 0; the scale matrix is symmetric and positive
// definite over the parameters it moves, a row and column of zeros holding a
// parameter at its start (its location is then a finite number, ignored).
// Written whole or not at all, as t_proposal_writer.hpp writes it (held
// parameters with a location of 0).
bool write_t_proposal_file(const char *path, const TDistribution &t);

// Reads a t proposal file into `t`. Returns 0, or 1 after a message on
// standard error naming the file (and the line) when it cannot be read, is
// not laid out as above (a header of the parameters' own names included),
// holds a number that is not finite, degrees of freedom not above 0, or a
// scale matrix that is not symmetric or not positive definite.
int read_t_proposal_file(const char *path, TDistribution &t);

// True, with the problem, when read_t_proposal_file would refuse `path`.
// Prints nothing.
bool t_proposal_file_problem(const char *path, ProposalProblem &problem);

// Reads the file into `t` as read_t_proposal_file does, printing nothing;
// false, `t` left as it was, when it would refuse it.
bool read_t_proposal_quietly(const char *path, TDistribution &t);

// The t-mixture proposal file of an independence chain: the number of
// components, then for each its weight and its t, laid out as in the t
// proposal file above.
//
//   components<TAB>2
//   weight<TAB>0.75
//   df<TAB>5
//   parameter<TAB>log(BETA)<TAB>log(ALPHA)<TAB>log(OVERDISP)<TAB>logit(UNDERREP)
//   location<TAB>y1<TAB>y2<TAB>y3<TAB>y4
//   log(BETA)<TAB>s11<TAB>s12<TAB>s13<TAB>s14
//   ... the scale rows, then the next component's weight line
//
// From 1 to MAX_MIXTURE_COMPONENTS components; each weight a finite number
// above 0 (the weights read are divided by their sum); each component checked
// as a t proposal file is, and all holding the same parameters (rows and
// columns of zeros in the same places). A t proposal file without the
// components line reads as one component of weight 1.
inline constexpr int MAX_MIXTURE_COMPONENTS = 1000;

// Writes the mixture (weights with 17 significant digits, as given), whole
// or not at all, as write_t_proposal_file does. False when it cannot be
// written or the mixture has no component or weights and components differ
// in number.
bool write_t_mixture_file(const char *path, const TMixture &mixture);

// Reads a t-mixture (or a t proposal) file into `mixture`. Returns 0, or 1
// after a message on standard error naming the file (and the line) when it
// would be refused as above.
int read_t_mixture_file(const char *path, TMixture &mixture);

// True, with the problem, when read_t_mixture_file would refuse `path`.
// Prints nothing.
bool t_mixture_file_problem(const char *path, ProposalProblem &problem);

// Reads the file into `mixture` as read_t_mixture_file does, printing
// nothing; false, `mixture` left as it was, when it would refuse it.
bool read_t_mixture_quietly(const char *path, TMixture &mixture);
