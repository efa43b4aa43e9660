#include "input/read_param.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/get_line.hpp"
#include "common/global.hpp"
#include "input/proposal_file.hpp"

namespace {

constexpr size_t TOKEN_CAPACITY = 100;  // 99 characters and the terminator

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Copies the first token at or after `text` into `token`. Returns false when
// the token does not fit; an absent token leaves `token` empty.
bool read_token(const char *text, char (&token)[TOKEN_CAPACITY]) {
  while (*text != '\0' && is_space(*text)) ++text;
  size_t length = 0;
  while (text[length] != '\0' && !is_space(text[length])) {
    if (length == TOKEN_CAPACITY - 1) return false;
    token[length] = text[length];
    ++length;
  }
  token[length] = '\0';
  return true;
}

// Reads a RUN_FILES value: "all", "accepted" or "none". False for anything else.
bool parse_run_files(const char *value, RunFiles *out) {
  static const struct {
    const char *name;
    RunFiles value;
  } NAMES[] = {{"all", RunFiles::ALL}, {"accepted", RunFiles::ACCEPTED}, {"none", RunFiles::NONE}};
  for (const auto &n : NAMES)
    if (std::strcmp(value, n.name) == 0) {
      *out = n.value;
      return true;
    }
  return false;
}

struct DoubleKey {
  const char *key;
  double *variable;
};

// Assigns the setting of one key and value; unknown keys are remarks.
void assign(const char *key, const char *value) {
  static const DoubleKey double_keys[] = {
      {"GAMMA", &GAMMA},
      {"BETASTART", &BETASTART},
      {"ALPHASTART", &ALPHASTART},
      {"OVERDISPSTART", &OVERDISPSTART},
      {"UNDERREPSTART", &UNDERREPSTART},
      {"SD_BETA", &SD_BETA},
      {"SD_ALPHA", &SD_ALPHA},
      {"SD_OVERDISP", &SD_OVERDISP},
      {"SD_UNDERREP", &SD_UNDERREP},
  };
  for (const DoubleKey &k : double_keys)
    if (std::strcmp(key, k.key) == 0) *k.variable = std::atof(value);
  if (std::strcmp(key, "NSIM") == 0) NSIM = std::atoi(value);
}

// A whole number written in decimal digits only, within the int range.
bool read_whole_number(const char *text, int &value) {
  if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text)) return false;
  errno = 0;
  const long read = std::strtol(text, nullptr, 10);
  if (errno != 0 || read > INT_MAX) return false;
  value = static_cast<int>(read);
  return true;
}

// The sampler's keys are read strictly: a value they cannot take is refused
// after a message naming the file and line. Other keys pass.
bool assign_sampler_key(const char *key, const char *value, const char *file, int line_number) {
  const char *complaint = nullptr;
  int number = 0;
  if (std::strcmp(key, "EXACT_METROPOLIS") == 0) {
    if (std::strcmp(value, "0") == 0 || std::strcmp(value, "1") == 0)
      EXACT_METROPOLIS = value[0] - '0';
    else
      complaint = "must be 0 or 1";
  } else if (std::strcmp(key, "ADAPT_ITERATIONS") == 0) {
    // The chain's covariance needs two states.
    if (read_whole_number(value, number) && number != 1)
      ADAPT_ITERATIONS = number;
    else
      complaint = "must be 0 (no adaptation) or a whole number of at least 2";
  } else if (std::strcmp(key, "PROPOSAL_FILE") == 0) {
    PROPOSAL_FILE = value;
  }
  if (complaint == nullptr) return true;
  std::fprintf(stderr, "read_param: line %d of file %s: %s %s, not %s\n", line_number, file, key,
               complaint, value);
  return false;
}

// A proposal file named in the parameter file is read with it, so that a bad
// one is refused before anything is written.
int read_named_proposal() {
  if (PROPOSAL_FILE.empty()) return 0;
  const std::string path = named_proposal_path();
  ChainMatrix covariance;
  int frozen_at = 0;
  if (read_proposal_file(path.c_str(), covariance, frozen_at) != 0) return 1;
  for (int i = 0; i < NPARAMS; ++i)
    for (int j = 0; j < NPARAMS; ++j) PROPOSAL_COVARIANCE[i][j] = covariance[i][j];
  return 0;
}

// Parses one line; returns false after a message when it is malformed.
bool parse_line(const char *line, char sep, const char *file, int line_number) {
  char key[TOKEN_CAPACITY] = "";
  char value[TOKEN_CAPACITY] = "";
  const char *separator = std::strchr(line, sep);
  if (separator == nullptr) {
    std::fprintf(stderr, "read_param: line %d of file %s has no separator between key and value\n",
                 line_number, file);
    return false;
  }
  if (!read_token(line, key) || !read_token(separator + 1, value)) {
    std::fprintf(stderr,
                 "read_param: line %d of file %s holds a token longer than %zu characters; "
                 "give a path (PROPOSAL_FILE) relative to the start directory to shorten it\n",
                 line_number, file, TOKEN_CAPACITY - 1);
    return false;
  }
  if (key[0] == '\0' || value[0] == '\0') {
    std::fprintf(stderr, "read_param: line %d of file %s lacks a %s\n", line_number, file,
                 key[0] == '\0' ? "key" : "value");
    return false;
  }
  if (std::strcmp(key, "RUN_FILES") == 0 && !parse_run_files(value, &RUN_FILES)) {
    std::fprintf(stderr,
                 "read_param: line %d of file %s sets RUN_FILES to %s; it must be all, accepted "
                 "or none\n",
                 line_number, file, value);
    return false;
  }
  assign(key, value);
  return assign_sampler_key(key, value, file, line_number);
}

}  // namespace

int read_param(const char *file, char sep) {
  FILE *fp = std::fopen(file, "r");
  if (fp == nullptr) {
    std::fprintf(stderr, "read_param: error opening file %s for reading\n", file);
    return 1;
  }
  int result = 0;
  for (int line_number = 1;; ++line_number) {
    LineBuffer line;
    const int status = get_line(line, fp);
    if (status == LINE_EOF) break;
    if (status == LINE_EMPTY) {
      std::fprintf(stderr, "read_param: file %s contains an empty line\n", file);
      result = 1;
      break;
    }
    if (status == LINE_OUT_OF_MEMORY) {
      std::fprintf(stderr, "read_param: get_line error on file %s\n", file);
      result = 1;
      break;
    }
    if (status == LINE_NO_NEWLINE)
      std::fprintf(stderr, "read_param: line of file %s does not end in newline\n", file);
    if (!parse_line(line.get(), sep, file, line_number)) {
      result = 1;
      break;
    }
  }
  if (result == 0 && std::ferror(fp)) {
    std::fprintf(stderr, "read_param: error reading file %s\n", file);
    result = 1;
  }
  std::fclose(fp);
  if (result == 0) result = read_named_proposal();
  return result;
}

std::string named_proposal_path() {
  if (PROPOSAL_FILE.empty()) return "";
  return PROPOSAL_FILE[0] == '/' ? PROPOSAL_FILE : prefixed_path(PROPOSAL_FILE);
}
