/*
 * Reads and writes the tab-separated proposal files: a random-walk covariance, a single t, and a
 * mixture of t's. The readers share one loop that passes each line to a function for its format,
 * which checks the fields and stores the numbers in a local value. Checks of the whole value
 * follow, and only when they pass is the caller's object assigned. A failure travels as a
 * ProposalProblem, whose kind decides what is printed. The public readers differ only in what they
 * do with it: print it, return it or drop it.
 */
#include "input/proposal_file.hpp"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/print.hpp"
#include "input/get_line.hpp"
#include "input/strict_fields.hpp"
#include "input/t_proposal_writer.hpp"
#include "input/whole_number.hpp"

namespace {

// The frozen_at line, the header and one row for each parameter: 6 lines for the four parameters.
constexpr int LINES = NPARAMS + 2;

// Checks one line of the file and takes its values; returns the complaint, or
// nullptr when the line is as it should be.
const char *read_line(int index, const std::vector<std::string> &fields, ChainMatrix &covariance,
                      int &frozen_at, StepScale &scale) {
  if (index == 0) {
    if (fields.size() != 2 || fields[0] != "frozen_at") return "is not \"frozen_at<TAB>iteration\"";
    if (!read_whole_number(fields[1].c_str(), frozen_at))
      return "holds no whole number of iterations";
    return nullptr;
  }
  if (index == 1) {
    bool header = fields.size() == NPARAMS + 1 && fields[0] == "parameter";
    // The first name alone picks the scale; the loop below then holds every name to that scale's
    // list, so a header mixing the two is refused.
    scale = header && fields[1] == UNCONSTRAINED_NAMES[0] ? StepScale::UNCONSTRAINED
                                                           : StepScale::ORIGINAL;
    const char *const *names =
        scale == StepScale::UNCONSTRAINED ? UNCONSTRAINED_NAMES : PARAMETER_NAMES;
    for (int k = 0; header && k < NPARAMS; ++k) header = fields[k + 1] == names[k];
    return header ? nullptr : "is not \"parameter<TAB>BETA<TAB>ALPHA<TAB>OVERDISP<TAB>UNDERREP\"";
  }
  // read_lines refuses surplus lines before calling, so `row` stays below NPARAMS.
  const int row = index - 2;
  // The rows carry the plain parameter names on either scale, as write_proposal_file writes them;
  // only the header tells the scale.
  if (fields.size() != NPARAMS + 1 || fields[0] != PARAMETER_NAMES[row])
    return "is not the parameter's name and four numbers";
  for (int k = 0; k < NPARAMS; ++k)
    if (!read_finite_real(fields[k + 1].c_str(), covariance[row][k]))
      return "holds a field that is not a finite number";
  return nullptr;
}

}  // namespace

bool write_proposal_file(const char *path, const ChainMatrix &covariance, int frozen_at,
                         StepScale scale) {
  FILE *fp = std::fopen(path, "w");
  if (fp == nullptr) return false;
  std::fprintf(fp, "frozen_at\t%d\nparameter", frozen_at);
  for (const char *name :
       scale == StepScale::UNCONSTRAINED ? UNCONSTRAINED_NAMES : PARAMETER_NAMES)
    std::fprintf(fp, "\t%s", name);
  std::fprintf(fp, "\n");
  for (int i = 0; i < NPARAMS; ++i) {
    std::fprintf(fp, "%s", PARAMETER_NAMES[i]);
    // With 17 significant digits a double reads back as the same value, so a symmetric matrix
    // stays exactly symmetric through the file.
    for (int j = 0; j < NPARAMS; ++j) std::fprintf(fp, "\t%.17g", covariance[i][j]);
    std::fprintf(fp, "\n");
  }
  // Output is buffered, so an error such as a full disk may show only at the flush or the close;
  // both count towards the result.
  const bool failed = std::fflush(fp) != 0 || std::ferror(fp) != 0;
  // The close comes first in the condition so that the file is closed even when the writing
  // failed.
  return std::fclose(fp) == 0 && !failed;
}

