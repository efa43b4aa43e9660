// Helpers for comparing what the program prints and writes.
#pragma once

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// The processor time of each run is the one line that differs between runs.
inline std::string without_times(const std::string &text) {
  return std::regex_replace(text, std::regex("Time elapsed: [0-9.]+\n"), "Time elapsed: T\n");
}

// What a chain of `nsim` iterations in the start directory `start`, resumed
// at iteration `from`, prints on standard error, made from what the chain
// without a stop printed, `err`: the start-up lines up to the output
// directory's name, the one line that says where it goes on, then the lines
// from that iteration's percentage mark on. Every iteration must show its mark
// (fewer than 100 iterations).
inline std::string resumed_stderr(const std::string &err, const std::string &start, int from,
                                  int nsim) {
  const std::string directory_line = start + "/output_files\n";
  const size_t start_end = err.find(directory_line) + directory_line.size();
  char mark[16];
  std::snprintf(mark, sizeof mark, "%4d%%\b\b\b\b\b", from * 100 / nsim);
  return err.substr(0, start_end) + "msirfit: resumed at iteration " + std::to_string(from) +
         " of " + std::to_string(nsim) + "\n" + err.substr(err.find(mark, start_end));
}

// The lines of `text`, without their newlines.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
