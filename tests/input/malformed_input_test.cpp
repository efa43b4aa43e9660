// Every input file of the program broken one way at a time, run through the
// whole program from a copy of the example start directory with NSIM 0 (no
// model run). Each case is either refused (status 1, a message naming the file
// and the line where there is one, no output_files) or gets past the readers
// (status 0, output_files holding sigmas and an empty mcmcprogress). Some
// accepted cases are recorded as the program behaves today, not as it should:
// numbers missing, negative or NaN in the demographic and contact files, and a
// removal rate or chain length that is negative or NaN, all pass unremarked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "run_program.hpp"
#include "text_edit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace text_edit;

using Edit = std::function<std::string(const std::string &)>;

// Tells the test what to do to the input file before the run. EDIT is the one kind that calls
// `edit`; the other three act on the path itself and leave that function empty.
enum class Kind {
  EDIT,        // the file's text changed by `edit`
  DIRECTORY,   // a directory in place of the file
  UNREADABLE,  // mode 000
  MISSING,     // no such file
};

// One row of the table and the parameter of one test run. It is an aggregate filled by position in
// the helpers below, so a new field belongs at the end with a default, or each brace list there
// has to change with it.
struct BrokenInput {
  const char *name;
  const char *file;  // under input_files
  Kind kind;
  // Empty for the kinds other than EDIT. Calling an empty std::function throws
  // std::bad_function_call, so the test calls it under Kind::EDIT alone.
  Edit edit;
  // Passed after the fixed "-s 0", so a case adds options and doesn't replace the seed.
  std::vector<std::string> args;
  int status;
  // Compared as a suffix, because the program may print other text, such as the data sums, before
  // the message that ends the run.
  std::string ending;                  // the end of standard error
  // Looked for one by one, with no order between them. A text that contains newlines also pins
  // neighbouring lines: "GAMMA: 0.000000\nNSIM: 0\n" matches only if the two settings are printed
  // one right after the other.
  std::vector<std::string> also = {};  // further text somewhere on standard error
  bool same_sums = false;              // the data sums of the untouched directory
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BrokenInput. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const BrokenInput &c, std::ostream *os) { *os << c.name; }

// ---- Edits --------------------------------------------------------------------

std::string empty(const std::string &) { return ""; }
Edit empty_line_at(int k) {
  return [k](const std::string &t) { return with_inserted_line(t, k, ""); };
}
// Takes away just one field, the smallest shortfall there can be: a mortality line needs 166
// fields, so this leaves it at 165.
Edit fewer_fields_at(int k) {
  return [k](const std::string &t) { return without_last_field(t, k); };
}
// The values stay but can no longer be told apart as fields, so in the data files the outcome is
// the same "fewer than" message that a short line gives. In the parameter file it has a message of
// its own.
Edit spaces_at(int k) {
  return [k](const std::string &t) { return without_separators(t, k); };
}
Edit field(int k, int m, std::string value) {
  return [=](const std::string &t) { return with_field(t, k, m, value); };
}
// Replaces the whole of line k, which suits files with one value per line and the parameter line
// cut down to "NSIM" and its separator.
Edit line(int k, std::string text) {
  return [=](const std::string &t) { return with_line(t, k, text); };
}
// Keeps the line and adds to its end. The index k - 1 turns the 1-based line number into a vector
// index, and at() throws if the file has no such line. On the mortality file this adds a field
// beyond the 166 needed, which must not alter the data read.
Edit extended_line(int k, std::string suffix) {
  return [=](const std::string &t) { return with_line(t, k, split(t).lines.at(k - 1) + suffix); };
}
Edit appended(std::string text) {
  return [=](const std::string &t) { return t + text + "\n"; };
}
// Cuts the file after line n: first(89) leaves a 90-line file one line short.
Edit first(int n) {
  return [n](const std::string &t) { return first_lines(t, n); };
}
// Applies the pairs in order, each to the result of the one before. Cases about start values and
// widths set NSIM to 1 here as well, since the start directory has NSIM 0 and those checks are
// skipped for a chain without iterations.
Edit settings(std::vector<std::pair<std::string, std::string>> values) {
  return [=](const std::string &t) {
    std::string text = t;
    for (const auto &[key, value] : values) text = with_setting(text, key, value);
    return text;
  };
}

