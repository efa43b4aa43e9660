/*
 * Checks what a start directory holds before a fit and either lists what is wrong, by file and
 * line, or describes the checked setup in one sentence. check_inputs drives it: it stops at once
 * if the parameter file cannot be opened, otherwise fills the settings from that file, then reads
 * the proposal file, and last the demography, contact and case files, whose names and sizes come
 * from the calendar just read. Each text file passes through each_line, which hands its lines to a
 * callback, while a FileProblems object caps what is reported for that file. All findings land in
 * one shared vector, so they appear in the order of these steps. check_summary then words the
 * settings and band counts gathered on the way.
 */
#include "input/input_check.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "common/calendar.hpp"
#include "common/global.hpp"
#include "input/get_line.hpp"
#include "input/prior_key.hpp"
#include "input/proposal_file.hpp"
#include "input/read_param.hpp"
#include "input/strict_fields.hpp"
#include "input/whole_number.hpp"
#include "numerics/parameters.hpp"

namespace {

// Lines of one file reported at most; the rest are counted in one more line.
constexpr int PROBLEM_LINES_PER_FILE = 10;

// Collects the problems of one file, at most PROBLEM_LINES_PER_FILE of them
// by line, and the count of the others.
class FileProblems {
 public:
  // Keeps a reference to the caller's vector, which must outlive this object because the
  // destructor may still append to it.
  FileProblems(std::vector<InputProblem> &all, std::string file)
      : all_(all), file_(std::move(file)) {}
  ~FileProblems() {
    if (more_ > 0)
      all_.push_back({file_, 0,
                      std::to_string(more_) + " more line" + (more_ == 1 ? "" : "s") +
                          " with problems"});
  }
  // A copy would carry the same more_ and append the closing count a second time from its own
  // destructor.
  FileProblems(const FileProblems &) = delete;
  FileProblems &operator=(const FileProblems &) = delete;
  void add(int line, std::string what) {
    if (line > 0 && lines_ == PROBLEM_LINES_PER_FILE) {
      ++more_;
      return;
    }
    if (line > 0) ++lines_;
    all_.push_back({file_, line, std::move(what)});
  }
  const std::string &file() const { return file_; }

