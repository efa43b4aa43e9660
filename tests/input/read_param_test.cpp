// read_param: which settings a parameter file assigns (numbers read as atof
// and atoi read them, unknown keys passed over), the files it refuses with
// their messages and line numbers, and the independence of the reading from a
// comma-decimal locale in the environment.
#include "input/read_param.hpp"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "common/calendar.hpp"
#include "common/global.hpp"
#include "run_program.hpp"

namespace {

// A value no file of these tests sets: the settings start from it, to show
// that the reader puts back the default of every key a file leaves out.
constexpr double UNSET = -777.0;

// Keys are compared against a whole FitSettings in the accepted cases, and each name here needs
// its own branch in setting(). A key that appears in a case's map but not in this list is never
// looked up, so its expectation would go unchecked.
const char *const KEYS[] = {"GAMMA",         "NSIM",    "BETASTART", "ALPHASTART",  "OVERDISPSTART",
                            "UNDERREPSTART", "SD_BETA", "SD_ALPHA",  "SD_OVERDISP", "SD_UNDERREP"};

// Looks a setting up by its parameter-file key, so that one loop can compare fields held in
// different places: gamma and nsim are plain members, the others slots of the start and widths
// arrays. The integer nsim is widened to double, so a count of 7 compares equal to an expected 7.
double setting(const FitSettings &s, const std::string &key) {
  if (key == "GAMMA") return s.gamma;
  if (key == "NSIM") return s.nsim;
  if (key == "BETASTART") return s.start[P_BETA];
  if (key == "ALPHASTART") return s.start[P_ALPHA];
  if (key == "OVERDISPSTART") return s.start[P_OVERDISP];
  if (key == "UNDERREPSTART") return s.start[P_UNDERREP];
  if (key == "SD_BETA") return s.widths[P_BETA];
  if (key == "SD_ALPHA") return s.widths[P_ALPHA];
  if (key == "SD_OVERDISP") return s.widths[P_OVERDISP];
  if (key == "SD_UNDERREP") return s.widths[P_UNDERREP];
  // ADD_FAILURE marks the test failed without leaving the function, so a value still has to be
  // returned below. The name match is case-sensitive and must be exact.
  ADD_FAILURE() << "no setting " << key;
  return 0.0;
}

// Overwrites the same ten values that setting() can return and leaves every other member of the
// settings as it was. A new key in KEYS needs its field marked here too, or its default would
// already be in place before the read.
void unset_all(FitSettings &s) {
  s.gamma = UNSET;
  s.start.fill(UNSET);
  s.widths.fill(UNSET);
  s.nsim = static_cast<int>(UNSET);
}

// Outcome of one call of read_param: status is 0 for an accepted file and 1 for a refused one, and
// err holds all that the call wrote to stderr. The tests compare err as a whole, so an extra
// warning fails them as surely as a missing one.
struct Read {
  int status;
  std::string err;
};

// Reads `file` into `settings`, a proposal file it names from the start
// directory `directory`.
Read read(const std::string &file, FitSettings &settings, const std::string &directory = "") {
  // Google Test allows one stderr capture at a time and ends it in GetCapturedStderr, so the two
  // calls must stay paired around the read. The status is kept in a local so that the reading is
  // over before the text is collected.
  testing::internal::CaptureStderr();
  const int status = read_param(file.c_str(), '\t', directory, settings);
  return {status, testing::internal::GetCapturedStderr()};
}

// For tests that look only at status and messages: the settings start from their defaults and are
// dropped on return, and the start directory is the empty default of the other overload.
Read read(const std::string &file) {
  FitSettings settings;
  return read(file, settings);
}

// One file that must be read with status 0, together with the settings it is expected to give. The
// map names only the keys the file changes, so a key missing from it is itself an expectation,
// namely that the default holds.
struct AcceptedCase {
  const char *name;
  std::string content;
  std::map<std::string, double> settings;  // the others keep their defaults
  // The file is still accepted in this case, but exactly one warning line is expected on stderr.
  // Where this is false, stderr must stay empty.
  bool warns_no_newline = false;
};

// Both tokens sit exactly at the length limit: 99 times K, and 3 + 96 = 99 characters for the
// number, whose trailing zeros leave its value at 0.5. The refused cases reach 100 characters by
// adding one more zero to V99.
const std::string K99(99, 'K'), V99 = "0.5" + std::string(96, '0');

// The entries use K99 and V99 while being built, so those must stay defined above: within one
// source file, such globals are initialised in order of definition. In the atof case, "0x10" reads
// as hexadecimal 16, ".5e1x" as 5 with the x left over, and "abc" as 0.
const AcceptedCase ACCEPTED[] = {
    {"every key",
     "GAMMA\t1\nNSIM\t20\nBETASTART\t1.1947\nALPHASTART\t0.005\nOVERDISPSTART\t5\n"
     "UNDERREPSTART\t0.3\nSD_BETA\t0.00919\nSD_ALPHA\t0.001\nSD_OVERDISP\t0.5\n"
     "SD_UNDERREP\t0.02\n",
     {{"GAMMA", 1},
      {"NSIM", 20},
      {"BETASTART", 1.1947},
      {"ALPHASTART", 0.005},
      {"OVERDISPSTART", 5},
      {"UNDERREPSTART", 0.3},
      {"SD_BETA", 0.00919},
      {"SD_ALPHA", 0.001},
      {"SD_OVERDISP", 0.5},
      {"SD_UNDERREP", 0.02}}},
    {"CRLF line ends", "GAMMA\t0.25\r\nNSIM\t7\r\n", {{"GAMMA", 0.25}, {"NSIM", 7}}},
    {"last line without newline", "GAMMA\t0.25\nNSIM\t7", {{"GAMMA", 0.25}, {"NSIM", 7}}, true},
    {"empty file", "", {}},
    {"unknown and near-miss keys ignored",
     "FOO\t1\ngamma\t2\nGAMMA2\t3\nGAMM\t4\nSD_BETA\t0.5\nBAR\tnot a number\n",
     {{"SD_BETA", 0.5}}},
    {"numbers as atof and atoi read them",
     "GAMMA\t1.5e-2\nNSIM\t12abc\nBETASTART\tabc\nALPHASTART\t-0.5\nOVERDISPSTART\t0x10\n"
     "UNDERREPSTART\t.5e1x\n",
     {{"GAMMA", 0.015},
      {"NSIM", 12},
      {"BETASTART", 0},
      {"ALPHASTART", -0.5},
      {"OVERDISPSTART", 16},
      {"UNDERREPSTART", 5}}},
    {"integer count truncates", "NSIM\t1.9\nSD_ALPHA\t-3\n", {{"NSIM", 1}, {"SD_ALPHA", -3}}},
    {"non-finite numbers",
     "GAMMA\tnan\nSD_BETA\tinf\nNSIM\tnan\n",
     {{"GAMMA", NAN}, {"SD_BETA", INFINITY}, {"NSIM", 0}}},
    {"a repeated key: the last line wins", "GAMMA\t1\nGAMMA\t2\n", {{"GAMMA", 2}}},
    {"white space around tokens",
     "  GAMMA \t  0.5  and a remark\nNSIM\t\t9\n",
     {{"GAMMA", 0.5}, {"NSIM", 9}}},
    {"tokens of 99 characters", K99 + "\t1\nGAMMA\t" + V99 + "\n", {{"GAMMA", 0.5}}},
};

// Runs each accepted file through the reader, then checks status, stderr and all the keys in KEYS,
// including those the file does not mention.
TEST(ReadParam, AssignsTheSettingsOfTheKeysFound) {
  TempDir dir;
  const std::string file = dir / "parameters";
  for (const AcceptedCase &c : ACCEPTED) {
    SCOPED_TRACE(c.name);
    write_file(file, c.content);
    FitSettings settings;
    // A new FitSettings already holds the defaults, so without this step a reader that merely
    // skipped absent keys would pass. With it, a skipped key shows up as -777.
    unset_all(settings);
    const Read r = read(file, settings);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warns_no_newline
                         ? "read_param: line of file " + file + " does not end in newline\n"
                         : "");
    for (const char *key : KEYS) {
      SCOPED_TRACE(key);
      const auto expected = c.settings.find(key);
      // A key without an entry in the map is expected to equal the value in a freshly made
      // FitSettings, so the defaults are not written out a second time here.
      const double want =
          expected == c.settings.end() ? setting(FitSettings{}, key) : expected->second;
      // NaN is unequal even to itself, so EXPECT_EQ could never pass for the "nan" file and the
      // check asks for NaN instead. Infinity does compare equal and goes through the ordinary
      // branch. That comparison is exact, with no tolerance.
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(setting(settings, key)));
      else
        EXPECT_EQ(setting(settings, key), want);
    }
  }
}

