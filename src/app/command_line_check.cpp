#include "app/command_line_check.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/global.hpp"
#include "input/whole_number.hpp"

namespace {

// The flags a run looks up (-j is taken out before the pairs are made).
const char *const KNOWN_FLAGS[] = {"-s", "-exp", "-e", "-fitinc", "-negbin", "-resume", "-check"};
const char *const FLAG_LIST = "-s, -exp, -e, -fitinc, -negbin, -resume, -check and -j";

bool is_known(std::string_view flag) {
  for (const char *known : KNOWN_FLAGS)
    if (flag == known) return true;
  return false;
}

// The known flag that `flag` is meant to be, written with more dashes or in
// capitals (--check, -S), or empty.
std::string meant_flag(std::string_view flag) {
  const size_t dashes = flag.find_first_not_of('-');
  if (dashes == std::string_view::npos) return "";
  std::string name = "-";
  for (char c : flag.substr(dashes))
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return is_known(name) ? name : "";
}

std::string unknown_flag(std::string_view flag) {
  std::string what = "the run ignores this flag";
  if (const std::string meant = meant_flag(flag); !meant.empty())
    return what + " (did you mean " + meant + "?)";
  if (flag == "-migr") return what + " (the help lists it, but a run has no such option)";
  if (flag == "-h" || flag == "--help" || flag == "-help")
    return what + " (help is given for it alone, with no other word)";
  return what + "; the flags it reads are " + FLAG_LIST;
}

// atoi's reading is the run's; a value that reads whole (an optional sign and
// digits, within the int range) means what it says.
bool reads_whole(const char *text, int &number) {
  const bool sign = *text == '-' || *text == '+';
  if (!read_whole_number(text + (sign ? 1 : 0), number)) return false;
  if (*text == '-') number = -number;
  return true;
}

std::string reads_as(const char *text) {
  return "not a whole number; the run reads it as " + std::to_string(std::atoi(text));
}

// The generator takes its seed from the text as strtoul does with base 0
// (a leading 0 is octal, 0x hexadecimal, a minus wraps round), the echo from
// atoi: the seed is what it says only in plain decimal digits within int.
std::string seed_problem(const char *text) {
  bool plain = *text != '\0' && (text[0] != '0' || text[1] == '\0');
  for (const char *c = text; *c != '\0'; ++c)
    plain = plain && std::isdigit(static_cast<unsigned char>(*c));
  if (plain) {
    errno = 0;
    const unsigned long seed = std::strtoul(text, nullptr, 10);
    if (errno == 0 && seed <= static_cast<unsigned long>(INT_MAX)) return "";
  }
  return "not a seed in plain decimal digits; the generator is seeded with " +
         std::to_string(std::strtoul(text, nullptr, 0)) +
         " and the echo shows seed=" + std::to_string(std::atoi(text));
}

const char *const FITS = "neither 1 (the incidence fit) nor 0 (the age-distribution fit)";
const char *const NEITHER_FIT =
    "the run reads the var_inc_* files but predicts the age distribution, so its likelihoods fit "
    "nothing";

std::string fit_inc_problem(const char *text, int fit_inc) {
  int number = 0;
  if (!reads_whole(text, number))
    return reads_as(text) + (fit_inc == 0   ? ", the age-distribution fit"
                             : fit_inc == 1 ? ", the incidence fit"
                                            : "");
  if (number == 0 || number == 1) return "";
  return std::string(FITS) + "; " + NEITHER_FIT;
}

// The problem of the value of a known flag at its first occurrence, or empty.
std::string value_problem(std::string_view flag, const char *text, int fit_inc) {
  int number = 0;
  if (flag == "-s") return seed_problem(text);
  if (flag == "-fitinc") return fit_inc_problem(text, fit_inc);
  if (flag == "-exp" || flag == "-negbin") {
    if (!reads_whole(text, number)) return reads_as(text);
    if (flag == "-negbin" && fit_inc == 0)
      return "the age-distribution fit (-fitinc 0) does not use it";
    return "";
  }
  if (flag == "-resume" && std::strcmp(text, "0") != 0 && std::strcmp(text, "1") != 0)
    return "a run refuses it: -resume takes 1 (continue the chain from its checkpoint) or 0";
  return "";
}

}  // namespace

std::vector<InputProblem> command_line_problems(char **flag, char **value, int nflags,
                                                int fit_inc) {
  std::vector<InputProblem> problems;
  for (int i = nflags - 1; i >= 0; --i) {
    const std::string pair = std::string(flag[i]) + " " + value[i];
    if (!is_known(flag[i])) {
      problems.push_back({pair, 0, unknown_flag(flag[i])});
      continue;
    }
    int first = nflags - 1;
    while (std::strcmp(flag[first], flag[i]) != 0) --first;
    if (first != i) {
      problems.push_back({pair, 0,
                          std::string("the run ignores it: the first ") + flag[i] +
                              " on the command line (" + value[first] + ") counts"});
      continue;
    }
    if (const std::string what = value_problem(flag[i], value[i], fit_inc); !what.empty())
      problems.push_back({pair, 0, what});
  }
  return problems;
}

std::string fit_inc_warning(int fit_inc) {
  if (fit_inc == 0 || fit_inc == 1) return "";
  return "msirfit: warning: -fitinc " + std::to_string(fit_inc) + " is " + FITS + "; " +
         NEITHER_FIT + "\n";
}