// ---- Expected outcomes ------------------------------------------------------------

const char *const PARAMS = "parameters";
const char *const MORT = "mortTOTAL_FR_1850_2015";
const char *const BIRTH = "birth_rate_FR_1850_2015";
const char *const SCHOOL = "matrix_FR_school";
const char *const OTHERS = "matrix_FR_others";
const char *const INC = "var_inc_2003";
const char *const DISTR = "distr_cases_by_age_2003";

// The paths as the program names them.
const std::string P = std::string("input_files/") + PARAMS;
const std::string M = std::string("input_files/") + MORT;
const std::string B = std::string("input_files/") + BIRTH;
const std::string S = std::string("input_files/") + SCHOOL;
const std::string O = std::string("input_files/") + OTHERS;
const std::string V = std::string("input_files/") + INC;
const std::string D = std::string("input_files/") + DISTR;

// A refusal, `ending` closing standard error.
BrokenInput refused(const char *name, const char *file, Edit edit, std::string ending) {
  // Arguments stay empty and the status is 1. The third argument picks between the two overloads:
  // a function or lambda comes here, a Kind goes to the one below.
  return {name, file, Kind::EDIT, std::move(edit), {}, 1, std::move(ending)};
}
BrokenInput refused(const char *name, const char *file, Kind kind, std::string ending) {
  return {name, file, kind, {}, {}, 1, std::move(ending)};
}
// A file that gets past the readers, with `also` printed on the way.
BrokenInput accepted(const char *name, const char *file, Edit edit,
                     std::vector<std::string> also = {}) {
  // The newline in front makes "output_files" a whole last line, so a longer line that merely ends
  // in that word doesn't pass.
  return {name, file, Kind::EDIT, std::move(edit), {}, 0, "\noutput_files\n", std::move(also)};
}
// An accepted file whose data read as the untouched one's.
BrokenInput read_alike(const char *name, const char *file, Edit edit,
                       std::vector<std::string> also = {}) {
  // Stricter than accepted(): the sums printed for the data must equal those of an unbroken
  // directory, which shows that the change to the file didn't reach the values.
  BrokenInput c = accepted(name, file, std::move(edit), std::move(also));
  c.same_sums = true;
  return c;
}
// The same case run as an age distribution fit (-fitinc 0).
BrokenInput age_fit(BrokenInput c) {
  // Wraps a finished case, refused or accepted, and overwrites its args. Under this option the age
  // distribution file is read and the incidence file is not, which is why a broken incidence file
  // is accepted in this mode.
  c.args = {"-fitinc", "0"};
  return c;
}