// One file that must be refused, with the full text expected on stderr. The test adds the leading
// "read_param: " and the final newline, so an entry that expects two lines has to spell out the
// newline and the second prefix itself.
struct RefusedCase {
  const char *name;
  std::string content;
  std::string message;  // after "read_param: "
};

// `text` with every "<file>" replaced by `file`.
std::string with_file(std::string text, const std::string &file) {
  // The search resumes after the inserted path, not at its start, so a path that happened to
  // contain the mark would not be expanded again and the loop ends. More than one mark can occur:
  // the case of a last line without newline names the file in both of its messages.
  const std::string mark = "<file>";
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + file.size()))
    text.replace(at, mark.size(), file);
  return text;
}

// What a token over the limit is told: most often it is a path.
const std::string TOO_LONG =
    " holds a token longer than 99 characters; give a path (PROPOSAL_FILE) relative to the "
    "start directory to shorten it";

// TOO_LONG must be defined above this table, since entries copy it while being built. Limits are
// tried just past the edge: the proposal path has 1 + 93 + 6 = 100 characters, 2147483648 is one
// more than the largest 32-bit int, and 1700 to 2015 makes 2015 - 1700 + 1 = 316 years. A wholly
// empty line has a message without a line number, whereas a line holding only a carriage return is
// reported by number as lacking a separator.
const RefusedCase REFUSED[] = {
    {"no separator", "GAMMA\t1\nNSIM 5\n",
     "line 2 of file <file> has no separator between key and value"},
    {"comma for the tab", "GAMMA\t1\nNSIM,5\n",
     "line 2 of file <file> has no separator between key and value; comma-separated? the files "
     "are tab-separated"},
    {"blank CRLF line", "GAMMA\t1\r\n\r\n",
     "line 2 of file <file> has no separator between key and value"},
    {"key of 100 characters", "GAMMA\t1\nNSIM\t2\n" + std::string(100, 'K') + "\t1\n",
     "line 3 of file <file>" + TOO_LONG},
    {"value of 100 characters", "GAMMA\t" + V99 + "0\n", "line 1 of file <file>" + TOO_LONG},
    {"absolute proposal path of 100 characters",
     "PROPOSAL_FILE\t/" + std::string(93, 'p') + "/tuned\n", "line 1 of file <file>" + TOO_LONG},
    {"blank key and value", "GAMMA\t1\n \t \n", "line 2 of file <file> lacks a key"},
    {"missing value", "GAMMA\t1\nNSIM\t\n", "line 2 of file <file> lacks a value"},
    {"blank value before CRLF", "NSIM\t  \r\n", "line 1 of file <file> lacks a value"},
    {"missing value on a last line without newline", "GAMMA\t",
     "line of file <file> does not end in newline\n"
     "read_param: line 1 of file <file> lacks a value"},
    {"empty line", "GAMMA\t1\n\nNSIM\t2\n", "file <file> contains an empty line"},
    {"trailing empty line", "GAMMA\t1\n\n", "file <file> contains an empty line"},
    // The sampler's keys take only the values they name.
    {"exact rule 2", "GAMMA\t1\nEXACT_METROPOLIS\t2\n",
     "line 2 of file <file>: EXACT_METROPOLIS must be 0 or 1, not 2"},
    {"exact rule yes", "EXACT_METROPOLIS\tyes\n",
     "line 1 of file <file>: EXACT_METROPOLIS must be 0 or 1, not yes"},
    {"exact rule 1.0", "EXACT_METROPOLIS\t1.0\n",
     "line 1 of file <file>: EXACT_METROPOLIS must be 0 or 1, not 1.0"},
    {"adaptation of 1", "NSIM\t5\nGAMMA\t1\nADAPT_ITERATIONS\t1\n",
     "line 3 of file <file>: ADAPT_ITERATIONS must be 0 (no adaptation) or a whole number of at "
     "least 2, not 1"},
    {"negative adaptation", "ADAPT_ITERATIONS\t-5\n",
     "line 1 of file <file>: ADAPT_ITERATIONS must be 0 (no adaptation) or a whole number of at "
     "least 2, not -5"},
    {"fractional adaptation", "ADAPT_ITERATIONS\t2.5\n",
     "line 1 of file <file>: ADAPT_ITERATIONS must be 0 (no adaptation) or a whole number of at "
     "least 2, not 2.5"},
    {"adaptation beyond int", "ADAPT_ITERATIONS\t2147483648\n",
     "line 1 of file <file>: ADAPT_ITERATIONS must be 0 (no adaptation) or a whole number of at "
     "least 2, not 2147483648"},
    {"unknown RUN_FILES value", "GAMMA\t1\nRUN_FILES\tsome\n",
     "line 2 of file <file> sets RUN_FILES to some; it must be all, accepted or none"},
    {"RUN_FILES value in capitals", "RUN_FILES\tALL\n",
     "line 1 of file <file> sets RUN_FILES to ALL; it must be all, accepted or none"},
    // The calendar's keys take only values they can use, and together a
    // calendar that can work; a combination that cannot is refused at the
    // line of the key it names (or of the last calendar key the file sets).
    {"year with a decimal", "FIRST_YEAR\t1850.5\n",
     "line 1 of file <file>: FIRST_YEAR must be a year in digits, not 1850.5"},
    {"year in words", "GAMMA\t1\nLAST_YEAR\tnow\n",
     "line 2 of file <file>: LAST_YEAR must be a year in digits, not now"},
    {"last year before the first", "FIRST_YEAR\t1900\nLAST_YEAR\t1899\n",
     "line 2 of file <file>: LAST_YEAR 1899 is before FIRST_YEAR 1900"},
    {"calendar too long", "FIRST_YEAR\t1700\nLAST_YEAR\t2015\nFIT_FIRST_YEAR\t1991\n",
     "line 2 of file <file>: FIRST_YEAR 1700 to LAST_YEAR 2015 makes 316 years; at most 300 are "
     "possible"},
    // The span of the years is counted beyond the int range: 2^32 - 1 years
    // do not wrap round to -1.
    {"calendar beyond the int range", "FIRST_YEAR\t-2147483647\nLAST_YEAR\t2147483647\n",
     "line 2 of file <file>: FIRST_YEAR -2147483647 to LAST_YEAR 2147483647 makes 4294967295 "
     "years; at most 300 are possible"},
    {"fit year in the first year", "FIT_FIRST_YEAR\t1850\n",
     "line 1 of file <file>: FIT_FIRST_YEAR 1850 is not within the years after FIRST_YEAR 1850 up "
     "to LAST_YEAR 2015"},
    {"fit year after the calendar", "FIT_LAST_YEAR\t2016\n",
     "line 1 of file <file>: FIT_LAST_YEAR 2016 is not within FIT_FIRST_YEAR 1991 to LAST_YEAR "
     "2015"},
    {"fit years reversed", "FIT_FIRST_YEAR\t2000\nFIT_LAST_YEAR\t1999\n",
     "line 2 of file <file>: FIT_LAST_YEAR 1999 is not within FIT_FIRST_YEAR 2000 to LAST_YEAR "
     "2015"},
    {"calendar ending before the default fit years", "GAMMA\t1\nLAST_YEAR\t1990\nNSIM\t2\n",
     "line 2 of file <file>: FIT_FIRST_YEAR 1991 is not within the years after FIRST_YEAR 1850 up "
     "to LAST_YEAR 1990 (FIT_FIRST_YEAR is not set and keeps its default)"},
    {"contact year before the calendar", "CONTACT_YEAR\t1849\n",
     "line 1 of file <file>: CONTACT_YEAR 1849 is not within FIRST_YEAR 1850 to LAST_YEAR 2015"},
    {"contact year after it", "CONTACT_YEAR\t2016\n",
     "line 1 of file <file>: CONTACT_YEAR 2016 is not within FIRST_YEAR 1850 to LAST_YEAR 2015"},
    {"serology year in the first year", "SEROLOGY_YEAR\t1850\n",
     "line 1 of file <file>: SEROLOGY_YEAR 1850 is not within the years after FIRST_YEAR 1850 up "
     "to LAST_YEAR 2015"},
    {"serology year after the calendar", "SEROLOGY_YEAR\t2016\n",
     "line 1 of file <file>: SEROLOGY_YEAR 2016 is not within the years after FIRST_YEAR 1850 up "
     "to LAST_YEAR 2015"},
    {"population of 0", "FIRST_YEAR_POPULATION\t0\n",
     "line 1 of file <file>: FIRST_YEAR_POPULATION must be a positive number of persons, not 0"},
    {"negative population", "FIRST_YEAR_POPULATION\t-5e6\n",
     "line 1 of file <file>: FIRST_YEAR_POPULATION must be a positive number of persons, not -5e6"},
    {"population with a comma", "FIRST_YEAR_POPULATION\t35673400,5\n",
     "line 1 of file <file>: FIRST_YEAR_POPULATION must be a positive number of persons, not "
     "35673400,5"},
    {"infinite population", "FIRST_YEAR_POPULATION\tinf\n",
     "line 1 of file <file>: FIRST_YEAR_POPULATION must be a positive number of persons, not inf"},
    {"no burn-in", "BURNIN_YEARS\t0\n",
     "line 1 of file <file>: BURNIN_YEARS must be a whole number of years of at least 1, not 0"},
    {"tag with a slash", "DATA_TAG\tFR/x\n",
     "line 1 of file <file>: DATA_TAG must be letters, digits, '-' and '_' only, not FR/x"},
    {"log likelihood terms of 2", "LOG_LIKELIHOOD_TERMS\t2\n",
     "line 1 of file <file>: LOG_LIKELIHOOD_TERMS must be 0 or 1, not 2"},
    {"log likelihood terms as a word", "LOG_LIKELIHOOD_TERMS\tyes\n",
     "line 1 of file <file>: LOG_LIKELIHOOD_TERMS must be 0 or 1, not yes"},
    {"unknown distribution likelihood", "DISTRIBUTION_LIKELIHOOD\tdirichlet\n",
     "line 1 of file <file>: DISTRIBUTION_LIKELIHOOD must be dirichlet-multinomial or "
     "multinomial, not dirichlet"},
};

