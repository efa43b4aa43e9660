#include "input/proposal_file.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/get_line.hpp"

namespace {

constexpr int LINES = NPARAMS + 2;

std::vector<std::string> tab_fields(const char *line) {
  std::vector<std::string> fields;
  const char *start = line;
  for (const char *p = line;; ++p)
    if (*p == '\t' || *p == '\0') {
      fields.emplace_back(start, p);
      if (*p == '\0') break;
      start = p + 1;
    }
  return fields;
}

bool parse_double(const std::string &text, double &value) {
  char *end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(value);
}

bool parse_iteration(const std::string &text, int &value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const long read = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || read > INT_MAX) return false;
  value = static_cast<int>(read);
  return true;
}

// Checks one line of the file and takes its values; returns the complaint, or
// nullptr when the line is as it should be.
const char *read_line(int index, const std::vector<std::string> &fields, ChainMatrix &covariance,
                      int &frozen_at) {
  if (index == 0) {
    if (fields.size() != 2 || fields[0] != "frozen_at") return "is not \"frozen_at<TAB>iteration\"";
    if (!parse_iteration(fields[1], frozen_at)) return "holds no whole number of iterations";
    return nullptr;
  }
  if (index == 1) {
    bool header = fields.size() == NPARAMS + 1 && fields[0] == "parameter";
    for (int k = 0; header && k < NPARAMS; ++k) header = fields[k + 1] == PARAMETER_NAMES[k];
    return header ? nullptr : "is not \"parameter<TAB>BETA<TAB>ALPHA<TAB>OVERDISP<TAB>UNDERREP\"";
  }
  const int row = index - 2;
  if (fields.size() != NPARAMS + 1 || fields[0] != PARAMETER_NAMES[row])
    return "is not the parameter's name and four numbers";
  for (int k = 0; k < NPARAMS; ++k)
    if (!parse_double(fields[k + 1], covariance[row][k]))
      return "holds a field that is not a finite number";
  return nullptr;
}

}  // namespace

bool write_proposal_file(const char *path, const ChainMatrix &covariance, int frozen_at) {
  FILE *fp = std::fopen(path, "w");
  if (fp == nullptr) return false;
  std::fprintf(fp, "frozen_at\t%d\nparameter", frozen_at);
  for (const char *name : PARAMETER_NAMES) std::fprintf(fp, "\t%s", name);
  std::fprintf(fp, "\n");
  for (int i = 0; i < NPARAMS; ++i) {
    std::fprintf(fp, "%s", PARAMETER_NAMES[i]);
    for (int j = 0; j < NPARAMS; ++j) std::fprintf(fp, "\t%.17g", covariance[i][j]);
    std::fprintf(fp, "\n");
  }
  const bool failed = std::fflush(fp) != 0 || std::ferror(fp) != 0;
  return std::fclose(fp) == 0 && !failed;
}

int read_proposal_file(const char *path, ChainMatrix &covariance, int &frozen_at) {
  FILE *fp = std::fopen(path, "r");
  if (fp == nullptr) {
    std::fprintf(stderr, "read_proposal: error opening file %s for reading\n", path);
    return 1;
  }
  ChainMatrix read{};
  int iteration = 0;
  int result = 0;
  int index = 0;
  for (;; ++index) {
    LineBuffer line;
    const int status = get_line(line, fp);
    if (status == LINE_EOF) break;
    if (status == LINE_OUT_OF_MEMORY) {
      result = 1;
      break;
    }
    const char *complaint = index >= LINES ? "is one too many"
                            : status == LINE_EMPTY
                                ? "is empty"
                                : read_line(index, tab_fields(line.get()), read, iteration);
    if (complaint != nullptr) {
      std::fprintf(stderr, "read_proposal: line %d of file %s %s\n", index + 1, path, complaint);
      result = 1;
      break;
    }
  }
  if (result == 0 && std::ferror(fp)) {
    std::fprintf(stderr, "read_proposal: error reading file %s\n", path);
    result = 1;
  } else if (result == 0 && index < LINES) {
    std::fprintf(stderr, "read_proposal: file %s has %d lines, %d expected\n", path, index, LINES);
    result = 1;
  }
  std::fclose(fp);
  if (result != 0) return 1;

  ChainMatrix factor;
  if (!cholesky_factor(read, factor)) {
    std::fprintf(stderr,
                 "read_proposal: the covariance in file %s is not symmetric and positive "
                 "definite\n",
                 path);
    return 1;
  }
  covariance = read;
  frozen_at = iteration;
  return 0;
}