// A refusal ends in two lines: the reader's own message, then the name of the step that failed.
// These three helpers add the second line, and the space after "read_" in the next two is part of
// the expected text.
std::string by_param(const std::string &message) { return message + "\nerror in read_param\n"; }
std::string by_demo(const std::string &message) { return message + "\nerror in read_ demo_data\n"; }
std::string by_epi(const std::string &message) { return message + "\nerror in read_ epi_data\n"; }
// The value is passed as text because it must match what the program prints, for example "-0.1" or
// "nan". These messages have no "error in" line after them and name no file or line.
std::string by_chain(const std::string &name, const std::string &value, const std::string &bounds) {
  return "mcmc: " + name + " = " + value + " is outside " + bounds +
         "; the chain could not start from it\n";
}
std::string at_line(int line, const std::string &file) {
  return "line " + std::to_string(line) + " of file " + file;
}
std::string too_long(int line) {
  return by_param("read_param: " + at_line(line, P) +
                  " holds a token longer than 99 characters; give a path (PROPOSAL_FILE) "
                  "relative to the start directory to shorten it");
}
// The prior line `prior` after EXACT_METROPOLIS 1, refused at its line.
BrokenInput exact_prior_refused(const char *name, const std::string &prior,
                                const std::string &what) {
  return refused(name, PARAMS, appended("EXACT_METROPOLIS\t1\n" + prior),
                 by_param("read_param: " + at_line(12, P) + ": " + what));
}
// `lines` is the count found, so an empty file gives 0 and a file cut by one line gives 89.
std::string demo_lines(const std::string &file, int lines) {
  return by_demo("read_demo_data: file " + file + " has " + std::to_string(lines) +
                 " lines, 90 expected");
}
// `fields` is the number needed, not the number found: 166 for mortality and 90 for the contact
// matrices.
std::string demo_fields(const std::string &file, int line, int fields) {
  return by_demo("read_demo_data: " + at_line(line, file) + " has fewer than " +
                 std::to_string(fields) + " fields");
}
std::string not_integer(int line, const std::string &file, int field) {
  return by_epi("read_epi_data: " + at_line(line, file) + ": field " + std::to_string(field) +
                " is not an integer");
}
std::string band(int line, const std::string &file, int first, int last) {
  return by_epi("read_epi_data: " + at_line(line, file) + ": band from age " +
                std::to_string(first) + " to age " + std::to_string(last) +
                " is not within 0 to 89 with the first age not above the last");
}
// Used for the incidence and the age distribution files alike. The message gives no line number,
// so an empty line in the middle and one at the end are expected to read the same.
std::string empty_line_in(const std::string &file) {
  return by_epi("read_sero_data_italy: file " + file + " contains an empty line");
}
// A warning, not a refusal: it has no "error in" line after it and is looked for in the `also`
// list of accepted cases.
std::string no_newline_at(int line, const std::string &file) {
  return "read_sero_data_italy: " + at_line(line, file) + " does not end in newline\n";
}
// Also expected for a file that exists but can't be opened, so the unreadable and missing cases of
// the data files share it. The parameter file has a different message for both.
std::string not_found(const std::string &file) { return "ERROR: file " + file + " not found"; }