// Checks the status and the exact stderr text of each refusal. What the settings hold after a
// refused read is not looked at.
TEST(ReadParam, RefusesMalformedLines) {
  TempDir dir;
  const std::string file = dir / "parameters";
  for (const RefusedCase &c : REFUSED) {
    SCOPED_TRACE(c.name);
    write_file(file, c.content);
    const Read r = read(file);
    EXPECT_EQ(r.status, 1);
    // The temporary path is known only at run time, so the marks in the expected message are
    // filled in here.
    EXPECT_EQ(r.err, "read_param: " + with_file(c.message, file) + "\n");
  }
}

// The sampler's keys: absent they leave the default rule; PROPOSAL_FILE is
// read with the parameter file, from the start directory when relative, and
// a file it cannot use is refused with the parameter file.
TEST(ReadParam, SamplerKeys) {
  TempDir dir;
  const std::string file = dir / "parameters";
  // A complete proposal file has six lines: frozen_at, the header and one row for each of the four
  // parameters. The values are chosen to be told apart: 4 at [0][0], 0 at [1][1], and 0.5 off the
  // diagonal at [2][3] and [3][2].
  const std::string proposal =
      "frozen_at\t3\nparameter\tBETA\tALPHA\tOVERDISP\tUNDERREP\n"
      "BETA\t4\t0\t0\t0\nALPHA\t0\t0\t0\t0\nOVERDISP\t0\t0\t1\t0.5\n"
      "UNDERREP\t0\t0\t0.5\t1\n";
  write_file(dir / "tuned", proposal);
  // The last three members are what the settings must hold after the read; an empty proposal_file
  // means that the file names none.
  struct Case {
    const char *name;
    std::string content;
    int exact, adapt;
    std::string proposal_file;
  };
  const Case cases[] = {
      {"absent", "GAMMA\t1\n", 0, 0, ""},
      {"exact rule", "EXACT_METROPOLIS\t1\n", 1, 0, ""},
      {"default rule named", "EXACT_METROPOLIS\t0\n", 0, 0, ""},
      {"adaptation", "ADAPT_ITERATIONS\t500\nEXACT_METROPOLIS\t1\n", 1, 500, ""},
      {"no adaptation named", "ADAPT_ITERATIONS\t0\n", 0, 0, ""},
      {"proposal file, absolute", "PROPOSAL_FILE\t" + (dir / "tuned") + "\n", 0, 0, dir / "tuned"},
  };
  // From a start directory elsewhere, so that an absolute path taken as
  // relative to it would not be found.
  const std::string elsewhere = dir / "start/";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FitSettings settings;
    // A marker that must be gone after every case. Without a proposal file the matrix has to be
    // put back to 0 here, and the tuned file also has 0 in its ALPHA row, so the one expectation
    // below serves both.
    settings.proposal_covariance[1][1] = -1.0;
    write_file(file, c.content);
    const Read r = read(file, settings, elsewhere);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(settings.exact_metropolis, c.exact);
    EXPECT_EQ(settings.adapt_iterations, c.adapt);
    EXPECT_EQ(settings.proposal_file, c.proposal_file);
    // With no proposal file named, the path must stay empty and not turn into the start directory;
    // an absolute path must come back unchanged.
    EXPECT_EQ(named_proposal_path(settings, elsewhere), c.proposal_file);
    EXPECT_EQ(settings.proposal_covariance[1][1], 0.0);
    if (!c.proposal_file.empty()) {
      EXPECT_EQ(settings.proposal_covariance[0][0], 4.0);
      // An entry off the diagonal, from the UNDERREP row and OVERDISP column, shows that the rows
      // are read in full and not just their variances.
      EXPECT_EQ(settings.proposal_covariance[3][2], 0.5);
    }
  }

  // Relative to the start directory, as the program's own files.
  const std::string start = dir.path() + "/";
  // These settings are carried through the remaining reads of the test, including the two that are
  // refused.
  FitSettings settings;
  write_file(file, "PROPOSAL_FILE\ttuned\n");
  Read r = read(file, settings, start);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(settings.proposal_covariance[0][0], 4.0);
  // The start directory already ends in a slash and the path is joined with another, hence the
  // double slash in the expected text. POSIX treats it as a single one, so the file is still
  // found, as the 4.0 above shows.
  EXPECT_EQ(named_proposal_path(settings, start), dir.path() + "//tuned");
  write_file(file, "PROPOSAL_FILE\tmissing\n");
  r = read(file, settings, start);
  EXPECT_EQ(r.status, 1);
  // The message carries the prefix of read_proposal, and since all of stderr is compared, no
  // further line from read_param may follow it.
  EXPECT_EQ(r.err, "read_proposal: error opening file " + dir.path() + "//missing for reading\n");
  // This file can be opened but holds one line instead of six, so the refusal comes from its
  // contents and not from a failed open.
  write_file(dir / "bad", "frozen_at\t3\n");
  write_file(file, "PROPOSAL_FILE\t" + (dir / "bad") + "\n");
  r = read(file, settings);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "read_proposal: file " + (dir / "bad") + " has 1 lines, 6 expected\n");
}

