// The proposal file: what the writer puts down reads back bit for bit, and
// the files the reader refuses, each with its message.
#include "input/proposal_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "run_program.hpp"

namespace {

const ChainMatrix COVARIANCE = {{{2.5e-3 + 1e-5 / 3, 1.2e-3, -3e-3, 0.0},
                                 {1.2e-3, 9e-4, 0.0, 4.8e-4},
                                 {-3e-3, 0.0, 0.04, 1.6e-3},
                                 {0.0, 4.8e-4, 1.6e-3, 1.6e-3}}};

struct Read {
  int status;
  std::string err;
  ChainMatrix covariance{};
  int frozen_at = -1;
};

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
  EXPECT_EQ(text.substr(0, text.find("BETA\t0")),
            "frozen_at\t400\nparameter\tBETA\tALPHA\tOVERDISP\tUNDERREP\n");
  EXPECT_NE(text.find("\nALPHA\t0.0011999999999999999\t0.00089999999999999998\t0\t"),
            std::string::npos)
      << text;
  const Read r = read(path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.frozen_at, 400);
  EXPECT_EQ(r.covariance, COVARIANCE);
}

TEST(ProposalFile, WriterReportsAFileItCannotWrite) {
  TempDir dir;
  EXPECT_FALSE(write_proposal_file((dir / "missing/proposal").c_str(), COVARIANCE, 1));
  EXPECT_FALSE(write_proposal_file("/dev/full", COVARIANCE, 1));
}

// A parameter held at its value has a row and column of zeros.
TEST(ProposalFile, HeldParameterIsAccepted) {
  TempDir dir;
  ChainMatrix held = COVARIANCE;
  for (int k = 0; k < NPARAMS; ++k) held[1][k] = held[k][1] = 0.0;
  ASSERT_TRUE(write_proposal_file((dir / "p").c_str(), held, 7));
  const Read r = read(dir / "p");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.covariance, held);
}

const std::string HEADER = "frozen_at\t10\nparameter\tBETA\tALPHA\tOVERDISP\tUNDERREP\n";
const std::string ROWS =
    "BETA\t1\t0\t0\t0\nALPHA\t0\t1\t0\t0\nOVERDISP\t0\t0\t1\t0\nUNDERREP\t0\t0\t0\t1\n";

TEST(ProposalFile, RefusesWhatItCannotUse) {
  struct Case {
    const char *name;
    std::string content;
    std::string message;  // after "read_proposal: "
  };
  const std::string not_pd = "the covariance in file <file> is not symmetric and positive definite";
  const Case cases[] = {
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
  const std::string path = dir / "proposal";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.content);
    const Read r = read(path);
    EXPECT_EQ(r.status, 1);
    std::string message = "read_proposal: " + c.message + "\n";
    message.replace(message.find("<file>"), 6, path);
    EXPECT_EQ(r.err, message);
  }
  const Read missing = read(dir / "missing");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "read_proposal: error opening file " + (dir / "missing") + " for reading\n");
  const Read directory = read(dir.path());
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, "read_proposal: error reading file " + dir.path() + "\n");
}

}  // namespace
