/*
 * Fills the model's inputs from a start directory: first the calendar and options, then the
 * demography and contact tables, then one case file per fitted year. The calendar leads because it
 * gives the file names, the number of years and the years to fit. The demographic tables share one
 * reader driven by a small description of each, while the case files have a parser that refuses
 * any field without an integer. The first failure ends the reading, with a message on standard
 * error, and the result tells which group it was in.
 */
#include "input/read_data.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/get_line.hpp"
#include "input/strict_fields.hpp"
#include "common/calendar.hpp"
#include "common/global.hpp"

namespace {

// Start of the field after the one starting at `field`: right after the first
// separator at or after its beginning, or nullptr when there is none.
const char *next_field(const char *field, char sep) {
  const char *separator = std::strchr(field, sep);
  return separator == nullptr ? nullptr : separator + 1;
}

// One table of a demographic or contact file: `rows` lines of `fields` numbers.
struct DemoFile {
  std::string name;  // under input_files
  // Used as the printf format itself, so it must hold exactly one conversion, for a double.
  const char *sum_format;
  int rows;
  int fields;
  // Gives the place in the Demography for a line and field, which lets one reader fill arrays of
  // different shapes.
  double *(*entry)(Demography &d, int row, int field);
  bool strict;  // every line must exist and hold every field
};

// Mortality lines run over ages and their fields over years. Birth rate lines run over years with
// a single field, so that accessor ignores its last argument.
double *mortality_entry(Demography &d, int age, int year) { return &d.mortality[age][year]; }
double *birth_rate_entry(Demography &d, int year, int) { return &d.crude_birth_rate[year]; }
double *school_entry(Demography &d, int i, int j) { return &d.contacts_school[i][j]; }
double *other_entry(Demography &d, int i, int j) { return &d.contacts_other[i][j]; }

// Reads the fields of one line into their entries, adding each to `sum`.
// Returns false when the line holds fewer fields than needed.
bool read_demo_line(const char *line, const DemoFile &file, int row, char sep, Demography &d,
                    double &sum) {
  const char *field = line;
  for (int k = 0; k < file.fields; ++k) {
    // The first field starts with the line; a separator is looked for only from the second on.
    // With one field per line, as for the birth rates, none is needed and text after the number is
    // ignored.
    if (k > 0 && (field = next_field(field, sep)) == nullptr) return false;
    double *entry = file.entry(d, row, k);
    std::sscanf(field, "%lf", entry);  // no number: the entry keeps its zero
    sum += *entry;
  }
  return true;
}

int read_demo_file(const DemoFile &file, char sep, std::string_view directory, Demography &d) {
  const std::string path = prefixed_path(directory, "input_files/" + file.name);
  FILE *fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) {
    std::fprintf(stderr, "ERROR: file %s not found\n", path.c_str());
    return 1;
  }
  double sum = 0.0;
  int result = 0;
  // Stops after the expected rows, so further lines of the file are not read.
  for (int row = 0; row < file.rows && result == 0; ++row) {
    LineBuffer line;
    const int status = get_line(line, fp);
    if (status == LINE_OUT_OF_MEMORY) {
      std::fprintf(stderr, "read_demo_data: get_line error on file %s\n", path.c_str());
      result = 1;
    } else if (std::ferror(fp)) {
      std::fprintf(stderr, "read_demo_data: error reading file %s\n", path.c_str());
      result = 1;
    } else if (file.strict && status == LINE_EOF) {
      // The row counts from 0, so at the end of the file it equals the lines read: a file ending
      // after 3 lines has row 3 here.
      std::fprintf(stderr, "read_demo_data: file %s has %d lines, %d expected\n", path.c_str(), row,
                   file.rows);
      // The call must stay before file.strict in this condition, because it also stores the
      // values. With the flag first, the lines of a file that is not strict would never be parsed.
      result = 1;
    } else if (!read_demo_line(line.get(), file, row, sep, d, sum) && file.strict) {
      std::fprintf(stderr, "read_demo_data: line %d of file %s has fewer than %d fields%s\n",
                   row + 1, path.c_str(), file.fields,
                   comma_hint(line.get(), sep, file.fields).c_str());
      result = 1;
    }
  }
  std::fclose(fp);
  // A figure to compare between runs, printed only when the whole table was read.
  if (result == 0) std::fprintf(stderr, file.sum_format, sum);
  return result;
}