// The calendar's keys set the calendar; a file without them leaves (or puts
// back) every default, whatever an earlier file set.
TEST(ReadParam, CalendarKeys) {
  TempDir dir;
  const std::string file = dir / "parameters";
  write_file(file,
             "FIRST_YEAR\t1860\nLAST_YEAR\t2025\nFIT_FIRST_YEAR\t2001\nFIT_LAST_YEAR\t2024\n"
             "FIRST_YEAR_POPULATION\t1.5e6\nCONTACT_YEAR\t2022\nSEROLOGY_YEAR\t2013\n"
             "BURNIN_YEARS\t50\nDATA_TAG\tXX\nDISTRIBUTION_LIKELIHOOD\tmultinomial\n");
  // The same settings go through both reads of this test. The second read can therefore show that
  // values set by the first are replaced, which a fresh object could not.
  FitSettings settings;
  Read r = read(file, settings);
  ASSERT_EQ(r.status, 0) << r.err;
  // Being a reference into settings, this shows the new calendar after the second read without
  // being taken again.
  const Calendar &calendar = settings.calendar;
  // Counts include both end years: 2025 - 1860 + 1 = 166 and 2024 - 2001 + 1 = 24. Year indices
  // count from 0 at FIRST_YEAR, so 2001 gives 141, 2022 gives 162 and 2013 gives 153. In the same
  // way, 50 burn-in years end at index 49.
  EXPECT_EQ(calendar.nyears(), 166);
  EXPECT_EQ(calendar.nyears_fit(), 24);
  EXPECT_EQ(calendar.idyear_start_fit(), 141);
  EXPECT_EQ(calendar.idyear_contact(), 162);
  EXPECT_EQ(calendar.idyear_sero(), 153);
  EXPECT_EQ(calendar.first_year_population, 1.5e6);
  EXPECT_EQ(calendar.last_burnin_year(), 49);
  // The mortality and birth-rate names carry the tag and both end years, while the contact
  // matrices carry the tag alone.
  EXPECT_EQ(calendar.mortality_file(), "mortTOTAL_XX_1860_2025");
  EXPECT_EQ(calendar.birth_rate_file(), "birth_rate_XX_1860_2025");
  EXPECT_EQ(calendar.school_contacts_file(), "matrix_XX_school");
  EXPECT_EQ(settings.distribution_likelihood, DistributionLikelihood::MULTINOMIAL);

  write_file(file, "GAMMA\t1\n");
  r = read(file, settings);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(settings.distribution_likelihood, DistributionLikelihood::NONE);
  EXPECT_EQ(calendar.data_tag, "FR");
  // The span alone cannot tell the two calendars apart, since 1850 to 2015 and 1860 to 2025 both
  // make 166 years. The first year and the file names checked here do.
  EXPECT_EQ(calendar.first_year, 1850);
  EXPECT_EQ(calendar.nyears(), NYEARS);
  EXPECT_EQ(calendar.nyears_fit(), NYEARS_FIT);
  EXPECT_EQ(calendar.idyear_start_fit(), IDYEAR_START_FIT);
  EXPECT_EQ(calendar.idyear_end_fit(), IDYEAR_END_FIT);
  EXPECT_EQ(calendar.idyear_contact(), IDYEAR_CONTACT_MATRIX);
  EXPECT_EQ(calendar.idyear_sero(), YEAR_SERO);
  EXPECT_EQ(calendar.last_burnin_year(), NYEARS_FAKE);
  EXPECT_EQ(calendar.first_year_population, POP1850);
  EXPECT_EQ(calendar.mortality_file(), "mortTOTAL_FR_1850_2015");
  EXPECT_EQ(calendar.other_contacts_file(), "matrix_FR_others");
}

