// Runs a program as a child process and collects what it printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramResult {
  int exit_status = -1;  // the status passed to exit, or -1 when ended by a signal
  int signal = 0;        // the signal that ended it, or 0
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
};

// Runs `program` with `args` (the words after the program name) in the
// working directory `cwd` (the current one when empty), with the extra
// environment entries `env` ("NAME=value") added to the inherited ones.
ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::string &cwd = "", const std::vector<std::string> &env = {});

// Whether the child process `pid` has ended, without reaping it: it can still
// be killed (to no effect) and waited for. For tests that wait for a program
// started in the background to reach a point, so that one that ended first
// fails at once rather than at the deadline.
bool child_has_ended(pid_t pid);

// The whole content of a file, or an empty string when it cannot be read.
std::string read_file(const std::string &path);

// Writes `content` to `path`, replacing the file.
void write_file(const std::string &path, const std::string &content);

// A fresh, empty directory under the system's temporary directory; removed
// with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &rest) const { return path_ + "/" + rest; }

 private:
  std::string path_;
};

// Copies a directory tree (files and subdirectories), creating `to` and its
// parents as needed.
void copy_tree(const std::string &from, const std::string &to);
