// read_demo_data and read_epi_data on files written under a temporary start
// directory: where each value lands, the sums printed, the variants of a file
// that are read (CRLF, extra fields, short case files...) and those refused
// with a message naming the file and the line.
#include "input/read_data.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/global.hpp"
#include "common/model_inputs.hpp"
#include "run_program.hpp"
#include "text_edit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace text_edit;

// Tests of one start directory, named to the readers as the command line
// names it (the directory and a slash), with the default calendar; the
// tables the readers fill start at zero.
class ReadDataTest : public testing::Test {
 protected:
  // The readers look in input_files under the start directory, so it has to exist before the first
  // write_input.
  void SetUp() override { fs::create_directory(dir_ / "input_files"); }

  void write_input(const std::string &name, const std::string &content) {
    write_file(dir_ / ("input_files/" + name), content);
  }
  // The path of an input file as the readers print it.
  std::string named(const std::string &name) const { return directory_ + "/input_files/" + name; }

  // Both wrappers pass a tab as the separator and hand over the fixture's own tables, which the
  // tests then inspect. Call them after the input files are written.
  int read_demo() { return read_demo_data('\t', directory_, calendar_, *demography_); }
  int read_epi() { return read_epi_data('\t', directory_, calendar_, fit_inc_, *cases_); }

  // Must stay ahead of `directory_`, which is built from its path: members are initialised in the
  // order of declaration.
  TempDir dir_;
  // Ends in a slash, and `named` adds "/input_files/", so expected paths contain a double slash
  // just as the readers print them.
  const std::string directory_ = dir_.path() + "/";
  const Calendar calendar_;
  // Chooses the set of case files: nonzero reads var_inc_<year>, zero reads
  // distr_cases_by_age_<year>.
  int fit_inc_ = 1;
  // make_unique value-initialises the object, which is what lets a test take an entry still at
  // zero as one the reader did not fill.
  std::unique_ptr<Demography> demography_ = std::make_unique<Demography>();
  std::unique_ptr<CaseData> cases_ = std::make_unique<CaseData>();
};

struct ReaderResult {
  int status;
  std::string err;
};

// The reader must have returned before the captured text is fetched, hence the separate `status`.
// Taking a function of no arguments lets the demographic and the case readers share this.
ReaderResult capture(const std::function<int()> &reader) {
  testing::internal::CaptureStderr();
  const int status = reader();
  return {status, testing::internal::GetCapturedStderr()};
}

// ---- Demographic and contact files -----------------------------------------

// Entries distinct across files and positions (swapped indices or files show),
// exact in binary so that the sums below are exact too.
double mortality_value(int age, int year) { return age * 1000 + year + 0.25; }
double birth_rate_value(int year) { return (year + 1) * 0.125; }
// The two contact matrices run in opposite directions so that a transposed read shows: entry (1,
// 2) is 102.5 for school but 201.75 for the others.
double school_value(int i, int j) { return i * 100 + j + 0.5; }
double other_value(int i, int j) { return j * 100 + i + 0.75; }

// The sums of these entries, in closed form (ages 0..89 add to 4005, years
// 0..165 to 13695, 1..166 to 13861):
//   mortality  1000 * 166 * 4005 + 90 * 13695 + 90 * 166 * 0.25
//   births     0.125 * 13861
//   school     100 * 90 * 4005 + 90 * 4005 + 8100 * 0.5; others the same with 0.75
const char *const SUMS =
    "sum_MORT=666066285.000000\n"
    "sum_BIRTH_RATE=1732.625000\n"
    "sum_contact_matrix_school=36409500.000000\n"
    "sum_contact_matrix_others=36411525.000000\n";

// Builds a tab-separated file of `rows` lines, with value(r, f) counted from 0 and a newline after
// each line, the last included.
std::string table(int rows, int fields, const std::function<double(int, int)> &value) {
  std::string text;
  char number[32];
  for (int r = 0; r < rows; ++r) {
    for (int f = 0; f < fields; ++f) {
      // Three decimals lose nothing, because the entries are multiples of 0.125. The tab goes in
      // front of each field but the first, so no line ends in an empty field.
      std::snprintf(number, sizeof number, "%s%.3f", f ? "\t" : "", value(r, f));
      text += number;
    }
    text += '\n';
  }
  return text;
}