 private:
  std::vector<InputProblem> &all_;
  std::string file_;
  // Entries already listed with a line number; it stops rising at PROBLEM_LINES_PER_FILE, after
  // which more_ grows instead.
  int lines_ = 0;
  int more_ = 0;
};

// Takes the zero-based index and words it from one: k = 0 gives "field 1".
std::string ordinal_field(size_t k) { return "field " + std::to_string(k + 1); }

// Reads a file line by line, calling on_line(number, text) for each; reports
// a file that cannot be opened, an empty line and a carriage return itself.
// Returns the number of lines, or -1 when the file could not be opened.
template <class OnLine>
int each_line(FileProblems &problems, OnLine on_line) {
  FILE *fp = std::fopen(problems.file().c_str(), "r");
  if (fp == nullptr) {
    problems.add(0, "is missing or cannot be opened");
    return -1;
  }
  int number = 0;
  for (;;) {
    LineBuffer line;
    const int status = get_line(line, fp);
    if (status == LINE_EOF) break;
    // Counted before the status is looked at, so empty lines and lines with a carriage return are
    // part of the total. A 90-line table with one empty line then gets one entry for that line and
    // no second one about its length.
    ++number;
    // Must come before the text is built: the buffer is null in this case, and a std::string
    // cannot be made from a null pointer.
    if (status == LINE_OUT_OF_MEMORY) {
      problems.add(number, "could not be read (out of memory)");
      break;
    }
    if (status == LINE_EMPTY) {
      problems.add(number, "is empty");
      continue;
    }
    // Both a line ended by a newline and a last line without one arrive here and are treated
    // alike.
    std::string text = line.get();
    if (!text.empty() && text.back() == '\r') {
      problems.add(number, "ends in a carriage return (save the file with Unix line ends)");
      continue;
    }
    on_line(number, text);
  }
  // Tells a read error from a plain end of file, and has to be asked before fclose, after which
  // the stream may not be used.
  if (std::ferror(fp)) problems.add(0, "could not be read");
  std::fclose(fp);
  return number;
}

// A table of `rows` lines of `fields` numbers of at least 0.
void check_table(std::vector<InputProblem> &all, std::string_view directory,
                 const std::string &name, int rows, int fields, const char *rows_are,
                 const char *fields_are, char sep) {
  FileProblems problems(all, prefixed_path(directory, "input_files/" + name));
  const int lines = each_line(problems, [&](int number, const std::string &text) {
    // Keeps an over-long file from yielding a field complaint for each extra line; the total is
    // compared once after the reading.
    if (number > rows) return;  // counted below
    const std::vector<std::string> values = split_fields(text.c_str(), sep);
    // The first fault found in a line ends its check, so this callback reports a line at most
    // once.
    if (static_cast<int>(values.size()) != fields) {
      problems.add(number, "has " + std::to_string(values.size()) + " fields, " +
                               std::to_string(fields) + " expected (" + fields_are + ")" +
                               comma_hint(text.c_str(), sep, fields));
      return;
    }
    for (size_t k = 0; k < values.size(); ++k) {
      double value = 0.0;
      if (!read_finite_real(values[k].c_str(), value)) {
        problems.add(number, ordinal_field(k) + " '" + values[k] + "' is not a number");
        return;
      }
      if (value < 0.0) {
        problems.add(number, ordinal_field(k) + " " + values[k] + " is negative");
        return;
      }
    }
  });
  // A return of -1 means the file did not open, which each_line has already reported, so the
  // length is compared only for a file that was read.
  if (lines >= 0 && lines != rows)
    problems.add(0, "has " + std::to_string(lines) + " lines, " + std::to_string(rows) +
                        " expected (" + rows_are + ")");
}

std::string years_text(int first, int last) {
  return std::to_string(first) + ".." + std::to_string(last);
}

void check_demography(std::vector<InputProblem> &all, std::string_view directory,
                      const Calendar &calendar, char sep) {
  // Used as the width of the mortality table but as the length of the birth-rate table. The
  // default calendar 1850..2015 gives 166 years: 90 lines of 166 fields for mortality, 166 lines
  // of one field for births. The caller comes here only with a calendar that has no problem.
  const int nyears = calendar.nyears();
  const std::string years = "years " + years_text(calendar.first_year, calendar.last_year);
  const std::string ages = "ages 0.." + std::to_string(NAGES - 1);
  check_table(all, directory, calendar.mortality_file(), NAGES, nyears, ages.c_str(),
              years.c_str(), sep);
  check_table(all, directory, calendar.birth_rate_file(), nyears, 1, years.c_str(),
              "one birth rate", sep);
  check_table(all, directory, calendar.school_contacts_file(), NAGES, NAGES, "exposed ages",
              "contact ages", sep);
  check_table(all, directory, calendar.other_contacts_file(), NAGES, NAGES, "exposed ages",
              "contact ages", sep);
}

void check_case_file(std::vector<InputProblem> &all, const RunOptions &options, int year,
                     char sep, BandCounts &bands) {
  const int fit_inc = options.fit_inc;
  const std::string family = fit_inc != 0 ? "var_inc_" : "distr_cases_by_age_";
  FileProblems problems(all, prefixed_path(options.directory,
                                           "input_files/" + family + std::to_string(year)));
  const int lines = each_line(problems, [&](int number, const std::string &text) {
    if (number > NAGES_FIT) return;  // counted below
    const std::vector<std::string> fields = split_fields(text.c_str(), sep);
    if (fields.size() != 4) {
      problems.add(number, "has " + std::to_string(fields.size()) +
                               " fields, 4 expected (first age, last age, observed cases, "
                               "reference population)" +
                               comma_hint(text.c_str(), sep, 4));
      return;
    }
    int values[4];
    for (size_t k = 0; k < 4; ++k)
      if (!read_whole_number(fields[k].c_str(), values[k])) {
        // "-5" is whole: what is wrong with it is its sign.
        int magnitude = 0;
        // Reached only when the field did not read as a whole number. Skipping the sign and
        // reading again separates "-5", reported as negative, from "-x", reported as no number. An
        // empty field can be indexed here, since element 0 of an empty std::string is its
        // terminating zero.
        const bool negative =
            fields[k][0] == '-' && read_whole_number(fields[k].c_str() + 1, magnitude);
        problems.add(number, ordinal_field(k) + " '" + fields[k] +
                                 (negative ? "' is negative: ages, cases and populations are 0 "
                                             "or more"
                                           : "' is not a whole number in digits"));
        return;
      }
    // Testing the last age against 89 and the first against the last bounds both. "80 95" fails
    // the first test and "20 10" the second, while "85 89" and a single-age band such as "0 0"
    // pass. The population test that follows applies to the incidence fit only.
    if (values[1] > NAGES - 1 || values[0] > values[1])
      problems.add(number, "band from age " + fields[0] + " to age " + fields[1] +
                               " is not within 0 to " + std::to_string(NAGES - 1) +
                               " with the first age not above the last");
    else if (fit_inc != 0 && values[2] > 0 && values[3] == 0)
      problems.add(number, "has cases but a reference population of 0: no cases are expected");
  });
  // Unlike the tables, a case file may be shorter than its limit: 8 bands are accepted, 13 are
  // not.
  if (lines > NAGES_FIT)
    problems.add(0, "has " + std::to_string(lines) + " lines, at most " +
                        std::to_string(NAGES_FIT) + " (one per age band)");
  // Widens the range kept across the fitted years; files of 8 and 12 lines end as fewest 8 and
  // most 12. Lengths are cut to NAGES_FIT, and a file that did not open leaves the range alone.
  if (lines >= 0) {
    bands.fewest = std::min(bands.fewest, std::min(lines, NAGES_FIT));
    bands.most = std::max(bands.most, std::min(lines, NAGES_FIT));
  }
}

// Gives 0 for a key the file does not set, so a problem with a value left at its default is
// reported against the file without a line number.
int line_of(const KeyLines &lines, const char *key) {
  const auto at = lines.find(key);
  return at == lines.end() ? 0 : at->second;
}

// Adds file and line to the problems found by the function of the same name outside this
// namespace, which knows only keys.
void sampler_key_problems(const FitSettings &settings, const KeyLines &lines,
                          FileProblems &problems) {
  for (const KeyProblem &p : ::sampler_key_problems(settings))
    problems.add(line_of(lines, p.key.c_str()), p.what);
}

// The parameter file, by the reader's table of keys. Returns the lines of
// the keys it sets.
KeyLines check_parameter_file(std::vector<InputProblem> &all, std::string_view directory,
                              char sep, FitSettings &settings) {
  // Starts from the defaults, so a key that is absent, or whose value is refused below, leaves its
  // default in place for the later checks.
  settings = FitSettings{};
  const std::string path = prefixed_path(directory, "input_files/parameters");
  KeyLines lines;
  {
    FileProblems problems(all, path);
    each_line(problems, [&](int number, const std::string &text) {
      // Only the first separator splits the line; later ones stay in the value, which keys marked
      // tab_fields may contain.
      const size_t at = text.find(sep);
      if (at == std::string::npos) {
        problems.add(number, "has no tab between key and value" + comma_hint(text.c_str(), sep, 2));
        return;
      }
      const std::string key = text.substr(0, at);
      std::string value = text.substr(at + 1);
      // Remark lines leave before the tests on the key's form and name, so they may repeat or hold
      // spaces, but they still need a separator to get this far.
      if (is_remark_key(key)) return;
      if (key.empty() || key.find_first_of(" \t\v\f") != std::string::npos) {
        problems.add(number, "the key '" + key + "' is empty or holds white space");
        return;
      }
      const ParamKey *known = find_param_key(key);
      if (known == nullptr) {
        problems.add(number, "unknown key " + key + " (nearest known key: " +
                                 nearest_param_key(key) + ")");
        return;
      }
      if (const auto first = lines.find(key); first != lines.end()) {
        problems.add(number, "key " + key + " is set again (first on line " +
                                 std::to_string(first->second) + "; a run takes this line's)");
      }
      // Recorded before the value is examined: a required key with a bad value is then not called
      // missing as well, and problems found later between keys can point to this line.
      lines[key] = number;
      if (value.empty()) {
        problems.add(number, key + " has no value");
        return;
      }
      if (!known->tab_fields && value.find_first_of(" \t\v\f") != std::string::npos) {
        problems.add(number, key + " has more than one value or white space in it: '" + value +
                                 "'");
        return;
      }
      // The value is stored only after its check returns an empty text, so no refused value
      // reaches the settings.
      const std::string complaint = known->check(*known, value.c_str());
      if (!complaint.empty()) {
        problems.add(number, complaint);
        return;
      }
      known->take(*known, value.c_str(), settings);
    });
    for (const ParamKey &k : param_keys())
      if (k.required && lines.find(k.name) == lines.end())
        problems.add(0, std::string("the required key ") + k.name + " is missing (" + k.meaning +
                            ")");
    // From here on the settings are judged as a whole, which has to wait until every line has been
    // taken, as the keys may come in any order.
    int line = 0;
    std::string what;
    if (calendar_problem(settings.calendar, lines, &line, &what)) problems.add(line, what);
    // The start values are checked against the t proposal the chain would
    // move them with; a file that cannot be read is reported on its own.
    if (settings.sampler_independence == 1 && !settings.proposal_file.empty())
      read_t_mixture_quietly(named_proposal_path(settings, directory).c_str(),
                             settings.t_proposal);
    sampler_key_problems(settings, lines, problems);
    for (const KeyProblem &p : prior_key_problems(settings))
      problems.add(line_of(lines, p.key.c_str()), p.what);
  }
  return lines;
}

// A start directory whose parameter file cannot be read: one line naming
// what is not there, rather than every key and file missing. False when the
// parameter file opens.
bool start_directory_unreadable(std::vector<InputProblem> &all, const std::string &directory) {
  namespace fs = std::filesystem;
  const std::string parameters = prefixed_path(directory, "input_files/parameters");
  if (FILE *fp = std::fopen(parameters.c_str(), "r")) {
    std::fclose(fp);
    return false;
  }
  // The directory prefix ends in a slash, which is cut off for the message: "run1/" is named
  // "run1". An empty prefix means the working directory.
  const std::string named = directory.empty() ? "." : directory.substr(0, directory.size() - 1);
  const fs::path dir(named);
  // Passing an error_code selects the overloads that return false instead of throwing. The code
  // itself is not read, so a failed query counts as "not there". The tests below run from the
  // outermost fault inwards, each relying on the ones before it having been ruled out.
  std::error_code error;
  const char *const holds = "a start directory holds input_files/ with the parameter file and the "
                            "data files";
  if (!fs::exists(dir, error))
    all.push_back({named, 0, std::string("no such directory (") + holds + ")"});
  else if (!fs::is_directory(dir, error))
    all.push_back({named, 0, std::string("is not a directory (") + holds + ")"});
  else if (!fs::is_directory(dir / "input_files", error) && fs::exists(dir / "parameters", error))
    all.push_back({named, 0,
                   "holds parameters but no input_files/: it looks like an input_files directory "
                   "itself; give -e the directory it lies in"});
  else if (!fs::is_directory(dir / "input_files", error))
    all.push_back({named, 0, std::string("holds no input_files/ (") + holds + ")"});
  else
    all.push_back({parameters, 0,
                   "is missing or cannot be opened (the parameter file; tools/make_start_dir "
                   "writes one with every key)"});
  return true;
}

}  // namespace