// Built at program start from the path strings above. Objects in one source file are initialised
// in the order they are defined, so those strings must stay above this table or it would be put
// together from strings not yet constructed. The first member of each row becomes part of a test
// name.
const std::vector<BrokenInput> CASES = {
    // The parameter file. Settings are read as atof and atoi read them; only
    // the chain's start values and widths are checked, and only when the
    // chain has iterations.
    accepted("params_empty", PARAMS, empty,
             {"GAMMA: 0.000000\nNSIM: 0\nBETASTART: 0.000000\n", "SD_UNDERREP: 0.000000\n"}),
    refused("params_empty_line", PARAMS, empty_line_at(3),
            by_param("read_param: file " + P + " contains an empty line")),
    accepted("params_crlf", PARAMS, crlf, {"GAMMA: 1.000000\n", "SD_UNDERREP: 0.020000\n"}),
    accepted("params_no_final_newline", PARAMS, without_final_newline,
             {"read_param: line of file " + P + " does not end in newline\n",
              "SD_UNDERREP: 0.020000\n"}),
    refused("params_missing_value", PARAMS, line(2, "NSIM\t"),
            by_param("read_param: " + at_line(2, P) + " lacks a value")),
    refused("params_no_separator", PARAMS, spaces_at(4),
            by_param("read_param: " + at_line(4, P) + " has no separator between key and value")),
    accepted("params_non_numeric", PARAMS, settings({{"GAMMA", "abc"}}), {"GAMMA: 0.000000\n"}),
    refused("params_200_char_token", PARAMS, settings({{"BETASTART", std::string(200, '1')}}),
            too_long(3)),
    refused("params_100000_char_line", PARAMS, appended("REMARK\t" + std::string(100000, 'x')),
            too_long(11)),
    refused("params_negative_width", PARAMS, settings({{"NSIM", "1"}, {"SD_BETA", "-0.1"}}),
            by_chain("SD_BETA", "-0.1", "[0, inf)")),
    refused("params_negative_start", PARAMS, settings({{"NSIM", "1"}, {"UNDERREPSTART", "-0.3"}}),
            by_chain("UNDERREPSTART", "-0.3", "[0, 1]")),
    accepted("params_negative_gamma", PARAMS, settings({{"GAMMA", "-1"}}), {"GAMMA: -1.000000\n"}),
    accepted("params_negative_nsim", PARAMS, settings({{"NSIM", "-3"}}), {"NSIM: -3\n"}),
    refused("params_nan_start", PARAMS, settings({{"NSIM", "1"}, {"BETASTART", "nan"}}),
            by_chain("BETASTART", "nan", "[0, inf)")),
    refused("params_nan_width", PARAMS, settings({{"NSIM", "1"}, {"SD_OVERDISP", "nan"}}),
            by_chain("SD_OVERDISP", "nan", "[0, inf)")),
    accepted("params_nan_gamma", PARAMS, settings({{"GAMMA", "nan"}}), {"GAMMA: nan\n"}),
    accepted("params_nan_nsim", PARAMS, settings({{"NSIM", "nan"}}), {"NSIM: 0\n"}),
    // The priors, refused at their line before anything is written; with
    // the exact rule a prior goes to sigmas and the start warns of the flat
    // priors left on open ranges.
    refused("prior_default_rule", PARAMS, appended("PRIOR_UNDERREP\tbeta\t2\t5"),
            by_param("read_param: " + at_line(11, P) +
                     ": PRIOR_UNDERREP needs EXACT_METROPOLIS 1: a prior enters the exact rule "
                     "only (the default rule accepts on the likelihood alone)")),
    exact_prior_refused("prior_unknown_family", "PRIOR_OVERDISP\tgama\t2\t0.1",
                        "PRIOR_OVERDISP has no family 'gama' (nearest: gamma; the families are "
                        "normal, lognormal, gamma, beta, uniform)"),
    exact_prior_refused("prior_parameter_count", "PRIOR_UNDERREP\tuniform\t0.1",
                        "PRIOR_UNDERREP uniform takes 2 parameters (MIN MAX), not 1"),
    exact_prior_refused("prior_scale_not_positive", "PRIOR_BETA\tlognormal\t0\t-1",
                        "PRIOR_BETA lognormal SDLOG must be above 0, not -1"),
    exact_prior_refused("prior_no_mass_in_the_bounds", "PRIOR_UNDERREP\tuniform\t2\t3",
                        "PRIOR_UNDERREP uniform 2 3 puts no mass inside UNDERREP's bounds [0, 1]"),
    refused("prior_start_of_density_0", PARAMS,
            appended("PRIOR_OVERDISP\tuniform\t10\t20\nEXACT_METROPOLIS\t1"),
            by_param("read_param: " + at_line(11, P) +
                     ": PRIOR_OVERDISP uniform 10 20: the prior's density at OVERDISPSTART = 5 "
                     "is 0, so the chain cannot start there; start where the density is "
                     "positive and finite")),
    accepted("prior_exact_rule", PARAMS,
             appended("EXACT_METROPOLIS\t1\nPRIOR_UNDERREP\tbeta\t2\t5\r"),
             {"\nmsirfit: warning: OVERDISP moves with a flat prior on [0, inf): ",
              "\nmsirfit: warning: BETA moves with a flat prior on [0, inf), which has no "
              "finite upper end: the posterior may be improper; set PRIOR_BETA (e.g. "
              "PRIOR_BETA<tab>lognormal<tab>MEANLOG<tab>SDLOG)\nmsirfit: warning: ALPHA moves"}),
    refused("params_directory", PARAMS, Kind::DIRECTORY,
            by_param("read_param: error reading file " + P)),
    refused("params_unreadable", PARAMS, Kind::UNREADABLE,
            by_param("read_param: error opening file " + P + " for reading")),
    refused("params_missing", PARAMS, Kind::MISSING,
            by_param("read_param: error opening file " + P + " for reading")),

    // Mortality: every line and field must be there; what the fields hold is
    // not checked.
    refused("mort_empty", MORT, empty, demo_lines(M, 0)),
    refused("mort_empty_line", MORT, empty_line_at(5), demo_fields(M, 5, 166)),
    read_alike("mort_crlf", MORT, crlf),
    read_alike("mort_no_final_newline", MORT, without_final_newline),
    refused("mort_too_few_fields", MORT, fewer_fields_at(7), demo_fields(M, 7, 166)),
    refused("mort_no_separator", MORT, spaces_at(90), demo_fields(M, 90, 166)),
    refused("mort_missing_line", MORT, first(89), demo_lines(M, 89)),
    accepted("mort_non_numeric", MORT, field(3, 11, "abc")),
    accepted("mort_200_char_token", MORT, field(1, 1, std::string(200, '9'))),
    read_alike("mort_100000_char_line", MORT, extended_line(2, "\t" + std::string(100000, 'x'))),
    accepted("mort_negative", MORT, field(1, 1, "-0.2")),
    accepted("mort_nan", MORT, field(1, 1, "nan"), {"sum_MORT=nan\n"}),
    refused("mort_directory", MORT, Kind::DIRECTORY,
            by_demo("read_demo_data: error reading file " + M)),
    refused("mort_unreadable", MORT, Kind::UNREADABLE, by_demo(not_found(M))),

    // Birth rates: a short file is read too, its missing years left at zero.
    accepted("birth_empty", BIRTH, empty, {"sum_BIRTH_RATE=0.000000\n"}),
    accepted("birth_empty_line", BIRTH, empty_line_at(10)),
    read_alike("birth_crlf", BIRTH, crlf),
    read_alike("birth_no_final_newline", BIRTH, without_final_newline),
    accepted("birth_short", BIRTH, first(100)),
    accepted("birth_non_numeric", BIRTH, line(5, "abc")),
    read_alike("birth_100000_char_line", BIRTH, line(1, "0.0285" + std::string(100000, '0'))),
    accepted("birth_negative", BIRTH, line(5, "-0.01")),
    accepted("birth_nan", BIRTH, line(5, "nan"), {"sum_BIRTH_RATE=nan\n"}),
    refused("birth_directory", BIRTH, Kind::DIRECTORY,
            by_demo("read_demo_data: error reading file " + B)),
    refused("birth_unreadable", BIRTH, Kind::UNREADABLE, by_demo(not_found(B))),

    // Contact matrices, read as mortality is.
    refused("school_empty", SCHOOL, empty, demo_lines(S, 0)),
    refused("school_too_few_fields", SCHOOL, fewer_fields_at(45), demo_fields(S, 45, 90)),
    read_alike("school_crlf", SCHOOL, crlf),
    accepted("school_negative", SCHOOL, field(1, 1, "-1")),
    accepted("school_nan", SCHOOL, field(2, 3, "nan"), {"sum_contact_matrix_school=nan\n"}),
    refused("school_directory", SCHOOL, Kind::DIRECTORY,
            by_demo("read_demo_data: error reading file " + S)),
    refused("school_missing", SCHOOL, Kind::MISSING, by_demo(not_found(S))),
    refused("others_empty_line", OTHERS, empty_line_at(1), demo_fields(O, 1, 90)),
    read_alike("others_no_final_newline", OTHERS, without_final_newline),
    refused("others_no_separator", OTHERS, spaces_at(3), demo_fields(O, 3, 90)),
    refused("others_missing_line", OTHERS, first(89), demo_lines(O, 89)),
    accepted("others_negative", OTHERS, field(90, 90, "-3")),
    accepted("others_nan", OTHERS, field(90, 1, "nan"), {"sum_contact_matrix_others=nan\n"}),
    refused("others_unreadable", OTHERS, Kind::UNREADABLE, by_demo(not_found(O))),

    // The incidence case file of one year.
    accepted("inc_empty", INC, empty),
    refused("inc_trailing_empty_line", INC, appended(""), empty_line_in(V)),
    refused("inc_empty_line", INC, empty_line_at(5), empty_line_in(V)),
    accepted("inc_crlf", INC, crlf),
    accepted("inc_no_final_newline", INC, without_final_newline, {no_newline_at(11, V)}),
    refused("inc_too_few_fields", INC, fewer_fields_at(3),
            by_epi("read_epi_data: " + at_line(3, V) + " has fewer than 4 fields")),
    refused("inc_no_separator", INC, spaces_at(6),
            by_epi("read_epi_data: " + at_line(6, V) + " has fewer than 4 fields")),
    refused("inc_non_numeric", INC, field(2, 3, "abc"), not_integer(2, V, 3)),
    refused("inc_200_char_token", INC, field(4, 4, std::string(200, '9')), not_integer(4, V, 4)),
    refused("inc_100000_char_line", INC, field(12, 3, std::string(100000, '9')),
            not_integer(12, V, 3)),
    refused("inc_band_below_0", INC, field(1, 1, "-1"), band(1, V, -1, 0)),
    refused("inc_band_above_89", INC, field(12, 2, "90"), band(12, V, 70, 90)),
    refused(
        "inc_band_reversed", INC,
        [](const std::string &t) { return with_field(with_field(t, 2, 1, "4"), 2, 2, "1"); },
        band(2, V, 4, 1)),
    refused("inc_13_rows", INC, appended("0\t0\t1\t1"),
            by_epi("read_epi_data: file " + V + " has more than 12 rows")),
    accepted("inc_negative", INC, field(3, 3, "-5")),
    refused("inc_nan", INC, field(3, 3, "nan"), not_integer(3, V, 3)),
    refused("inc_directory", INC, Kind::DIRECTORY,
            by_epi("read_epi_data: error reading file " + V)),
    refused("inc_unreadable", INC, Kind::UNREADABLE, by_epi(not_found(V))),
    refused("inc_missing", INC, Kind::MISSING, by_epi(not_found(V))),
    age_fit(accepted("inc_unread_by_age_fit", INC, empty_line_at(1))),

    // The age distribution case file of one year, read instead under -fitinc 0.
    age_fit(refused("distr_empty_line", DISTR, empty_line_at(2), empty_line_in(D))),
    age_fit(accepted("distr_crlf", DISTR, crlf)),
    age_fit(
        accepted("distr_no_final_newline", DISTR, without_final_newline, {no_newline_at(11, D)})),
    age_fit(refused("distr_band_reversed", DISTR, field(5, 1, "30"), band(5, D, 30, 19))),
    age_fit(refused("distr_13_rows", DISTR, appended("0\t0\t1\t1"),
                    by_epi("read_epi_data: file " + D + " has more than 12 rows"))),
    age_fit(refused("distr_missing", DISTR, Kind::MISSING, by_epi(not_found(D)))),
    accepted("distr_unread_by_incidence_fit", DISTR, empty_line_at(1)),
};

