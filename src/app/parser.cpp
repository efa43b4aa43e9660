/*
 * Turns the command line into arrays of flag and value words, looks values up by flag, and reads
 * the worker count. take_jobs_option has to run before parser, because it shortens argv in place
 * and parser accepts only complete pairs. The arrays point at the words of argv, so argv must
 * outlive them.
 */
#include "app/parser.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "input/whole_number.hpp"

const char *const HELP_TEXT =
    "\nhelp Movek:\n  -s [seed:0] -exp [exp:0] -e [name start directory] -migr [include "
    "migrants:1; no: "
    "0] -fitinc [fit incidences:1; fit age distribution cases: 0]";

int parser(int n, char **array, char ***flag, char ***value, int *nflags) {
  *flag = nullptr;
  *value = nullptr;
  *nflags = 0;
  if (n <= 2) {
    std::fprintf(stderr, "parser: not enough parameters\n");
    return 1;
  }
  *flag = new (std::nothrow) char *[n]();
  *value = new (std::nothrow) char *[n]();
  if (*flag == nullptr || *value == nullptr) {
    std::fprintf(stderr, "parser: out of memory\n");
    return 1;
  }
  // Both arrays already belong to the caller here, so they are to be freed after a syntax error as
  // well.
  if ((n - 1) % 2 != 0) {
    std::fprintf(stderr, "parser: wrong command line format\n");
    return 1;
  }
  for (int i = n - 1; i >= 2; i -= 2) {
    char *flag_word = array[i - 1];
    if (flag_word[0] != '-') {
      std::fprintf(stderr, "parser: wrong command line format\n");
      return 1;
    }
    (*value)[*nflags] = array[i];
    (*flag)[*nflags] = flag_word;
    ++*nflags;
  }
  return 0;
}

const char *get_value(char **flag, char **value, int nflags, const char *opt) {
  const char *found = nullptr;
  // There is no early exit: a higher index is an earlier word pair, so the last match overwrites
  // the others and the first occurrence wins.
  for (int i = 0; i < nflags; ++i)
    if (std::strcmp(flag[i], opt) == 0) found = value[i];
  return found;
}

namespace {

bool looks_like_flag(const char *word) {
  return word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

}  // namespace

const char *take_jobs_option(int *argc, char **argv) {
  const char *found = nullptr;
  int kept = 1;
  for (int i = 1; i < *argc;) {
    if (std::strcmp(argv[i], "-j") != 0) {
      // Moving a flag together with its value keeps a value spelled "-j" from being read as the
      // option. kept never passes i, so no unread word is overwritten.
      argv[kept++] = argv[i++];
      if (i < *argc) argv[kept++] = argv[i++];
      continue;
    }
    const bool has_value = i + 1 < *argc && !looks_like_flag(argv[i + 1]);
    if (found == nullptr) found = has_value ? argv[i + 1] : "0";
    i += has_value ? 2 : 1;
  }
  *argc = kept;
  argv[kept] = nullptr;
  return found;
}

int parse_jobs(const char *value, int cores) {
  int n = 0;
  if (!read_whole_number(value, n) || n > MAX_JOBS) {
    std::fprintf(stderr,
                 "msirfit: -j takes the number of worker threads, a whole number from 0 to %d "
                 "(0 or no value: one per available core), not '%s'\n",
                 MAX_JOBS, value);
    return -1;
  }
  return n == 0 ? cores : n;
}