std::string format_problem(const InputProblem &problem) {
  if (problem.line == 0) return problem.file + ": " + problem.what;
  return problem.file + ":" + std::to_string(problem.line) + ": " + problem.what;
}

CheckedInputs check_inputs(char sep, const RunOptions &options) {
  CheckedInputs checked;
  std::vector<InputProblem> &all = checked.problems;
  FitSettings &settings = checked.settings;
  // Returns with default settings and the one entry just added, so a mistyped directory does not
  // also bring a complaint for each data file.
  if (start_directory_unreadable(all, options.directory)) return checked;
  const KeyLines lines = check_parameter_file(all, options.directory, sep, settings);
  std::string key;
  // Only whether the reason is empty matters here; it decides further down if the data files can
  // be looked for.
  const bool calendar_ok = settings.calendar.problem(&key).empty();
  if (!settings.proposal_file.empty()) {
    const std::string path = named_proposal_path(settings, options.directory);
    ProposalProblem problem;
    // The same setting names two kinds of file, and sampler_independence chooses which form it is
    // checked against and read as.
    if (settings.sampler_independence == 1 ? t_mixture_file_problem(path.c_str(), problem)
                                           : proposal_file_problem(path.c_str(), problem)) {
      all.push_back({path, problem.line, problem.line > 0 ? "the line " + problem.what
                                                          : problem.what});
    } else if (settings.sampler_independence == 1) {
      // Which parameters the chain moves; the file reads, as the check just saw.
      read_t_mixture_quietly(path.c_str(), settings.t_proposal);
    } else {
      // The reader needs somewhere to put these two; only the covariance is kept in the settings.
      int frozen_at = 0;
      StepScale scale = StepScale::ORIGINAL;
      read_proposal_file(path.c_str(), settings.proposal_covariance, frozen_at, scale);
    }
  }
  // Runs after the proposal has been loaded, since the settings passed on carry it. Warnings are
  // kept apart from problems.
  checked.warnings = improper_posterior_warnings(settings, options.fit_inc);
  for (const KeyProblem &p : improper_posterior_problems(settings, options.fit_inc))
    all.push_back({prefixed_path(options.directory, "input_files/parameters"),
                   line_of(lines, p.key.c_str()), p.what});
  if (options.fit_inc == 1 && options.neg_bin != 1)
    all.push_back({"-negbin", 0, "values other than 1 are not available with -fitinc 1"});
  // Without a calendar that works the data files cannot be named.
  if (!calendar_ok) return checked;
  // Both kinds of data file depend on the calendar: its tag and year range for the demography, its
  // fitted years for the case files, 25 of them from 1991 to 2015 by default.
  check_demography(all, options.directory, settings.calendar, sep);
  for (int year = settings.calendar.fit_first_year; year <= settings.calendar.fit_last_year;
       ++year)
    check_case_file(all, options, year, sep, checked.bands);
  return checked;
}