namespace {

// Reads the `lines` lines of the file `path`, handing each to
// read(index, fields), which returns its complaint or nullptr; on a problem
// returns false with the line it is on (0: the file as a whole) and what is
// wrong, worded to follow "line N of file F" or "file F". `lines` is looked
// at after each line: a file whose first line says how many follow sets it.
template <class ReadLine>
bool read_lines(const char *path, const int &lines, ReadLine read, ProposalProblem &problem) {
  FILE *fp = std::fopen(path, "r");
  if (fp == nullptr) {
    problem = {0, "cannot be opened for reading", ProposalProblem::UNREADABLE};
    return false;
  }
  bool ok = true;
  int index = 0;
  for (;; ++index) {
    LineBuffer line;
    const int status = get_line(line, fp);
    // Leaves before `index` is raised, so `index` is then the number of lines read.
    if (status == LINE_EOF) break;
    if (status == LINE_OUT_OF_MEMORY) {
      problem = {0, "could not be read (out of memory)", ProposalProblem::SILENT};
      ok = false;
      break;
    }
    // The order matters: a surplus line is caught before the callback sees an index out of range,
    // and an empty line is never split. `lines` must be at least 1 at the start, or the first
    // line, which may set it, would be refused.
    const char *complaint = index >= lines            ? "is one too many"
                            : status == LINE_EMPTY ? "is empty"
                                                   : read(index, split_fields(line.get(), '\t'));
    if (complaint != nullptr) {
      // Lines count from 0 in the code and from 1 in messages.
      problem = {index + 1, complaint, ProposalProblem::LINE};
      ok = false;
      break;
    }
  }
  // The end of input can also mean a failed read, so this is tested before the count; otherwise
  // such a file would be reported as too short.
  if (ok && std::ferror(fp)) {
    problem = {0, "could not be read", ProposalProblem::READ_ERROR};
    ok = false;
  } else if (ok && index < lines) {
    problem = {0, "has " + std::to_string(index) + " lines, " + std::to_string(lines) + " expected",
               ProposalProblem::SHORT};
    ok = false;
  }
  std::fclose(fp);
  return ok;
}

// Reads the file; on a problem returns false with the line it is on and
// what is wrong.
bool read_checked(const char *path, ChainMatrix &covariance, int &frozen_at, StepScale &scale,
                  ProposalProblem &problem) {
  // Everything is read into locals, so the caller's covariance, iteration and scale change
  // together or not at all.
  StepScale read_scale = StepScale::ORIGINAL;
  ChainMatrix read{};
  int iteration = 0;
  const auto line = [&](int index, const std::vector<std::string> &fields) {
    return read_line(index, fields, read, iteration, read_scale);
  };
  if (!read_lines(path, LINES, line, problem)) return false;

  ChainMatrix factor;
  // The factorisation serves only as the test; the factor itself is dropped.
  if (!cholesky_factor(read, factor)) {
    problem = {0, "holds a covariance that is not symmetric and positive definite",
               ProposalProblem::NOT_POSITIVE};
    return false;
  }
  covariance = read;
  frozen_at = iteration;
  scale = read_scale;
  return true;
}

// The t proposal file's lines: df, the header, the location, the rows.
constexpr int T_LINES = NPARAMS + 3;

// The index counts from the t's own first line: 0 is df, 1 the header, 2 the location and 3 to 6
// the rows. This lets the mixture reader use it for each component with the index shifted. A
// failing line may leave `t` partly filled, so callers pass a local.
const char *read_t_line(int index, const std::vector<std::string> &fields, TDistribution &t) {
  if (index == 0) {
    if (fields.size() != 2 || fields[0] != "df")
      return "is not \"df<TAB>degrees of freedom\" (SAMPLER independence reads a t proposal "
             "file, not a random-walk one)";
    // Degrees of freedom need not be whole: 2.5 is accepted.
    if (!read_finite_real(fields[1].c_str(), t.df) || !(t.df > 0.0))
      return "holds degrees of freedom that are not a finite number above 0";
    return nullptr;
  }
  if (index == 1) {
    // The count of fields is tested first, which keeps fields[k + 1] within range.
    const auto names = [&](const char *const *expected) {
      bool same = fields.size() == NPARAMS + 1 && fields[0] == "parameter";
      for (int k = 0; same && k < NPARAMS; ++k) same = fields[k + 1] == expected[k];
      return same;
    };
    if (names(UNCONSTRAINED_NAMES)) return nullptr;
    // This header is recognised only to give a clearer message; it is refused like any other wrong
    // one.
    if (names(PARAMETER_NAMES))
      return "names the parameters' own scale; a t proposal is on the log / logit scale: "
             "\"parameter<TAB>log(BETA)<TAB>log(ALPHA)<TAB>log(OVERDISP)<TAB>logit(UNDERREP)\"";
    return "is not \"parameter<TAB>log(BETA)<TAB>log(ALPHA)<TAB>log(OVERDISP)<TAB>"
           "logit(UNDERREP)\"";
  }
  // Points at the location or at one row of the scale, so that both are filled by the same loop
  // below.
  double *values = nullptr;
  if (index == 2) {
    if (fields.size() != NPARAMS + 1 || fields[0] != "location")
      return "is not \"location\" and four numbers";
    values = t.location.data();
  } else {
    const int row = index - 3;
    // Unlike in the covariance file, the rows here carry the log / logit names.
    if (fields.size() != NPARAMS + 1 || fields[0] != UNCONSTRAINED_NAMES[row])
      return "is not the coordinate's name (log(BETA) .. logit(UNDERREP), in that order) and "
             "four numbers";
    values = t.scale[row].data();
  }
  for (int k = 0; k < NPARAMS; ++k)
    if (!read_finite_real(fields[k + 1].c_str(), values[k]))
      return "holds a field that is not a finite number";
  return nullptr;
}

// What is wrong with a t's scale matrix, worded to follow "holds"; nullptr
// when it is symmetric and positive definite over the parameters it moves.
const char *scale_complaint(const TDistribution &t) {
  // Compared exactly, without a tolerance: mirrored entries that differ in the last digit are
  // refused. Testing this apart from the factorisation gives it a message of its own.
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < i; ++j)
      if (t.scale[i][j] != t.scale[j][i]) return "a scale matrix that is not symmetric";
  ChainMatrix factor;
  if (!cholesky_factor(t.scale, factor))
    return "a scale matrix that is not positive definite over the parameters it moves (a row "
           "and column of zeros holds a parameter)";
  return nullptr;
}