// In the order the reader goes through the files, which is also the order of DemoFile and of
// demo_files(). One index therefore picks the name, the content and, in the refusals, the number
// of sums printed before it.
const char *const DEMO_NAMES[] = {"mortTOTAL_FR_1850_2015", "birth_rate_FR_1850_2015",
                                  "matrix_FR_school", "matrix_FR_others"};
enum DemoFile { MORT, BIRTH, SCHOOL, OTHER };

// The birth rates have one field per line, so their function ignores the field number. The other
// three have one line per age.
std::vector<std::string> demo_files() {
  return {table(NAGES, NYEARS, mortality_value),
          table(NYEARS, 1, [](int y, int) { return birth_rate_value(y); }),
          table(NAGES, NAGES, school_value), table(NAGES, NAGES, other_value)};
}

// Adds the four demographic files to the fixture, together with a check that each entry arrived in
// its place.
class ReadDemoData : public ReadDataTest {
 protected:
  void write_demo(const std::vector<std::string> &files) {
    for (int i = 0; i < 4; ++i) write_input(DEMO_NAMES[i], files[i]);
  }
  // An ASSERT here leaves this helper and not the test that called it, so one misplaced entry is
  // reported once instead of thousands of times. Exact equality holds because the values are exact
  // in binary and were written in full.
  void expect_every_entry() {
    for (int a = 0; a < NAGES; ++a)
      for (int y = 0; y < NYEARS; ++y)
        ASSERT_EQ(demography_->mortality[a][y], mortality_value(a, y)) << a << " " << y;
    for (int y = 0; y < NYEARS; ++y)
      ASSERT_EQ(demography_->crude_birth_rate[y], birth_rate_value(y)) << y;
    for (int i = 0; i < NAGES; ++i)
      for (int j = 0; j < NAGES; ++j) {
        ASSERT_EQ(demography_->contacts_school[i][j], school_value(i, j)) << i << " " << j;
        ASSERT_EQ(demography_->contacts_other[i][j], other_value(i, j)) << i << " " << j;
      }
  }
};

TEST_F(ReadDemoData, EntriesLandInTheirTablesAndTheSumsArePrinted) {
  write_demo(demo_files());
  const ReaderResult r = capture([&] { return read_demo(); });
  EXPECT_EQ(r.status, 0);
  // The directory comes first on a line of its own, then the four sums in the order the files are
  // read.
  EXPECT_EQ(r.err, directory_ + "\n" + SUMS);
  expect_every_entry();
}