// The text says "no problem" without looking at checked.problems, so it is meant for a result
// whose list is empty.
std::string check_summary(const CheckedInputs &checked, const RunOptions &options) {
  const FitSettings &settings = checked.settings;
  const Calendar &c = settings.calendar;
  const BandCounts &last_bands = checked.bands;
  const int fit_inc = options.fit_inc;
  const DistributionLikelihood distribution = settings.distribution_likelihood;
  char population[32];
  // Prints whole persons, 35673400 rather than the 35673400.000000 of std::to_string; snprintf
  // cuts a number too long for the buffer instead of overrunning it.
  std::snprintf(population, sizeof population, "%.0f", c.first_year_population);
  // Stands for every incidence fit whatever distribution is set, which is why the sentence below
  // adds a note when that key is set but has no effect.
  const char *likelihood = "negative binomial";
  if (fit_inc == 0 && distribution == DistributionLikelihood::DIRICHLET_MULTINOMIAL)
    likelihood = "Dirichlet-multinomial";
  else if (fit_inc == 0 && distribution == DistributionLikelihood::MULTINOMIAL)
    likelihood = "multinomial";
  // One number when all the case files read have equally many bands, such as "12", otherwise a
  // range such as "8 to 12".
  const std::string bands = last_bands.fewest == last_bands.most
                                ? std::to_string(last_bands.most)
                                : std::to_string(last_bands.fewest) + " to " +
                                      std::to_string(last_bands.most);
  const char *run_files = settings.run_files == RunFiles::ALL        ? "all"
                          : settings.run_files == RunFiles::ACCEPTED ? "accepted"
                                                                     : "none";
  std::string line = "inputs checked, no problem: calendar " +
                     years_text(c.first_year, c.last_year) + " (" + std::to_string(c.nyears()) +
                     " years, burn-in " + std::to_string(c.burnin_years) + " years, " +
                     population + " persons in " + std::to_string(c.first_year) + ", tag " +
                     c.data_tag + "), fit years " + years_text(c.fit_first_year, c.fit_last_year) +
                     " (" + std::to_string(c.nyears_fit()) + " files " +
                     (fit_inc != 0 ? "var_inc_*" : "distr_cases_by_age_*") + ", " + bands +
                     " bands), contact year " + std::to_string(c.contact_year) +
                     ", serology year " + std::to_string(c.serology_year) + ", NSIM " +
                     std::to_string(settings.nsim) + ", -fitinc " + std::to_string(fit_inc) +
                     ", likelihood " + likelihood +
                     (fit_inc != 0 && distribution != DistributionLikelihood::NONE
                          ? " (DISTRIBUTION_LIKELIHOOD applies to -fitinc 0 only)"
                          : "") +
                     ", rule " +
                     (settings.exact_metropolis != 0 ? "exact" : "default") +
                     (settings.sampler_independence != 0 ? ", sampler independence" : "") +
                     ", adaptation " +
                     (settings.adapt_iterations != 0 ? std::to_string(settings.adapt_iterations) : "none") +
                     ", proposal " +
                     (settings.proposal_file.empty()          ? "widths"
                      : settings.sampler_independence != 0 ? "t file " + settings.proposal_file
                                                           : "file " + settings.proposal_file) +
                     ", RUN_FILES " + run_files;
  // The priors only where the file sets one, as the keys are new.
  if (sets_a_prior(settings.priors))
    for (int k = 0; k < NPARAMS; ++k)
      line += std::string(k == 0 ? ", priors " : ", ") + PARAMETER_NAMES[k] + " " +
              prior_words(settings.priors[k]);
  // Once one prior is set, the line lists all NPARAMS parameters, including those left without a
  // prior of their own.
  return line;
}