bool read_t_checked(const char *path, TDistribution &t, ProposalProblem &problem) {
  TDistribution read;
  const auto line = [&](int index, const std::vector<std::string> &fields) {
    return read_t_line(index, fields, read);
  };
  if (!read_lines(path, T_LINES, line, problem)) return false;
  if (const char *complaint = scale_complaint(read)) {
    problem = {0, std::string("holds ") + complaint, ProposalProblem::WHOLE};
    return false;
  }
  t = read;
  return true;
}

// The lines of one component of a t-mixture file: its weight, then its t.
constexpr int COMPONENT_LINES = T_LINES + 1;

// Kept for the whole run because read_mixture_line returns a pointer into it; a string built
// inside that function would be gone by the time the message is used.
const std::string COUNT_COMPLAINT = "is not \"components<TAB>K\", K a whole number from 1 to " +
                                    std::to_string(MAX_MIXTURE_COMPONENTS);

// One line of a t-mixture file, or of a t proposal file read as a mixture of
// one; the first line sets `lines`, and whether the file lists components.
const char *read_mixture_line(int index, const std::vector<std::string> &fields,
                              TMixture &mixture, bool &listed, int &lines) {
  if (index == 0) {
    listed = fields[0] == "components";
    int count = 1;
    // The tests run from left to right, so fields[1] is read only when it exists, and the count is
    // within its limits before anything is sized by it.
    if (listed && (fields.size() != 2 || !read_whole_number(fields[1].c_str(), count) ||
                   count < 1 || count > MAX_MIXTURE_COMPONENTS))
      return COUNT_COMPLAINT.c_str();
    // Sized here once, so later lines can store by index. The weight of 1 stands for a plain t
    // file, which has no weight line.
    mixture.weights.assign(count, 1.0);
    mixture.components.assign(count, TDistribution{});
    // A t takes 7 lines and a component 8 with its weight, so two components make 1 + 2 * 8 = 17
    // lines.
    lines = listed ? 1 + count * COMPONENT_LINES : T_LINES;
    // Without a "components" line, this first line is already the t's df line and goes on to be
    // read as such.
    if (listed) return nullptr;
  }
  if (!listed) return read_t_line(index, fields, mixture.components[0]);
  // With two components, line index 8 gives component 0 and at 7, the last row of its t; index 9
  // gives component 1 and at 0, its weight; index 10 gives at 1, which read_t_line gets as 0, the
  // df line.
  const int component = (index - 1) / COMPONENT_LINES, at = (index - 1) % COMPONENT_LINES;
  if (at > 0) return read_t_line(at - 1, fields, mixture.components[component]);
  if (fields.size() != 2 || fields[0] != "weight")
    return "is not \"weight<TAB>the component's weight\"";
  double &weight = mixture.weights[component];
  // The weights need not add up to 1, as read_mixture_checked scales them afterwards.
  if (!read_finite_real(fields[1].c_str(), weight) || !(weight > 0.0))
    return "holds a weight that is not a finite number above 0";
  return nullptr;
}

