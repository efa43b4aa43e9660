// Helpers for comparing what the program prints and writes.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

// The processor time of each run is the one line that differs between runs.
inline std::string without_times(const std::string &text) {
  return std::regex_replace(text, std::regex("Time elapsed: [0-9.]+\n"), "Time elapsed: T\n");
}

// The lines of `text`, without their newlines.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
