// make_start_dir [--population N | --population-file FILE] DIR FIRST_YEAR LAST_YEAR
//                FIT_FIRST_YEAR FIT_LAST_YEAR [TAG]
// make_start_dir --cut FROM_DIR [--population N | --population-file FILE] DIR FIRST_YEAR
//                LAST_YEAR [FIT_FIRST_YEAR FIT_LAST_YEAR]
//
// The first form writes the skeleton of a start directory for a calendar:
// DIR/input_files/parameters with every key the program knows, each after a
// remark line that says what it is, the calendar and the persons in its first
// year set as given, and DIR/layout, the list of the data files the program
// will read for it (name, lines, fields, content). The data files themselves
// are the user's to write; `msirfit -check 1 -e DIR` then says what is still
// missing or wrong.
//
// The second form cuts the start directory FROM_DIR to the years FIRST..LAST
// of its calendar: the mortality columns and birth-rate lines of those years,
// the contact files, the case files of the fitted years within them, and its
// parameter file with the calendar keys set to the cut's.
//
// The persons in the first year are given (--population N) or taken from a
// file of lines YEAR<tab>PERSONS[<tab>PERSONS...], the sum of the line of the
// first year (--population-file FILE); a cut that keeps the first year keeps
// its population.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/calendar.hpp"
#include "common/global.hpp"
#include "cut_calendar.hpp"
#include "input/read_param.hpp"
#include "input/strict_fields.hpp"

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

// The persons of `year` in a file of lines YEAR<tab>PERSONS..., or 0 after a
// message.
double population_from_file(const std::string &path, int year) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "make_start_dir: cannot read the population file %s\n", path.c_str());
    return 0.0;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::vector<std::string> fields = split_fields(line.c_str(), '\t');
    if (fields[0] != std::to_string(year)) continue;
    double sum = 0.0;
    for (size_t k = 1; k < fields.size(); ++k) {
      double persons = 0.0;
      if (!read_finite_real(fields[k].c_str(), persons) || persons < 0.0) {
        std::fprintf(stderr, "make_start_dir: %s:%d: field %zu '%s' is not a number of persons\n",
                     path.c_str(), number, k + 1, fields[k].c_str());
        return 0.0;
      }
      sum += persons;
    }
    if (sum > 0.0) return sum;
    std::fprintf(stderr, "make_start_dir: %s:%d: no persons in %d\n", path.c_str(), number, year);
    return 0.0;
  }
  std::fprintf(stderr, "make_start_dir: %s has no line for %d (YEAR<tab>PERSONS)\n", path.c_str(),
               year);
  return 0.0;
}

// What the command line asks for.
struct Request {
  std::string cut_from;         // empty: a skeleton
  std::string population;       // --population
  std::string population_file;  // --population-file
  std::vector<const char *> words;
};

bool read_request(int argc, char **argv, Request &r) {
  for (int i = 1; i < argc; ++i) {
    std::string *option = nullptr;
    if (std::strcmp(argv[i], "--cut") == 0)
      option = &r.cut_from;
    else if (std::strcmp(argv[i], "--population") == 0)
      option = &r.population;
    else if (std::strcmp(argv[i], "--population-file") == 0)
      option = &r.population_file;
    if (option == nullptr) {
      r.words.push_back(argv[i]);
      continue;
    }
    if (i + 1 == argc) return false;
    *option = argv[++i];
  }
  if (!r.population.empty() && !r.population_file.empty()) return false;
  const size_t n = r.words.size();
  return r.cut_from.empty() ? n == 5 || n == 6 : n == 3 || n == 5;
}

// The persons in the calendar's first year as the request gives them, or 0
// when it gives none; -1 after a message when what it gives is wrong.
double requested_population(const Request &r, int first_year) {
  if (!r.population_file.empty()) {
    const double persons = population_from_file(r.population_file, first_year);
    return persons > 0.0 ? persons : -1.0;
  }
  if (r.population.empty()) return 0.0;
  FitSettings read;
  if (!take_calendar_value("FIRST_YEAR_POPULATION", r.population.c_str(), read)) return -1.0;
  return read.calendar.first_year_population;
}

bool parameter_file_is_new(const std::string &dir) {
  const std::string parameters = dir + "/input_files/parameters";
  struct stat existing;
  if (stat(parameters.c_str(), &existing) != 0) return true;
  std::fprintf(stderr, "make_start_dir: %s exists; it is left as it is\n", parameters.c_str());
  return false;
}