// What is wrong with the mixture as a whole, read line by line: its scale
// matrices, which parameters its components move, the sum of its weights.
bool mixture_problem(const TMixture &mixture, bool listed, ProposalProblem &problem) {
  const int count = static_cast<int>(mixture.components.size());
  for (int c = 0; c < count; ++c) {
    const TDistribution &t = mixture.components[c];
    // Left empty for a plain t file, whose message should not speak of components.
    const std::string component = listed ? "in component " + std::to_string(c + 1) + " " : "";
    if (const char *complaint = scale_complaint(t)) {
      problem = {0, "holds " + component + complaint, ProposalProblem::WHOLE};
      return true;
    }
    // A positive variance on the diagonal means that the parameter moves. Comparing each component
    // with the first is enough to show that all of them move the same ones.
    for (int k = 0; k < NPARAMS; ++k)
      if ((t.scale[k][k] > 0.0) != (mixture.components[0].scale[k][k] > 0.0)) {
        problem = {0,
                   "holds " + component +
                       "a t that moves other parameters than component 1 (every component "
                       "holds the same parameters, with rows and columns of zeros)",
                   ProposalProblem::WHOLE};
        return true;
      }
  }
  double sum = 0.0;
  for (double w : mixture.weights) sum += w;
  // Finite weights can still overflow when added, as 1e308 and 1e308 do; dividing by an infinite
  // sum would turn them into 0.
  if (!std::isfinite(sum)) {
    problem = {0, "holds weights whose sum is not a finite number", ProposalProblem::WHOLE};
    return true;
  }
  return false;
}

bool read_mixture_checked(const char *path, TMixture &mixture, ProposalProblem &problem) {
  TMixture read;
  bool listed = false;
  // read_lines holds a reference to this variable, so the count set by the first line takes effect
  // from the next one. The starting value also serves an empty file, which is told that it has 0
  // lines where 7 were expected.
  int lines = T_LINES;
  const auto line = [&](int index, const std::vector<std::string> &fields) {
    return read_mixture_line(index, fields, read, listed, lines);
  };
  // The checks of the whole mixture run only once every line has been read.
  if (!read_lines(path, lines, line, problem) || mixture_problem(read, listed, problem))
    return false;
  double sum = 0.0;
  for (double w : read.weights) sum += w;
  // Weights 1 and 3 become 0.25 and 0.75. The sum is finite and above 0 here, because each weight
  // is above 0 and mixture_problem has tested the sum.
  for (double &w : read.weights) w /= sum;
  mixture = std::move(read);
  return true;
}

// The message of a refused proposal file on standard error.
void report(const char *path, const ProposalProblem &problem) {
  switch (problem.kind) {
    case ProposalProblem::UNREADABLE:
      std::fprintf(stderr, "read_proposal: error opening file %s for reading\n", path);
      break;
    case ProposalProblem::LINE:
      std::fprintf(stderr, "read_proposal: line %d of file %s %s\n", problem.line, path,
                   problem.what.c_str());
      break;
    case ProposalProblem::READ_ERROR:
      std::fprintf(stderr, "read_proposal: error reading file %s\n", path);
      break;
    case ProposalProblem::SHORT:
    case ProposalProblem::WHOLE:
      std::fprintf(stderr, "read_proposal: file %s %s\n", path, problem.what.c_str());
      break;
    case ProposalProblem::NOT_POSITIVE:
      std::fprintf(stderr,
                   "read_proposal: the covariance in file %s is not symmetric and positive "
                   "definite\n",
                   path);
      break;
    // Prints nothing here, but the reader that called still returns 1.
    case ProposalProblem::SILENT:
      break;
  }
}

}  // namespace

