// The proposal files (the random walk's covariance and the independence
// sampler's t): what the writers put down reads back bit for bit, and the
// files the readers refuse, each with its message.
#include "input/proposal_file.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "run_program.hpp"

namespace {

// Symmetric, and positive definite as the reader demands. The corner 2.5e-3 + 1e-5 / 3 has no
// short decimal form, so a writer that printed too few digits would fail the bit for bit
// comparison. Rows and columns run BETA, ALPHA, OVERDISP, UNDERREP, which is why index 1 below
// means ALPHA and index 2 OVERDISP.
const ChainMatrix COVARIANCE = {{{2.5e-3 + 1e-5 / 3, 1.2e-3, -3e-3, 0.0},
                                 {1.2e-3, 9e-4, 0.0, 4.8e-4},
                                 {-3e-3, 0.0, 0.04, 1.6e-3},
                                 {0.0, 4.8e-4, 1.6e-3, 1.6e-3}}};

// What one call of the reader left behind: status is 0 for a file it took and 1 for one it
// refused, and err is all it printed to standard error.
struct Read {
  int status;
  std::string err;
  ChainMatrix covariance{};
  // Starts at a value no accepted file can give, as a negative iteration is refused, so a reader
  // that forgot to set it would show.
  int frozen_at = -1;
};

// Nothing may leave this function between the two capture calls: googletest allows one capture of
// standard error at a time, so a capture left open would abort the next one.
Read read(const std::string &path) {
  Read r;
  testing::internal::CaptureStderr();
  r.status = read_proposal_file(path.c_str(), r.covariance, r.frozen_at);
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(ProposalFile, WrittenAndReadBackBitForBit) {
  TempDir dir;
  const std::string path = dir / "proposal";
  ASSERT_TRUE(write_proposal_file(path.c_str(), COVARIANCE, 400));
  const std::string text = read_file(path);
  // The header has BETA followed by a tab and ALPHA, so the first "BETA\t0" is the start of the
  // BETA row (0.0025...). The text before it is therefore exactly the first two lines.
  EXPECT_EQ(text.substr(0, text.find("BETA\t0")),
            "frozen_at\t400\nparameter\tBETA\tALPHA\tOVERDISP\tUNDERREP\n");
  // Pins the number format at 17 significant digits, enough to restore any double: 1.2e-3 appears
  // as 0.0011999999999999999, while an exact zero is a bare 0. The leading newline ties the match
  // to the start of a row.
  EXPECT_NE(text.find("\nALPHA\t0.0011999999999999999\t0.00089999999999999998\t0\t"),
            std::string::npos)
      << text;
  const Read r = read(path);
  // Stops here on a refusal, with the reader's own message shown, since the comparisons below
  // would mean nothing.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.frozen_at, 400);
  EXPECT_EQ(r.covariance, COVARIANCE);
}

TEST(ProposalFile, WriterReportsAFileItCannotWrite) {
  TempDir dir;
  // Here the opening fails, as the directory is not there.
  EXPECT_FALSE(write_proposal_file((dir / "missing/proposal").c_str(), COVARIANCE, 1));
  // On Linux /dev/full opens normally and fails each write for lack of space. With buffered output
  // the error may surface as late as the flush or the close, so the writer has to check those too.
  EXPECT_FALSE(write_proposal_file("/dev/full", COVARIANCE, 1));
}

// A parameter held at its value has a row and column of zeros.
TEST(ProposalFile, HeldParameterIsAccepted) {
  TempDir dir;
  ChainMatrix held = COVARIANCE;
  // Clears row and column together to keep the matrix symmetric. The whole matrix is now singular,
  // so the reader can accept it only by testing positive definiteness on the three parameters
  // left, whose own block still passes.
  for (int k = 0; k < NPARAMS; ++k) held[1][k] = held[k][1] = 0.0;
  ASSERT_TRUE(write_proposal_file((dir / "p").c_str(), held, 7));
  const Read r = read(dir / "p");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.covariance, held);
}

const std::string HEADER = "frozen_at\t10\nparameter\tBETA\tALPHA\tOVERDISP\tUNDERREP\n";
// The identity matrix, so that one changed entry is enough to break symmetry or positive
// definiteness.
const std::string ROWS =
    "BETA\t1\t0\t0\t0\nALPHA\t0\t1\t0\t0\nOVERDISP\t0\t0\t1\t0\nUNDERREP\t0\t0\t0\t1\n";

// A file the reader refuses and the message it prints.
struct Refusal {
  // Shown by SCOPED_TRACE when the case fails; it plays no part in the comparison.
  const char *name;
  std::string content;
  std::string message;  // after "read_proposal: ", the file's path as <file>
};

// Writes each case's content to `path` and expects `read` (status and
// standard error of reading `path`) to refuse it with its message.
template <class ReadFile>
void expect_refusals(const std::string &path, const std::vector<Refusal> &cases, ReadFile read) {
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the file of the case before, so the cases don't depend on one another.
    write_file(path, c.content);
    const auto r = read(path);
    // EXPECT rather than ASSERT, so one wrong case does not hide the results of those after it.
    EXPECT_EQ(r.status, 1);
    std::string message = "read_proposal: " + c.message + "\n";
    message.replace(message.find("<file>"), 6, path);
    // Compares the whole of standard error, so a second message or a stray line fails the case as
    // well.
    EXPECT_EQ(r.err, message);
  }
}