// RUN_FILES takes a word; a file without the key puts back the default,
// all, whatever was set before.
TEST(ReadParam, ReadsWhichResultFilesAreKept) {
  // In every case the value before differs from the one expected after, so a read that left
  // run_files untouched would fail. The cases also cover spaces and a remark around the word, and
  // a repeated key, where the last line counts.
  const struct {
    const char *content;
    RunFiles before, after;
  } cases[] = {
      {"RUN_FILES\tall\n", RunFiles::NONE, RunFiles::ALL},
      {"RUN_FILES\taccepted\n", RunFiles::ALL, RunFiles::ACCEPTED},
      {"RUN_FILES\t none  a remark\n", RunFiles::ALL, RunFiles::NONE},
      {"RUN_FILES\tnone\nRUN_FILES\taccepted\n", RunFiles::ALL, RunFiles::ACCEPTED},
      {"GAMMA\t1\n", RunFiles::ACCEPTED, RunFiles::ALL},
  };
  TempDir dir;
  const std::string file = dir / "parameters";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.content);
    write_file(file, c.content);
    FitSettings settings;
    // Set ahead of the read so that the last case, whose file has no RUN_FILES line, can show
    // ACCEPTED being replaced by the default.
    settings.run_files = c.before;
    const Read r = read(file, settings);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(settings.run_files, c.after);
  }
}