// For callers with no use for the scale; a file on the log / logit scale is accepted just the
// same.
int read_proposal_file(const char *path, ChainMatrix &covariance, int &frozen_at) {
  StepScale scale = StepScale::ORIGINAL;
  return read_proposal_file(path, covariance, frozen_at, scale);
}

// Returns 0 on success, and 1 after printing the problem, with the caller's values unchanged.
int read_proposal_file(const char *path, ChainMatrix &covariance, int &frozen_at,
                       StepScale &scale) {
  ProposalProblem problem;
  if (read_checked(path, covariance, frozen_at, scale, problem)) return 0;
  report(path, problem);
  return 1;
}

// True means that there is a problem. It runs the same full read as read_proposal_file into
// throwaway values, so the two cannot disagree on the same content.
bool proposal_file_problem(const char *path, ProposalProblem &problem) {
  ChainMatrix covariance;
  int frozen_at = 0;
  StepScale scale = StepScale::ORIGINAL;
  return !read_checked(path, covariance, frozen_at, scale, problem);
}

namespace {

// The t as the writer takes it: the parameters of positive variance move.
StudentTProposal as_written(const TDistribution &t) {
  StudentTProposal proposal{t.df, t.location, t.scale, {}};
  // The flags come from the diagonal, by the same test as in mixture_problem: a variance of 0
  // holds the parameter.
  for (int k = 0; k < NPARAMS; ++k) proposal.moves[k] = t.scale[k][k] > 0.0;
  return proposal;
}

}  // namespace

bool write_t_proposal_file(const char *path, const TDistribution &t) {
  return write_t_proposal(path, as_written(t));
}

bool write_t_mixture_file(const char *path, const TMixture &mixture) {
  const size_t count = mixture.components.size();
  // A mixture without components, or with weights that do not pair up with them, is refused before
  // any file is touched.
  if (count == 0 || mixture.weights.size() != count) return false;
  std::string text = "components\t" + std::to_string(count) + "\n";
  for (size_t c = 0; c < count; ++c) {
    // Large enough: "weight" and the tab take 7 characters, the number at most 24, then come the
    // newline and the closing null, 33 in all.
    char weight[40];
    std::snprintf(weight, sizeof weight, "weight\t%.17g\n", mixture.weights[c]);
    // The weight goes before its t, the order in which read_mixture_line expects them.
    text += weight + t_proposal_text(as_written(mixture.components[c]));
  }
  // The whole text is ready before the file is replaced, so one call does all the writing.
  return replace_file(path, text, Durability::ON_DISK);
}

namespace {

// The three ways of reading a file that `checked` reads: reporting the
// problem on standard error, only finding it, or taking the value quietly.
template <class Value>
using CheckedRead = bool (*)(const char *path, Value &value, ProposalProblem &problem);

template <class Value>
int read_reporting(const char *path, Value &value, CheckedRead<Value> checked) {
  ProposalProblem problem;
  if (checked(path, value, problem)) return 0;
  report(path, problem);
  return 1;
}

// The value read is dropped; the answer is inverted, so true means that `problem` is filled.
template <class Value>
bool find_problem(const char *path, ProposalProblem &problem, CheckedRead<Value> checked) {
  Value value;
  return !checked(path, value, problem);
}

// Only the result tells of a failure; what was wrong is dropped and `value` stays as it was.
template <class Value>
bool read_quietly(const char *path, Value &value, CheckedRead<Value> checked) {
  ProposalProblem problem;
  return checked(path, value, problem);
}

}  // namespace

// Takes a plain t proposal file too, as a mixture of one component with weight 1.
int read_t_mixture_file(const char *path, TMixture &mixture) {
  return read_reporting(path, mixture, read_mixture_checked);
}

bool t_mixture_file_problem(const char *path, ProposalProblem &problem) {
  return find_problem(path, problem, read_mixture_checked);
}

bool read_t_mixture_quietly(const char *path, TMixture &mixture) {
  return read_quietly(path, mixture, read_mixture_checked);
}

// Refuses a file that lists components, since the first line must be df.
int read_t_proposal_file(const char *path, TDistribution &t) {
  return read_reporting(path, t, read_t_checked);
}

bool t_proposal_file_problem(const char *path, ProposalProblem &problem) {
  return find_problem(path, problem, read_t_checked);
}

bool read_t_proposal_quietly(const char *path, TDistribution &t) {
  return read_quietly(path, t, read_t_checked);
}
