/*
 * Turns the command line into two parallel arrays of flags and values, which get_value then
 * searches by exact flag name.
 */
#include "parser.hpp"

#include <cstdio>
#include <cstring>
#include <new>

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
  if ((n - 1) % 2 != 0) {
    std::fprintf(stderr, "parser: wrong command line format\n");
    return 1;
  }
  // With n = 5 the pairs are words 3 and 4, then 1 and 2; word 0, the program name, is never
  // reached.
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
  // The scan goes on after a match: pairs are stored last first, so the highest matching index is
  // the earliest on the command line.
  for (int i = 0; i < nflags; ++i)
    if (std::strcmp(flag[i], opt) == 0) found = value[i];
  return found;
}