// Reads one "%d" field: white space, an optional sign and digits.
bool read_int_field(const char *field, int &value) {
  char *end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would refuse a good
  // number. The INT limits are needed where long is wider than int. Text after the digits is not
  // looked at: "12.7" gives 12.
  errno = 0;
  const long parsed = std::strtol(field, &end, 10);
  if (end == field || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  value = static_cast<int>(parsed);
  return true;
}

// Parses one band line of a case file into row `row` of fit year `f`.
bool read_case_line(const char *line, int f, int row, char sep, const char *path,
                    CaseData &cases) {
  // The four fields, first age, last age and two counts, are parsed and the band checked before
  // anything is stored, so a refused line leaves its row of the case data untouched.
  int values[4];
  const char *field = line;
  for (int k = 0; k < 4; ++k) {
    if (k > 0 && (field = next_field(field, sep)) == nullptr) {
      std::fprintf(stderr, "read_epi_data: line %d of file %s has fewer than 4 fields%s\n",
                   row + 1, path, comma_hint(line, sep, 4).c_str());
      return false;
    }
    if (!read_int_field(field, values[k])) {
      std::fprintf(stderr, "read_epi_data: line %d of file %s: field %d is not an integer\n",
                   row + 1, path, k + 1);
      return false;
    }
  }
  const int first = values[0], last = values[1];
  // Three tests bound both ends: with the first age at least 0, the last at most NAGES - 1 and
  // first not above last, neither can fall outside. A band of one age, such as 5 to 5, is allowed.
  if (first < 0 || last > NAGES - 1 || first > last) {
    std::fprintf(stderr,
                 "read_epi_data: line %d of file %s: band from age %d to age %d is not within 0 to "
                 "%d with the first age not above the last\n",
                 row + 1, path, first, last, NAGES - 1);
    return false;
  }
  cases.ages[f][row][0] = first;
  cases.ages[f][row][1] = last;
  cases.counts[f][row][0] = values[2];
  cases.counts[f][row][1] = values[3];
  return true;
}

// Reads the case file of one year into slot f of the case data. The choice of fit_inc decides the
// name: year 2010 gives var_inc_2010 when it is not 0, else distr_cases_by_age_2010. Returns 0, or
// 1 after a message.
int read_case_file(int year, int f, char sep, std::string_view directory, int fit_inc,
                   CaseData &cases) {
  const std::string name =
      (fit_inc != 0 ? "input_files/var_inc_" : "input_files/distr_cases_by_age_") +
      std::to_string(year);
  const std::string path = prefixed_path(directory, name);
  FILE *fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) {
    std::fprintf(stderr, "ERROR: file %s not found\n", path.c_str());
    return 1;
  }
  int result = 0;
  // Reset here and raised after each good row, so it counts parsed rows only; an empty file gives
  // 0 bands and is no error in this reader.
  cases.nbands[f] = 0;
  for (int row = 0;; ++row) {
    LineBuffer line;
    const int status = get_line(line, fp);
    // Tested before the status, so that a failed read cannot pass for the end of the file and
    // leave a shortened table accepted.
    if (std::ferror(fp)) {
      std::fprintf(stderr, "read_epi_data: error reading file %s\n", path.c_str());
      result = 1;
      break;
    }
    if (status == LINE_EOF) break;
    if (status == LINE_EMPTY) {
      std::fprintf(stderr, "read_sero_data_italy: file %s contains an empty line\n", path.c_str());
      result = 1;
      break;
    }
    if (status == LINE_OUT_OF_MEMORY) {
      std::fprintf(stderr, "read_sero_data_italy: get_line error on file %s\n", path.c_str());
      result = 1;
      break;
    }
    // Only a message: the line is still parsed below, so a last row without a newline counts.
    if (status == LINE_NO_NEWLINE)
      std::fprintf(stderr, "read_sero_data_italy: line %d of file %s does not end in newline\n",
                   row, path.c_str());
    // Guards the arrays before the row is stored. A file of exactly NAGES_FIT rows meets the end
    // of the file first and passes.
    if (row >= NAGES_FIT) {
      std::fprintf(stderr, "read_epi_data: file %s has more than %d rows\n", path.c_str(),
                   NAGES_FIT);
      result = 1;
      break;
    }
    if (!read_case_line(line.get(), f, row, sep, path.c_str(), cases)) {
      result = 1;
      break;
    }
    cases.nbands[f] = row + 1;
  }
  std::fclose(fp);
  return result;
}

}  // namespace

int read_demo_data(char sep, std::string_view directory, const Calendar &calendar,
                   Demography &demography) {
  const int nyears = calendar.nyears();
  // Lines by fields of each table, read in this order, which is also the order of the printed
  // sums. The birth rates alone are not strict, so a short file of them is not refused for its
  // length.
  const DemoFile files[] = {
      {calendar.mortality_file(), "sum_MORT=%f\n", NAGES, nyears, mortality_entry, true},
      {calendar.birth_rate_file(), "sum_BIRTH_RATE=%f\n", nyears, 1, birth_rate_entry, false},
      {calendar.school_contacts_file(), "sum_contact_matrix_school=%f\n", NAGES, NAGES,
       school_entry, true},
      {calendar.other_contacts_file(), "sum_contact_matrix_others=%f\n", NAGES, NAGES,
       other_entry, true},
  };
  std::fprintf(stderr, "%s\n", std::string(directory).c_str());
  for (const DemoFile &file : files)
    if (read_demo_file(file, sep, directory, demography) != 0) return 1;
  return 0;
}

int read_epi_data(char sep, std::string_view directory, const Calendar &calendar, int fit_inc,
                  CaseData &cases) {
  // The slot of the year in the case data, counted from the first fitted year: a fit of 2003 to
  // 2005 uses slots 0, 1 and 2.
  int f = 0;
  for (int year = calendar.fit_first_year; year <= calendar.fit_last_year; ++year, ++f)
    if (read_case_file(year, f, sep, directory, fit_inc, cases) != 0) return 1;
  return 0;
}

InputsRead read_model_inputs(const FitSettings &settings, const RunOptions &options,
                             ModelInputs &inputs) {
  // Must be set before the two reads below, which take the calendar from inputs and not from
  // settings.
  inputs.calendar = settings.calendar;
  inputs.gamma = settings.gamma;
  inputs.observation = {options.fit_inc, options.neg_bin, settings.distribution_likelihood};
  if (read_demo_data('\t', options.directory, inputs.calendar, inputs.demography) != 0)
    return InputsRead::DEMOGRAPHY;
  if (read_epi_data('\t', options.directory, inputs.calendar, options.fit_inc, inputs.cases) != 0)
    return InputsRead::CASES;
  return InputsRead::OK;
}