TEST(ProposalFile, RefusesWhatItCannotUse) {
  const std::string not_pd = "the covariance in file <file> is not symmetric and positive definite";
  const std::vector<Refusal> cases = {
      {"empty file", "", "file <file> has 0 lines, 6 expected"},
      {"a row missing", HEADER + ROWS.substr(0, ROWS.rfind("UNDERREP")),
       "file <file> has 5 lines, 6 expected"},
      {"a line too many", HEADER + ROWS + "BETA\t1\t0\t0\t0\n",
       "line 7 of file <file> is one too many"},
      {"empty line", HEADER + "\n" + ROWS, "line 3 of file <file> is empty"},
      {"no iteration", "frozen_at\t\n" + HEADER.substr(HEADER.find('\n') + 1) + ROWS,
       "line 1 of file <file> holds no whole number of iterations"},
      {"negative iteration", "frozen_at\t-3\n" + HEADER.substr(HEADER.find('\n') + 1) + ROWS,
       "line 1 of file <file> holds no whole number of iterations"},
      {"another first line", "frozen at 10\n" + HEADER.substr(HEADER.find('\n') + 1) + ROWS,
       "line 1 of file <file> is not \"frozen_at<TAB>iteration\""},
      {"parameters in another order",
       "frozen_at\t10\nparameter\tALPHA\tBETA\tOVERDISP\tUNDERREP\n" + ROWS,
       "line 2 of file <file> is not "
       "\"parameter<TAB>BETA<TAB>ALPHA<TAB>OVERDISP<TAB>UNDERREP\""},
      {"rows in another order",
       HEADER + "ALPHA\t0\t1\t0\t0\nBETA\t1\t0\t0\t0\nOVERDISP\t0\t0\t1\t0\nUNDERREP\t0\t0\t0\t1\n",
       "line 3 of file <file> is not the parameter's name and four numbers"},
      {"three numbers", HEADER + "BETA\t1\t0\t0\n" + ROWS.substr(ROWS.find("ALPHA")),
       "line 3 of file <file> is not the parameter's name and four numbers"},
      {"not a number", HEADER + "BETA\t1\tx\t0\t0\n" + ROWS.substr(ROWS.find("ALPHA")),
       "line 3 of file <file> holds a field that is not a finite number"},
      {"a number and more", HEADER + "BETA\t1\t0\t0\t0.5e\n" + ROWS.substr(ROWS.find("ALPHA")),
       "line 3 of file <file> holds a field that is not a finite number"},
      {"infinite", HEADER + "BETA\tinf\t0\t0\t0\n" + ROWS.substr(ROWS.find("ALPHA")),
       "line 3 of file <file> holds a field that is not a finite number"},
      {"out of range", HEADER + "BETA\t1e999\t0\t0\t0\n" + ROWS.substr(ROWS.find("ALPHA")),
       "line 3 of file <file> holds a field that is not a finite number"},
      {"not symmetric", HEADER + "BETA\t1\t0.5\t0\t0\n" + ROWS.substr(ROWS.find("ALPHA")), not_pd},
      {"not positive definite",
       HEADER + "BETA\t1\t2\t0\t0\nALPHA\t2\t1\t0\t0\nOVERDISP\t0\t0\t1\t0\nUNDERREP\t0\t0\t0\t1\n",
       not_pd},
      {"negative variance", HEADER + "BETA\t-1\t0\t0\t0\n" + ROWS.substr(ROWS.find("ALPHA")),
       not_pd},
  };
  TempDir dir;
  expect_refusals(dir / "proposal", cases, read);
  // The cases wrote to "proposal" alone, so this name does not exist and the opening fails.
  const Read missing = read(dir / "missing");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "read_proposal: error opening file " + (dir / "missing") + " for reading\n");
  // On Linux a directory can be opened for reading and fails at the first read, which is how the
  // test reaches the read error rather than the open error.
  const Read directory = read(dir.path());
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "read_proposal: error reading file " + dir.path() + "\n");
}