// Variants of well-formed files that read the same entries.
TEST_F(ReadDemoData, LineEndsExtraFieldsAndExtraLinesChangeNothing) {
  struct Variant {
    const char *name;
    std::function<std::string(const std::string &)> change;  // applied to every file
  };
  // Each change goes to all four files, so the birth rates also get lines of three fields. The
  // extra lines come after the expected number and may hold anything: one is too short for the
  // tables, the other is 600 characters without a separator.
  const Variant variants[] = {
      {"CRLF", crlf},
      {"no final newline", without_final_newline},
      {"CRLF and no final newline",
       [](const std::string &t) { return without_final_newline(crlf(t)); }},
      {"extra field on every line",
       [](const std::string &t) {
         Lines l = split(t);
         for (std::string &line : l.lines) line += "\t999\tx";
         return join(l);
       }},
      {"extra lines",
       [](const std::string &t) { return t + "5\t5\t5\n" + std::string(600, '7') + "\n"; }},
  };
  for (const Variant &v : variants) {
    SCOPED_TRACE(v.name);
    std::vector<std::string> files = demo_files();
    // The helpers return a changed copy, so the fresh demo_files() of the next round is not
    // affected by this one.
    for (std::string &f : files) f = v.change(f);
    write_demo(files);
    const ReaderResult r = capture([&] { return read_demo(); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, directory_ + "\n" + SUMS);
    expect_every_entry();
  }
}

// An entry without a number keeps its zero; the birth rate file alone may be
// short, its missing years left at zero.
TEST_F(ReadDemoData, MissingNumbersLeaveZeros) {
  std::vector<std::string> files = demo_files();
  files[MORT] = with_field(files[MORT], 3, 11, "abc");    // age 2, year 10
  files[SCHOOL] = with_field(files[SCHOOL], 90, 90, "");  // age 89, age 89
  // The first 100 lines are years 0 to 99 and add up to 0.125 * 5050 = 631.25.
  files[BIRTH] = first_lines(files[BIRTH], 100);
  write_demo(files);
  // None of the three gaps is an error: the status stays 0 and no warning appears between the
  // sums.
  const ReaderResult r = capture([&] { return read_demo(); });
  EXPECT_EQ(r.status, 0);
  // Sums less the entries lost: mortality 2010.25, school 8989.5; births of
  // the first 100 years only, 0.125 * (1 + ... + 100).
  EXPECT_EQ(r.err, directory_ +
                       "\nsum_MORT=666064274.750000\n"
                       "sum_BIRTH_RATE=631.250000\n"
                       "sum_contact_matrix_school=36400510.500000\n"
                       "sum_contact_matrix_others=36411525.000000\n");
  EXPECT_EQ(demography_->mortality[2][10], 0.0);
  // The neighbouring year keeps its own value, so a field without a number still takes up its
  // place in the line.
  EXPECT_EQ(demography_->mortality[2][11], mortality_value(2, 11));
  EXPECT_EQ(demography_->contacts_school[89][89], 0.0);
  // Index 99 is the last year present and 100 the first one absent, which pins the cut to the
  // exact line.
  EXPECT_EQ(demography_->crude_birth_rate[99], birth_rate_value(99));
  for (int y = 100; y < NYEARS; ++y) EXPECT_EQ(demography_->crude_birth_rate[y], 0.0) << y;
}

TEST_F(ReadDemoData, RefusesMissingLinesAndFieldsNamingFileAndLine) {
  // A change to one of the four files, and how far the reader gets before it refuses.
  // `sums_before` follows from the position of the file: 0 for mortality, 2 for school, 3 for
  // others.
  struct Refusal {
    const char *name;
    DemoFile file;
    std::function<std::string(const std::string &)> change;
    std::string message;  // the last line on standard error; <file> for the path
    int sums_before;      // sum lines printed before it
  };
  // Lines are numbered from 1 in these messages, and a missing field is reported at the first line
  // that lacks one. An inserted empty line makes the file longer, not shorter, so it is refused
  // for its fields and not for the number of lines. The CRLF blank line holds a lone "\r", which
  // must not pass for a field.
  const Refusal refusals[] = {
      {"mortality one line short", MORT, [](const std::string &t) { return first_lines(t, 89); },
       "read_demo_data: file <file> has 89 lines, 90 expected", 0},
      {"mortality empty", MORT, [](const std::string &) { return std::string(); },
       "read_demo_data: file <file> has 0 lines, 90 expected", 0},
      {"mortality line short of a field", MORT,
       [](const std::string &t) { return without_last_field(t, 7); },
       "read_demo_data: line 7 of file <file> has fewer than 166 fields", 0},
      {"mortality empty line", MORT,
       [](const std::string &t) { return with_inserted_line(t, 5, ""); },
       "read_demo_data: line 5 of file <file> has fewer than 166 fields", 0},
      {"mortality spaces for tabs", MORT,
       [](const std::string &t) { return without_separators(t, 90); },
       "read_demo_data: line 90 of file <file> has fewer than 166 fields", 0},
      {"mortality comma-separated", MORT,
       [](const std::string &t) {
         std::string commas = t;
         for (char &c : commas)
           if (c == '\t') c = ',';
         return commas;
       },
       "read_demo_data: line 1 of file <file> has fewer than 166 fields; comma-separated? the "
       "files are tab-separated",
       0},
      {"school matrix short of a field on its last line", SCHOOL,
       [](const std::string &t) { return without_last_field(t, 90); },
       "read_demo_data: line 90 of file <file> has fewer than 90 fields", 2},
      {"other matrix one line short", OTHER,
       [](const std::string &t) { return first_lines(t, 89); },
       "read_demo_data: file <file> has 89 lines, 90 expected", 3},
      {"other matrix with a CRLF blank line", OTHER,
       [](const std::string &t) { return with_inserted_line(crlf(t), 1, "\r"); },
       "read_demo_data: line 1 of file <file> has fewer than 90 fields", 3},
  };
  // The sum of the fourth file is not needed: a refusal in any of the four comes before that sum
  // is printed.
  const std::vector<std::string> sum_lines = {"sum_MORT=666066285.000000\n",
                                              "sum_BIRTH_RATE=1732.625000\n",
                                              "sum_contact_matrix_school=36409500.000000\n"};
  for (const Refusal &c : refusals) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> files = demo_files();
    files[c.file] = c.change(files[c.file]);
    write_demo(files);
    const ReaderResult r = capture([&] { return read_demo(); });
    EXPECT_EQ(r.status, 1);
    // The expected text is built in the order of printing: directory, the sums of the files
    // already read, then the message. Comparing the whole of it also shows that nothing follows
    // the refusal.
    std::string expected = directory_ + "\n";
    for (int i = 0; i < c.sums_before; ++i) expected += sum_lines[i];
    std::string message = c.message;
    message.replace(message.find("<file>"), 6, named(DEMO_NAMES[c.file]));
    EXPECT_EQ(r.err, expected + message + "\n");
  }
}