// The cut of another start directory: 0, or 1 after a message.
int cut_start_dir(const Request &r) {
  FitSettings settings;
  if (read_param((r.cut_from + "/input_files/parameters").c_str(), '\t', r.cut_from + "/",
                 settings) != 0)
    return 1;
  const Calendar source = settings.calendar;
  int years[4] = {0, 0, 0, 0};
  const char *const keys[] = {"FIRST_YEAR", "LAST_YEAR", "FIT_FIRST_YEAR", "FIT_LAST_YEAR"};
  for (size_t k = 1; k < r.words.size(); ++k) {
    const ParamKey &key = *find_param_key(keys[k - 1]);
    if (!take_calendar_value(key.name, r.words[k], settings)) return 1;
    years[k - 1] = *key.whole(settings);
  }
  const double population = requested_population(r, years[0]);
  if (population < 0.0) return 1;
  CalendarCut cut{r.cut_from, r.words[0], {}};
  std::string notes;
  if (const std::string why = cut_calendar(source, years[0], years[1], years[2], years[3],
                                           population, cut.calendar, notes);
      !why.empty()) {
    std::fprintf(stderr, "make_start_dir: %s\n", why.c_str());
    return 1;
  }
  mkdir(cut.to.c_str(), 0755);
  mkdir((cut.to + "/input_files").c_str(), 0755);
  if (!parameter_file_is_new(cut.to)) return 1;
  if (const std::string why = write_cut(cut, source); !why.empty()) {
    std::fprintf(stderr, "make_start_dir: %s\n", why.c_str());
    return 1;
  }
  const Calendar &c = cut.calendar;
  std::printf("%smake_start_dir: wrote %s/input_files cut to %d..%d (fit years %d..%d) from %s\n",
              notes.c_str(), cut.to.c_str(), c.first_year, c.last_year, c.fit_first_year,
              c.fit_last_year, cut.from.c_str());
  return 0;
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
  if (name == "FIRST_YEAR_POPULATION") {
    char persons[40];
    std::snprintf(persons, sizeof persons, "%.17g", c.first_year_population);
    return persons;
  }
  // A new fit samples the posterior; the default rule is the older program's.
  if (name == "EXACT_METROPOLIS") return "1";
  return key.example_value;
}

}  // namespace

int main(int argc, char **argv) {
  Request request;
  if (!read_request(argc, argv, request)) {
    std::fprintf(stderr,
                 "usage: make_start_dir [--population N | --population-file FILE] DIR FIRST_YEAR "
                 "LAST_YEAR FIT_FIRST_YEAR FIT_LAST_YEAR [TAG]\n"
                 "       make_start_dir --cut FROM_DIR [--population N | --population-file FILE] "
                 "DIR FIRST_YEAR LAST_YEAR [FIT_FIRST_YEAR FIT_LAST_YEAR]\n");
    return 1;
  }
  if (!request.cut_from.empty()) return cut_start_dir(request);
  const char *const keys[] = {"FIRST_YEAR", "LAST_YEAR", "FIT_FIRST_YEAR", "FIT_LAST_YEAR",
                              "DATA_TAG"};
  FitSettings settings;
  for (size_t k = 1; k < request.words.size(); ++k)
    if (!take_calendar_value(keys[k - 1], request.words[k], settings)) return 1;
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
  // The example's population is France's: a new calendar needs its own.
  const double population = requested_population(request, c.first_year);
  if (population < 0.0) return 1;
  if (population == 0.0) {
    std::fprintf(stderr,
                 "make_start_dir: give the persons in FIRST_YEAR %d, to which the burn-in is "
                 "scaled: --population N, or --population-file FILE with lines "
                 "YEAR<tab>PERSONS\n",
                 c.first_year);
    return 1;
  }
  c.first_year_population = population;
  const std::string dir = request.words[0];
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/input_files").c_str(), 0755);
  if (!parameter_file_is_new(dir)) return 1;
  const std::string parameters = dir + "/input_files/parameters";
  FILE *p = std::fopen(parameters.c_str(), "w");
  if (p == nullptr) {
    std::perror(parameters.c_str());
    return 1;
  }
  std::fprintf(p, "#\tparameter file: KEY<tab>VALUE; a line whose key starts with # is a remark\n");
  for (const ParamKey &k : param_keys()) {
    std::fprintf(p, "#\t%s%s\n", k.required ? "" : "(optional) ", k.meaning);
    const std::string value = value_for(k, c);
    // A key without a value to start from is left as a remark, and so is a
    // prior, which is the modeller's to choose.
    if (value.empty())
      std::fprintf(p, "#\t%s\tPATH\n", k.name);
    else if (k.tab_fields)
      std::fprintf(p, "#\t%s\t%s\n", k.name, value.c_str());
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
