// make_start_dir DIR FIRST_YEAR LAST_YEAR FIT_FIRST_YEAR FIT_LAST_YEAR [TAG]
//
// Writes the skeleton of a start directory for a calendar: DIR/input_files/
// parameters with every key the program knows, each after a remark line that
// says what it is, the calendar set as given, and DIR/layout, the list of the
// data files the program will read for it (name, lines, fields, content).
// The data files themselves are the user's to write; `msirfit -check 1 -e DIR`
// then says what is still missing or wrong.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "common/calendar.hpp"
#include "input/read_param.hpp"

namespace {

// Takes the command line's value of a calendar key as the parameter file
// would: a value the file would refuse is refused here, with the same words,
// rather than written into a file the check then rejects. Sets the key's
// value in `settings`.
bool take_calendar_value(const char *name, const char *value, FitSettings &settings) {
  const ParamKey *key = find_param_key(name);
  const std::string complaint = key->check(*key, value);
  if (!complaint.empty()) {
    std::fprintf(stderr, "make_start_dir: %s\n", complaint.c_str());
    return false;
  }
  key->take(*key, value, settings);
  return true;
}

std::string value_for(const ParamKey &key, const Calendar &c) {
  const std::string name = key.name;
  if (name == "FIRST_YEAR") return std::to_string(c.first_year);
  if (name == "LAST_YEAR") return std::to_string(c.last_year);
  if (name == "FIT_FIRST_YEAR") return std::to_string(c.fit_first_year);
  if (name == "FIT_LAST_YEAR") return std::to_string(c.fit_last_year);
  if (name == "CONTACT_YEAR") return std::to_string(c.contact_year);
  if (name == "SEROLOGY_YEAR") return std::to_string(c.serology_year);
  if (name == "DATA_TAG") return c.data_tag;
  return key.example_value;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 6 || argc > 7) {
    std::fprintf(stderr,
                 "usage: make_start_dir DIR FIRST_YEAR LAST_YEAR FIT_FIRST_YEAR FIT_LAST_YEAR "
                 "[TAG]\n");
    return 1;
  }
  const char *const keys[] = {"FIRST_YEAR", "LAST_YEAR", "FIT_FIRST_YEAR", "FIT_LAST_YEAR",
                              "DATA_TAG"};
  FitSettings settings;
  for (int k = 0; k + 2 < argc; ++k)
    if (!take_calendar_value(keys[k], argv[k + 2], settings)) return 1;
  Calendar &c = settings.calendar;
  // The contacts are anchored in the last year and the serology snapshot is
  // taken in the first fitted year until the user says otherwise.
  c.contact_year = c.last_year;
  c.serology_year = c.fit_first_year;
  std::string key;
  if (const std::string problem = c.problem(&key); !problem.empty()) {
    std::fprintf(stderr, "make_start_dir: %s\n", problem.c_str());
    return 1;
  }
  const std::string dir = argv[1];
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/input_files").c_str(), 0755);
  const std::string parameters = dir + "/input_files/parameters";
  struct stat existing;
  if (stat(parameters.c_str(), &existing) == 0) {
    std::fprintf(stderr, "make_start_dir: %s exists; it is left as it is\n", parameters.c_str());
    return 1;
  }
  FILE *p = std::fopen(parameters.c_str(), "w");
  if (p == nullptr) {
    std::perror(parameters.c_str());
    return 1;
  }
  std::fprintf(p, "#\tparameter file: KEY<tab>VALUE; a line whose key starts with # is a remark\n");
  for (const ParamKey &k : param_keys()) {
    std::fprintf(p, "#\t%s%s\n", k.required ? "" : "(optional) ", k.meaning);
    const std::string value = value_for(k, c);
    // A key without a value to start from is left as a remark.
    if (value.empty())
      std::fprintf(p, "#\t%s\tPATH\n", k.name);
    else
      std::fprintf(p, "%s\t%s\n", k.name, value.c_str());
  }
  std::fclose(p);

  const std::string layout_path = dir + "/layout";
  FILE *l = std::fopen(layout_path.c_str(), "w");
  if (l == nullptr) {
    std::perror(layout_path.c_str());
    return 1;
  }
  const std::string years = std::to_string(c.first_year) + ".." + std::to_string(c.last_year);
  std::fprintf(l, "files under input_files/ (tab-separated, full stop as decimal separator)\n");
  std::fprintf(l, "%s\t%d lines (ages 0..%d)\t%d fields (years %s)\tdeaths per person per year\n",
               c.mortality_file().c_str(), NAGES, NAGES - 1, c.nyears(), years.c_str());
  std::fprintf(l, "%s\t%d lines (years %s)\t1 field\tbirths per person per year\n",
               c.birth_rate_file().c_str(), c.nyears(), years.c_str());
  for (const std::string &m : {c.school_contacts_file(), c.other_contacts_file()})
    std::fprintf(l,
                 "%s\t%d lines (exposed age)\t%d fields (contact age)\tcontacts, relative: the "
                 "force of infection per week is BETA x the sum of prevalence x contacts\n",
                 m.c_str(), NAGES, NAGES);
  for (int year = c.fit_first_year; year <= c.fit_last_year; ++year)
    std::fprintf(l,
                 "var_inc_%d or distr_cases_by_age_%d\tat most %d lines (age bands)\t4 fields "
                 "(first age, last age, observed cases, reference population)\n",
                 year, year, NAGES_FIT);
  std::fclose(l);
  std::printf("make_start_dir: wrote %s and %s\n", parameters.c_str(), layout_path.c_str());
  return 0;
}