TEST(ReadParam, RefusesWhatIsNotAReadableFile) {
  TempDir dir;
  const std::string missing = dir / "parameters";
  Read r = read(missing);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "read_param: error opening file " + missing + " for reading\n");

  // On Linux a directory can be opened for reading and fails only when it is read. It therefore
  // reaches a different message from the missing file above: "error reading" and not "error
  // opening".
  const std::string directory = dir / "input_files";
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  r = read(directory);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "read_param: error reading file " + directory + "\n");
}

// The program never sets a locale, so a comma-decimal locale in its
// environment must leave "0.5" reading 0.5. Run as a process, the parameter
// file read and echoed before the first missing data file ends the run.
TEST(ReadParam, CommaDecimalLocaleInTheEnvironmentChangesNothing) {
  // Systems list the same locale under different spellings, so several are tried, and the first
  // one that is installed and really uses a comma is taken.
  const char *const candidates[] = {"fr_FR.UTF-8", "fr_FR.utf8", "de_DE.UTF-8", "de_DE.utf8",
                                    "it_IT.UTF-8", "it_IT.utf8", "fr_FR",       "de_DE"};
  const char *found = nullptr;
  for (const char *name : candidates) {
    // newlocale returns a null locale when the name is not installed. It builds a separate object
    // and leaves the locale of the test process itself alone.
    locale_t loc = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) continue;
    // The answer is reduced to a bool before freelocale, because the string from nl_langinfo_l
    // belongs to the locale and must not be used once that is freed.
    const bool comma = std::string(nl_langinfo_l(RADIXCHAR, loc)) == ",";
    freelocale(loc);
    if (comma) {
      found = name;
      break;
    }
  }
  // The suite's script sets MSIRFIT_REQUIRE_COMMA_LOCALE after installing
  // one, so that there the case cannot pass by being skipped.
  if (found == nullptr && std::getenv("MSIRFIT_REQUIRE_COMMA_LOCALE") != nullptr)
    FAIL() << "no comma-decimal locale (fr_FR, de_DE, it_IT) is installed; "
              "scripts/install-deps.sh test generates de_DE.UTF-8";
  // Reached with nothing found only when the variable is not set, as FAIL returns from the test.
  // The skip keeps the suite usable on machines without such a locale.
  if (found == nullptr)
    GTEST_SKIP() << "no comma-decimal locale (fr_FR, de_DE, it_IT) is installed";

  TempDir dir;
  std::filesystem::create_directory(dir / "input_files");
  write_file(dir / "input_files/parameters", "GAMMA\t0.5\nSD_BETA\t1.25e-1\nNSIM\t0\n");
  // LC_ALL takes precedence over LANG and the single LC_ variables, so the comma locale is what
  // the child process would pick up if it ever adopted the locale of its environment.
  const ProgramResult r =
      run_program(MSIRFIT_BINARY, {"-s", "1"}, dir.path(), {std::string("LC_ALL=") + found});
  // Signal 0 together with exit status 1 tells an orderly stop with an error from a crash.
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1);  // no demographic files here
  // Under a comma-decimal locale, atof would stop at the point and read "0.5" as 0, and the echo
  // would print a comma. Finding "0.500000" thus covers reading and printing at once, and 1.25e-1
  // echoed as 0.125000 does the same for a number with an exponent.
  EXPECT_NE(r.err.find("GAMMA: 0.500000\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SD_BETA: 0.125000\n"), std::string::npos) << r.err;
}

}  // namespace