TEST_F(ReadDemoData, StopsAtTheFirstMissingFile) {
  const std::vector<std::string> files = demo_files();
  // Mortality and school are present, the other two are not. The reader must stop at the birth
  // rates, the first gap in its order, even though the school file after it could be read.
  write_input(DEMO_NAMES[MORT], files[MORT]);
  write_input(DEMO_NAMES[SCHOOL], files[SCHOOL]);
  const ReaderResult r = capture([&] { return read_demo(); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, directory_ + "\nsum_MORT=666066285.000000\nERROR: file " +
                       named(DEMO_NAMES[BIRTH]) + " not found\n");
  EXPECT_EQ(demography_->contacts_school[1][2], 0.0);  // never reached
}

// ---- Case files ----------------------------------------------------------------

constexpr int F2003 = 2003 - YEAR_START_FIT;

// One row of a case file: a band of ages, both ends included, with its cases and its population.
struct Band {
  int first, last, cases, population;
};

// The twelve bands of a year; the age distribution files hold other counts
// than the incidence files, so that reading the wrong set shows.
std::vector<Band> bands_of(int year, bool incidence) {
  // Band b covers ages 5b to 5b + 4, so the twelve run from 0 to 59. For 2003, band 0 has 1300
  // cases in the incidence file and 1350 in the age distribution file, with a population of 13000
  // in both. As b stays below 12, the shift of 50 cannot make a count of one set equal another
  // band's count in the other.
  std::vector<Band> bands;
  for (int b = 0; b < NAGES_FIT; ++b)
    bands.push_back({b * 5, b * 5 + 4, 100 * (year - 1990) + b + (incidence ? 0 : 50),
                     1000 * (year - 1990) + b});
  return bands;
}

// The columns are first age, last age, cases and population, separated by tabs; expect_year looks
// for the first two in `ages` and the last two in `counts`.
std::string case_file(const std::vector<Band> &bands) {
  std::string text;
  for (const Band &b : bands)
    text += std::to_string(b.first) + "\t" + std::to_string(b.last) + "\t" +
            std::to_string(b.cases) + "\t" + std::to_string(b.population) + "\n";
  return text;
}

std::string case_name(int year, bool incidence) {
  return (incidence ? "var_inc_" : "distr_cases_by_age_") + std::to_string(year);
}

// Adds the yearly case files to the fixture and a check of one stored year.
class ReadEpiData : public ReadDataTest {
 protected:
  // Writes both sets for each year up to `last_year`, so a reader that picks the wrong set finds a
  // readable file with other counts instead of an error. An earlier `last_year` leaves the later
  // years without files.
  void write_all_years(int last_year = YEAR_END_FIT) {
    for (int year = YEAR_START_FIT; year <= last_year; ++year)
      for (bool incidence : {true, false})
        write_input(case_name(year, incidence), case_file(bands_of(year, incidence)));
  }
  // Rows of fit year f as stored; rows past `bands` must be all zero.
  void expect_year(int f, const std::vector<Band> &bands) {
    SCOPED_TRACE("year " + std::to_string(YEAR_START_FIT + f));
    for (int b = 0; b < NAGES_FIT; ++b) {
      // A year with fewer rows than NAGES_FIT is compared with zeros past its last row, so an
      // empty `bands` asks for a year that is wholly zero.
      const Band want = b < static_cast<int>(bands.size()) ? bands[b] : Band{0, 0, 0, 0};
      EXPECT_EQ(cases_->ages[f][b][0], want.first) << "band " << b;
      EXPECT_EQ(cases_->ages[f][b][1], want.last) << "band " << b;
      EXPECT_EQ(cases_->counts[f][b][0], want.cases) << "band " << b;
      EXPECT_EQ(cases_->counts[f][b][1], want.population) << "band " << b;
    }
  }
};

TEST_F(ReadEpiData, ReadsTheFileSetOfTheFit) {
  // The tables are not cleared between the two rounds. The second must overwrite the first, and
  // since the counts of the two sets differ by 50, a value left over would fail expect_year.
  for (int fit_inc : {1, 0}) {
    SCOPED_TRACE("fit_inc " + std::to_string(fit_inc));
    fit_inc_ = fit_inc;
    write_all_years();
    const ReaderResult r = capture([&] { return read_epi(); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (int f = 0; f < NYEARS_FIT; ++f) expect_year(f, bands_of(YEAR_START_FIT + f, fit_inc != 0));
  }
}

TEST_F(ReadEpiData, AcceptedVariantsOfOneYear) {
  // Content for the 2003 file, the rows it must leave in the tables, and the warning it may cause
  // without being refused.
  struct Accepted {
    const char *name;
    std::string content;
    std::vector<Band> stored;
    std::string warning;  // <file> for the path
  };
  // The limits of what is taken as a row: "12.7" is stored as 12, INT_MAX and INT_MIN still fit,
  // and bands may overlap, as 0 to 89 does with the two before it. A last line without its newline
  // is stored in full and brings a warning but no failure.
  const Accepted cases[] = {
      {"two rows, the rest left at zero",
       "0\t0\t5\t100\n1\t4\t6\t200\n",
       {{0, 0, 5, 100}, {1, 4, 6, 200}},
       ""},
      {"empty file", "", {}, ""},
      {"fractions read up to the point", "0.9\t4.2\t12.7\t1000.9\n", {{0, 4, 12, 1000}}, ""},
      {"negative counts stored", "0\t4\t-5\t-100\n", {{0, 4, -5, -100}}, ""},
      {"CRLF", "0\t4\t5\t100\r\n5\t9\t6\t200\r\n", {{0, 4, 5, 100}, {5, 9, 6, 200}}, ""},
      {"extra fields ignored", "0\t4\t5\t100\t77\tx\n", {{0, 4, 5, 100}}, ""},
      {"bands at the edges of the ages",
       "0\t0\t1\t2\n89\t89\t3\t4\n0\t89\t5\t6\n",
       {{0, 0, 1, 2}, {89, 89, 3, 4}, {0, 89, 5, 6}},
       ""},
      {"signs and leading blanks", " 0\t 4\t+5\t 100\n", {{0, 4, 5, 100}}, ""},
      {"int range limits", "0\t4\t2147483647\t-2147483648\n", {{0, 4, INT_MAX, INT_MIN}}, ""},
      // The line is counted from 0 here, unlike the line numbers of the
      // refusals.
      {"last line without newline",
       "0\t4\t5\t100\n5\t9\t6\t200",
       {{0, 4, 5, 100}, {5, 9, 6, 200}},
       "read_sero_data_italy: line 1 of file <file> does not end in newline\n"},
      {"twelve rows, the last without newline",
       without_final_newline(case_file(bands_of(2003, true))), bands_of(2003, true),
       "read_sero_data_italy: line 11 of file <file> does not end in newline\n"},
  };
  for (const Accepted &c : cases) {
    SCOPED_TRACE(c.name);
    *cases_ = CaseData{};
    // The full set is written first and 2003 then replaced, so nothing but the content under test
    // differs from a good start directory. The tables were cleared just above because a short file
    // leaves its later rows untouched, and those would still hold the case before.
    write_all_years();
    write_input(case_name(2003, true), c.content);
    const ReaderResult r = capture([&] { return read_epi(); });
    EXPECT_EQ(r.status, 0);
    std::string warning = c.warning;
    // An empty warning has no placeholder: find would give npos and replace would throw.
    if (!warning.empty()) warning.replace(warning.find("<file>"), 6, named(case_name(2003, true)));
    EXPECT_EQ(r.err, warning);
    expect_year(F2003, c.stored);
    expect_year(F2003 + 1, bands_of(2004, true));  // the years after are read too
  }
}

TEST_F(ReadEpiData, RefusesMalformedRowsNamingFileAndLine) {
  // Content for the 2003 file that must stop the reader, with the one message it prints.
  struct Refused {
    const char *name;
    std::string content;
    std::string message;  // <file> for the path
  };
  const std::string good = "0\t4\t5\t100\n";
  // Each number lies just past a limit: 2147483648 and -2147483649 are one outside int, ages -1
  // and 90 one outside 0 to 89, and thirteen rows one more than a year holds. A blank line is
  // refused even at the end of the file, unlike a file with no lines at all, which is accepted
  // above.
  const Refused cases[] = {
      {"trailing blank line", good + "\n",
       "read_sero_data_italy: file <file> contains an empty line"},
      {"blank line between rows", good + "\n" + good,
       "read_sero_data_italy: file <file> contains an empty line"},
      {"thirteen rows", case_file(bands_of(2003, true)) + good,
       "read_epi_data: file <file> has more than 12 rows"},
      {"three fields", good + "5\t9\t6\n",
       "read_epi_data: line 2 of file <file> has fewer than 4 fields"},
      {"spaces for tabs", "0 4 5 100\n",
       "read_epi_data: line 1 of file <file> has fewer than 4 fields"},
      {"commas for tabs", good + "0,4,5,100\n",
       "read_epi_data: line 2 of file <file> has fewer than 4 fields; comma-separated? the files "
       "are tab-separated"},
      {"word for a count", good + good + "0\t4\tmany\t100\n",
       "read_epi_data: line 3 of file <file>: field 3 is not an integer"},
      {"nan population", "0\t4\t5\tnan\n",
       "read_epi_data: line 1 of file <file>: field 4 is not an integer"},
      {"word for an age", "x\t4\t5\t100\n",
       "read_epi_data: line 1 of file <file>: field 1 is not an integer"},
      {"count beyond int", "0\t4\t2147483648\t100\n",
       "read_epi_data: line 1 of file <file>: field 3 is not an integer"},
      {"count below int", "0\t4\t5\t-2147483649\n",
       "read_epi_data: line 1 of file <file>: field 4 is not an integer"},
      {"negative first age", "-1\t4\t5\t100\n",
       "read_epi_data: line 1 of file <file>: band from age -1 to age 4 is not within 0 to 89 with "
       "the "
       "first age not above the last"},
      {"last age past 89", good + "80\t90\t5\t100\n",
       "read_epi_data: line 2 of file <file>: band from age 80 to age 90 is not within 0 to 89 "
       "with the "
       "first age not above the last"},
      {"reversed band", "9\t5\t5\t100\n",
       "read_epi_data: line 1 of file <file>: band from age 9 to age 5 is not within 0 to 89 with "
       "the "
       "first age not above the last"},
  };
  for (const Refused &c : cases) {
    SCOPED_TRACE(c.name);
    // The tables are not cleared here, since a refused file is judged by status and message alone.
    write_all_years();
    write_input(case_name(2003, true), c.content);
    const ReaderResult r = capture([&] { return read_epi(); });
    EXPECT_EQ(r.status, 1);
    std::string message = c.message;
    message.replace(message.find("<file>"), 6, named(case_name(2003, true)));
    // Comparing the whole text also shows that the reader stops at the first bad row and does not
    // go on to report others.
    EXPECT_EQ(r.err, message + "\n");
  }
}

TEST_F(ReadEpiData, MissingYearStopsWithTheEarlierYearsStored) {
  for (int fit_inc : {1, 0}) {
    SCOPED_TRACE("fit_inc " + std::to_string(fit_inc));
    fit_inc_ = fit_inc;
    *cases_ = CaseData{};
    // Leaves 2003 as the first year without a file. The tables are emptied before this in each
    // round; otherwise the check of 2002 in the second round could meet values of the first.
    write_all_years(2002);
    const ReaderResult r = capture([&] { return read_epi(); });
    EXPECT_EQ(r.status, 1);
    // The name in the message follows fit_inc, which shows that the reader looked for the file of
    // the chosen set.
    EXPECT_EQ(r.err, "ERROR: file " + named(case_name(2003, fit_inc != 0)) + " not found\n");
    // The years before the gap stay stored although the read failed, so a caller must go by the
    // status and not by whether the tables hold something.
    expect_year(F2003 - 1, bands_of(2002, fit_inc != 0));
    // An empty list of bands: nothing may have been stored for the year whose file is absent.
    expect_year(F2003, {});
  }
}

}  // namespace