// A copy of the example start directory whose chain has no iteration.
void make_start_directory(const TempDir &dir) {
  // Works on a copy, so breaking a file can't damage the examples in the source tree or affect
  // another case.
  copy_tree(std::string(MSIRFIT_SOURCE_DIR) + "/examples/france/input_files", dir / "input_files");
  const std::string parameters = dir / "input_files/parameters";
  // Done before the case's own edit, so a parameter edit starts from NSIM 0 and can set it back to
  // 1.
  write_file(parameters, with_setting(read_file(parameters), "NSIM", "0"));
}

// The lines of standard error that print the sums of the data files.
std::string sum_lines(const std::string &err) {
  // rfind with position 0 can match only at the start of the line, so this is a prefix test;
  // "sum_" further along a line doesn't count. The lines keep the order in which they were
  // printed.
  std::string sums;
  for (const std::string &l : split(err).lines)
    if (l.rfind("sum_", 0) == 0) sums += l + "\n";
  return sums;
}

// The baseline for cases with same_sums. It is run without extra arguments, as those cases are, so
// the two outputs can be compared directly.
const std::string &untouched_sums() {
  // A function-local static is initialised on the first call, so the extra run of the program
  // happens at most once per test process, and not at all if no case run needs it.
  static const std::string sums = [] {
    TempDir dir;
    make_start_directory(dir);
    return sum_lines(run_program(MSIRFIT_BINARY, {"-s", "0"}, dir.path()).err);
  }();
  return sums;
}