// The location is on the log and logit scales that the file's header names, and two of its entries
// need the full 17 digits. The scale reuses COVARIANCE, so the matrix rows print the same numbers
// as in the random-walk file.
const TDistribution T = {5.0,
                         {-0.16251892949777494, -5.521460917862246, 2.0794415416798357, -0.4},
                         COVARIANCE};

// The counterpart of Read for the t reader, with the same status and err that expect_refusals
// relies on.
struct ReadT {
  int status;
  std::string err;
  TDistribution t{};
};

// Follows the same capture rule as read: one capture at a time, ended before returning.
ReadT read_t(const std::string &path) {
  ReadT r;
  testing::internal::CaptureStderr();
  r.status = read_t_proposal_file(path.c_str(), r.t);
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(TProposalFile, WrittenAndReadBackBitForBit) {
  TempDir dir;
  const std::string path = dir / "proposal_t";
  ASSERT_TRUE(write_t_proposal_file(path.c_str(), T));
  const std::string text = read_file(path);
  // The degrees of freedom 5.0 must appear as a bare 5, and the coordinates under their log and
  // logit names, which set this file apart from a random-walk one.
  EXPECT_TRUE(text.starts_with("df\t5\nparameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\t"
                               "logit(UNDERREP)\nlocation\t-0.16251892949777494\t"))
      << text;
  EXPECT_NE(text.find("\nlog(ALPHA)\t0.0011999999999999999\t0.00089999999999999998\t0\t"),
            std::string::npos)
      << text;
  const ReadT r = read_t(path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Compares the bytes, which is stricter than ==: a zero of the other sign would fail too.
  EXPECT_EQ(std::memcmp(&r.t.df, &T.df, sizeof T.df), 0);
  EXPECT_EQ(r.t.location, T.location);
  EXPECT_EQ(r.t.scale, T.scale);
  // A held parameter: its row and column zero, its location read and kept.
  TDistribution held = T;
  // Index 2 is OVERDISP. Row and column go together, because a zero variance beside a nonzero
  // covariance is refused, as the case "held but correlated" below shows.
  for (int k = 0; k < NPARAMS; ++k) held.scale[2][k] = held.scale[k][2] = 0.0;
  // Writes to the path that already holds the first file, so this also covers replacing an
  // existing proposal.
  ASSERT_TRUE(write_t_proposal_file(path.c_str(), held));
  const ReadT h = read_t(path);
  ASSERT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.t.scale, held.scale);
  // Written beside its path and renamed over it: a directory that is not
  // there fails (never a device, which the rename would replace).
  EXPECT_FALSE(write_t_proposal_file((dir / "missing/proposal_t").c_str(), T));
}

const std::string T_HEAD =
    "df\t5\nparameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)\n"
    "location\t-0.2\t-5.5\t2\t-0.4\n";
const std::string T_ROWS =
    "log(BETA)\t1\t0\t0\t0\nlog(ALPHA)\t0\t1\t0\t0\nlog(OVERDISP)\t0\t0\t1\t0\n"
    "logit(UNDERREP)\t0\t0\t0\t1\n";

// The lines of T_HEAD + T_ROWS with line `k` (from 1) replaced by `line`,
// and line `k2` by `line2`.
std::string t_with_line(int k, const std::string &line, int k2 = 0, const std::string &line2 = "") {
  std::string text = T_HEAD + T_ROWS, out;
  int number = 1;
  for (size_t at = 0; at < text.size(); ++number) {
    // One past the newline, so the copied piece keeps it. This needs a text that ends in a
    // newline, as T_ROWS does: otherwise find gives npos, end wraps to 0 and the loop starts over.
    const size_t end = text.find('\n', at) + 1;
    out += number == k ? line + "\n" : number == k2 ? line2 + "\n" : text.substr(at, end - at);
    at = end;
  }
  return out;
}

TEST(TProposalFile, RefusesWhatItCannotUse) {
  const std::string header =
      "\"parameter<TAB>log(BETA)<TAB>log(ALPHA)<TAB>log(OVERDISP)<TAB>logit(UNDERREP)\"";
  // Unlike the random-walk reader, which has one message for both faults, the t reader reports a
  // matrix that is not symmetric separately from one that is not positive definite.
  const std::string not_pd =
      "file <file> holds a scale matrix that is not positive definite over the parameters it "
      "moves (a row and column of zeros holds a parameter)";
  const std::string not_number = "line 4 of file <file> holds a field that is not a finite number";
  const std::vector<Refusal> cases = {
      {"a random-walk proposal file", HEADER + ROWS,
       "line 1 of file <file> is not \"df<TAB>degrees of freedom\" (SAMPLER independence reads a "
       "t proposal file, not a random-walk one)"},
      {"df 0", t_with_line(1, "df\t0"),
       "line 1 of file <file> holds degrees of freedom that are not a finite number above 0"},
      {"df negative", t_with_line(1, "df\t-5"),
       "line 1 of file <file> holds degrees of freedom that are not a finite number above 0"},
      {"df infinite", t_with_line(1, "df\tinf"),
       "line 1 of file <file> holds degrees of freedom that are not a finite number above 0"},
      {"df not a number", t_with_line(1, "df\tnan"),
       "line 1 of file <file> holds degrees of freedom that are not a finite number above 0"},
      {"the parameters' own scale", t_with_line(2, "parameter\tBETA\tALPHA\tOVERDISP\tUNDERREP"),
       "line 2 of file <file> names the parameters' own scale; a t proposal is on the log / "
       "logit scale: " + header},
      {"UNDERREP on the log scale",
       t_with_line(2, "parameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlog(UNDERREP)"),
       "line 2 of file <file> is not " + header},
      {"no location", t_with_line(3, "mean\t-0.2\t-5.5\t2\t-0.4"),
       "line 3 of file <file> is not \"location\" and four numbers"},
      {"a location of three", t_with_line(3, "location\t-0.2\t-5.5\t2"),
       "line 3 of file <file> is not \"location\" and four numbers"},
      {"a location not finite", t_with_line(3, "location\t-0.2\t-inf\t2\t0"),
       "line 3 of file <file> holds a field that is not a finite number"},
      {"five numbers in a row", t_with_line(4, "log(BETA)\t1\t0\t0\t0\t0"),
       "line 4 of file <file> is not the coordinate's name (log(BETA) .. logit(UNDERREP), in "
       "that order) and four numbers"},
      {"a row named on the parameters' scale", t_with_line(4, "BETA\t1\t0\t0\t0"),
       "line 4 of file <file> is not the coordinate's name (log(BETA) .. logit(UNDERREP), in "
       "that order) and four numbers"},
      {"a number not finite", t_with_line(4, "log(BETA)\tnan\t0\t0\t0"), not_number},
      {"out of range", t_with_line(4, "log(BETA)\t1e999\t0\t0\t0"), not_number},
      {"a row missing", T_HEAD + T_ROWS.substr(0, T_ROWS.rfind("logit")),
       "file <file> has 6 lines, 7 expected"},
      {"a line too many", T_HEAD + T_ROWS + "log(BETA)\t1\t0\t0\t0\n",
       "line 8 of file <file> is one too many"},
      {"not symmetric", t_with_line(4, "log(BETA)\t1\t0.5\t0\t0"),
       "file <file> holds a scale matrix that is not symmetric"},
      {"not positive definite",
       t_with_line(4, "log(BETA)\t1\t2\t0\t0", 5, "log(ALPHA)\t2\t1\t0\t0"), not_pd},
      {"a negative variance", t_with_line(6, "log(OVERDISP)\t0\t0\t-1\t0"), not_pd},
      {"held but correlated",
       t_with_line(4, "log(BETA)\t0\t0.5\t0\t0", 5, "log(ALPHA)\t0.5\t1\t0\t0"), not_pd},
  };
  TempDir dir;
  const std::string path = dir / "proposal_t";
  expect_refusals(path, cases, read_t);
  // The check's reading refuses the same files.
  for (const Refusal &c : cases) {
    write_file(path, c.content);
    ProposalProblem problem;
    // Returns true when there is a problem, the reverse of a reader's status, where 0 is success.
    EXPECT_TRUE(t_proposal_file_problem(path.c_str(), problem)) << c.name;
  }
  // The unaltered text must pass, which shows that the refusals above come from the changed line
  // and not from the base they share.
  write_file(path, T_HEAD + T_ROWS);
  const ReadT r = read_t(path);
  EXPECT_EQ(r.status, 0) << r.err;
  ProposalProblem problem;
  EXPECT_FALSE(t_proposal_file_problem(path.c_str(), problem));
}

// Carries the status and err that expect_refusals needs, plus the mixture, in which weights[c]
// belongs to components[c].
struct ReadMixture {
  int status;
  std::string err;
  TMixture mixture;
};

ReadMixture read_mixture(const std::string &path) {
  ReadMixture r;
  testing::internal::CaptureStderr();
  r.status = read_t_mixture_file(path.c_str(), r.mixture);
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

// Two components on the same parameters, the second with OVERDISP held.
TMixture two_modes() {
  TDistribution second = T;
  second.df = 3.5;
  second.location = {0.25, -4.0, 0.0, 1.0 / 3};
  // Adds to the diagonal of a positive definite matrix, which leaves it positive definite.
  for (int k = 0; k < NPARAMS; ++k) second.scale[k][k] *= 2.0;
  // The reader divides weights by their sum, so a bit for bit return needs a sum of exactly 1. In
  // double arithmetic 1.0 / 3 + 2.0 / 3 rounds to 1.0, and the division changes nothing.
  TMixture m{{1.0 / 3, 2.0 / 3}, {T, second}};
  // A held parameter is written with a location of 0.
  for (TDistribution &t : m.components) {
    t.location[2] = 0.0;
    for (int k = 0; k < NPARAMS; ++k) t.scale[2][k] = t.scale[k][2] = 0.0;
  }
  return m;
}

TEST(TMixtureFile, WrittenAndReadBackBitForBit) {
  TempDir dir;
  const std::string path = dir / "mixture";
  const TMixture m = two_modes();
  ASSERT_TRUE(write_t_mixture_file(path.c_str(), m));
  const std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with("components\t2\nweight\t0.33333333333333331\ndf\t5\nparameter\t"))
      << text;
  // The second weight line comes straight after the last matrix row, and its component begins at
  // once, with no blank line between, as the readers refuse empty lines.
  EXPECT_NE(text.find("\nweight\t0.66666666666666663\ndf\t3.5\nparameter\t"), std::string::npos)
      << text;
  const ReadMixture r = read_mixture(path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Must stop the test on a mismatch, since the lines below index two components and compare two
  // weights in memory.
  ASSERT_EQ(r.mixture.components.size(), 2u);
  EXPECT_EQ(std::memcmp(r.mixture.weights.data(), m.weights.data(), 2 * sizeof(double)), 0);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(r.mixture.components[c].df, m.components[c].df);
    EXPECT_EQ(r.mixture.components[c].location, m.components[c].location);
    EXPECT_EQ(r.mixture.components[c].scale, m.components[c].scale);
  }
  // Nothing to write is refused, and so is a path that cannot be written.
  EXPECT_FALSE(write_t_mixture_file(path.c_str(), TMixture{}));
  // One weight for two components: the writer has to compare the two lengths before it pairs them
  // up.
  EXPECT_FALSE(write_t_mixture_file(path.c_str(), TMixture{{1.0}, {T, T}}));
  EXPECT_FALSE(write_t_mixture_file((dir / "missing/mixture").c_str(), m));
}

TEST(TMixtureFile, WeightsAreDividedByTheirSum) {
  TempDir dir;
  const std::string path = dir / "mixture";
  // The weights 1, 3 and 4 add up to 8, giving 1/8, 3/8 and 4/8. All three are exact in binary, so
  // plain equality is enough.
  write_file(path, "components\t3\nweight\t1\n" + T_HEAD + T_ROWS + "weight\t3\n" + T_HEAD +
                       T_ROWS + "weight\t4\n" + T_HEAD + T_ROWS);
  const ReadMixture r = read_mixture(path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.mixture.weights, (std::vector<double>{0.125, 0.375, 0.5}));
}

// A t proposal file is a mixture of one, its t read as the t reader reads it.
TEST(TMixtureFile, ATProposalFileIsOneComponent) {
  TempDir dir;
  const std::string path = dir / "proposal_t";
  ASSERT_TRUE(write_t_proposal_file(path.c_str(), T));
  const ReadMixture r = read_mixture(path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.mixture.weights, std::vector<double>{1.0});
  ASSERT_EQ(r.mixture.components.size(), 1u);
  EXPECT_EQ(r.mixture.components[0].df, T.df);
  EXPECT_EQ(r.mixture.components[0].location, T.location);
  EXPECT_EQ(r.mixture.components[0].scale, T.scale);
}

TEST(TMixtureFile, RefusesWhatItCannotUse) {
  const std::string one = T_HEAD + T_ROWS;
  const std::string two = "components\t2\nweight\t1\n" + one + "weight\t2\n";
  const std::string count =
      "line 1 of file <file> is not \"components<TAB>K\", K a whole number from 1 to 1000";
  const std::string held_overdisp = t_with_line(6, "log(OVERDISP)\t0\t0\t0\t0");
  // K components take 1 + 8K lines, hence the 17 expected for two; a file in the t format is held
  // to 7. In the overflow case both weights are finite and above 0, but 2e308 is beyond the
  // largest double, about 1.8e308, so the sum needs its own check. Matrix faults name the
  // component in a mixture file and leave it out for a t proposal file.
  const std::vector<Refusal> cases = {
      {"no count", "components\n", count},
      {"a count of 0", "components\t0\n", count},
      {"a count too large", "components\t1001\n", count},
      {"a count not whole", "components\t2.5\n", count},
      {"a component short", two + T_HEAD, "file <file> has 13 lines, 17 expected"},
      {"a component too many", two + one + "weight\t1\n",
       "line 18 of file <file> is one too many"},
      {"no weight line", "components\t1\n" + one,
       "line 2 of file <file> is not \"weight<TAB>the component's weight\""},
      {"a weight of 0", "components\t2\nweight\t1\n" + one + "weight\t0\n" + one,
       "line 10 of file <file> holds a weight that is not a finite number above 0"},
      {"a negative weight", "components\t1\nweight\t-1\n" + one,
       "line 2 of file <file> holds a weight that is not a finite number above 0"},
      {"an infinite weight", "components\t1\nweight\tinf\n" + one,
       "line 2 of file <file> holds a weight that is not a finite number above 0"},
      {"weights whose sum overflows",
       "components\t2\nweight\t1e308\n" + one + "weight\t1e308\n" + one,
       "file <file> holds weights whose sum is not a finite number"},
      {"a second component's line wrong", two + t_with_line(3, "location\t1\t2\t3"),
       "line 13 of file <file> is not \"location\" and four numbers"},
      {"a second component's df", two + t_with_line(1, "df\t0"),
       "line 11 of file <file> holds degrees of freedom that are not a finite number above 0"},
      {"a second component not symmetric", two + t_with_line(4, "log(BETA)\t1\t0.5\t0\t0"),
       "file <file> holds in component 2 a scale matrix that is not symmetric"},
      {"a second component not positive definite",
       two + t_with_line(4, "log(BETA)\t1\t2\t0\t0", 5, "log(ALPHA)\t2\t1\t0\t0"),
       "file <file> holds in component 2 a scale matrix that is not positive definite over the "
       "parameters it moves (a row and column of zeros holds a parameter)"},
      {"components holding other parameters", two + held_overdisp,
       "file <file> holds in component 2 a t that moves other parameters than component 1 "
       "(every component holds the same parameters, with rows and columns of zeros)"},
      {"a t proposal file not symmetric", t_with_line(4, "log(BETA)\t1\t0.5\t0\t0"),
       "file <file> holds a scale matrix that is not symmetric"},
      {"a t proposal file short", T_HEAD, "file <file> has 3 lines, 7 expected"},
  };
  TempDir dir;
  const std::string path = dir / "mixture";
  expect_refusals(path, cases, read_mixture);
  // The check's and the quiet reading refuse the same files, the mixture left as it was.
  for (const Refusal &c : cases) {
    write_file(path, c.content);
    ProposalProblem problem;
    EXPECT_TRUE(t_mixture_file_problem(path.c_str(), problem)) << c.name;
    // Starts from a known mixture, so that a reader which stored its weights before finding the
    // fault would be noticed.
    TMixture kept{{1.0}, {T}};
    EXPECT_FALSE(read_t_mixture_quietly(path.c_str(), kept)) << c.name;
    EXPECT_EQ(kept.weights, std::vector<double>{1.0}) << c.name;
  }
  // The base of the cases about a second component, here completed with a sound one, is accepted.
  write_file(path, two + one);
  ProposalProblem problem;
  EXPECT_FALSE(t_mixture_file_problem(path.c_str(), problem));
  // The held row that was refused in one component alone is accepted when both have it: the rule
  // is that the components agree, not that all parameters move.
  write_file(path, "components\t2\nweight\t1\n" + held_overdisp + "weight\t2\n" + held_overdisp);
  EXPECT_FALSE(t_mixture_file_problem(path.c_str(), problem)) << problem.what;
}

}  // namespace