class MalformedInput : public testing::TestWithParam<BrokenInput> {};

// Builds a fresh start directory, breaks one file in it, runs the program there and compares the
// exit status, both output streams and the files left behind. The checks after the run are mostly
// EXPECT, so one failing case reports all of its differences at once.
TEST_P(MalformedInput, RefusedWithAMessageOrGetsPastTheReaders) {
  const BrokenInput &c = GetParam();
  TempDir dir;
  make_start_directory(dir);
  const std::string path = dir / (std::string("input_files/") + c.file);
  switch (c.kind) {
    case Kind::EDIT:
      // The file is read and edited in full before write_file is entered, so writing back to the
      // same path loses nothing.
      write_file(path, c.edit(read_file(path)));
      break;
    case Kind::DIRECTORY:
      // The file has to go first, because create_directory fails when the path is already taken by
      // something that isn't a directory.
      fs::remove(path);
      fs::create_directory(path);
      break;
    case Kind::UNREADABLE:
      ASSERT_EQ(chmod(path.c_str(), 0), 0);
      // Mode 000 doesn't stop a privileged user such as root from reading. The case is tried out
      // here and skipped if the file still opens, since the program would then read it and the
      // expected refusal wouldn't come.
      if (FILE *fp = std::fopen(path.c_str(), "r")) {
        std::fclose(fp);
        GTEST_SKIP() << "a file of mode 000 can still be read here (running as root?)";
      }
      break;
    case Kind::MISSING:
      fs::remove(path);
      break;
  }

  // The fixed seed keeps the "seed=0" line of standard output the same from run to run.
  std::vector<std::string> args = {"-s", "0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const ProgramResult r = run_program(MSIRFIT_BINARY, args, dir.path());
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, c.status) << r.err;
  // The same text is expected whether the input is refused or accepted, so a reader's complaint
  // must go to standard error and leave standard output unchanged.
  EXPECT_EQ(r.out, "\n\n\n\n\n\nseed=0\texp=0\n");
  // On failure the last 600 characters are shown. The size is tested first because it is unsigned:
  // for 250 characters, 250 - 600 would wrap to a huge offset and substr would throw. With 1000
  // characters the text starts at offset 400.
  EXPECT_TRUE(r.err.ends_with(c.ending))
      << "standard error ends:\n"
      << r.err.substr(r.err.size() > 600 ? r.err.size() - 600 : 0);
  for (const std::string &text : c.also)
    EXPECT_NE(r.err.find(text), std::string::npos) << text << "\nin:\n" << r.err;
  if (c.same_sums) {
    // Makes sure there is something to compare: mortality, birth rate and the two contact matrices
    // give one line each. If the program printed no sums, both sides would be empty and the
    // comparison below would pass without testing anything.
    ASSERT_EQ(split(untouched_sums()).lines.size(), 4u) << untouched_sums();
    EXPECT_EQ(sum_lines(r.err), untouched_sums());
  }

  if (c.status == 0) {
    EXPECT_TRUE(fs::is_regular_file(dir / "output_files/sigmas"));
    EXPECT_TRUE(fs::is_regular_file(dir / "output_files/mcmcprogress"));
    // With NSIM at 0 or below no iteration is run, so the progress file is created but gets no
    // line.
    EXPECT_EQ(read_file(dir / "output_files/mcmcprogress"), "");
  } else {
    // The copied directory holds input_files and nothing else, so an output_files here could only
    // come from the run. A refusal therefore has to happen before the program creates its output
    // directory.
    EXPECT_FALSE(fs::exists(dir / "output_files"));
  }
}

// Makes one test of each row, so a failure names its case and a single case can be chosen with a
// filter.
INSTANTIATE_TEST_SUITE_P(Files, MalformedInput, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<BrokenInput> &info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and wants them unique, so a new row needs a name that keeps to
                           // this.
                           return std::string(info.param.name);
                         });

}  // namespace
