/*
 * Cuts a start directory down to a shorter span of years in two steps. The first works out the new
 * calendar from the source's, checks it and notes each anchor year it had to move; the second
 * writes the input files for that calendar, slicing the tables that run over years and copying the
 * rest. Both return a message for the user when they refuse or fail. The second relies on the
 * first having kept the cut within the source's years.
 */
#include "cut_calendar.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "input/strict_fields.hpp"

namespace {

std::string year_text(int year) { return std::to_string(year); }

// Appends to lines, so a caller that reuses the vector clears it first. Reaching the end of the
// file sets failbit, which is why success is judged by bad() alone.
bool read_lines(const std::string &path, std::vector<std::string> &lines) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return !in.bad();
}

bool write_lines(const std::string &path, const std::vector<std::string> &lines) {
  std::ofstream out(path);
  for (const std::string &line : lines) out << line << '\n';
  // Closing before the check flushes the buffer, so a write that fails only then, as on a full
  // disk, is still reported.
  out.close();
  return !out.fail();
}

// The caller ensures that from + count does not exceed fields.size(); nothing is checked here.
std::string joined(const std::vector<std::string> &fields, size_t from, size_t count) {
  std::string line;
  for (size_t k = from; k < from + count; ++k) line += (k > from ? "\t" : "") + fields[k];
  return line;
}

// The parameter file with the calendar keys set to the cut's: a key the file
// sets keeps its line, the others are added at its end.
std::vector<std::string> cut_parameters(const std::vector<std::string> &lines, const Calendar &c) {
  char population[40];
  // Seventeen significant digits are enough for a double to be read back unchanged.
  std::snprintf(population, sizeof population, "%.17g", c.first_year_population);
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"FIRST_YEAR", year_text(c.first_year)},
      {"LAST_YEAR", year_text(c.last_year)},
      {"FIT_FIRST_YEAR", year_text(c.fit_first_year)},
      {"FIT_LAST_YEAR", year_text(c.fit_last_year)},
      {"FIRST_YEAR_POPULATION", population},
      {"CONTACT_YEAR", year_text(c.contact_year)},
      {"SEROLOGY_YEAR", year_text(c.serology_year)}};
  std::vector<std::string> out;
  std::map<std::string, bool> set;
  for (const std::string &line : lines) {
    // On a line without a tab, find gives npos and the whole line is taken as the key.
    const std::string key = line.substr(0, line.find('\t'));
    bool replaced = false;
    for (const auto &[name, value] : settings)
      if (key == name) {
        out.push_back(name + "\t" + value);
        set[name] = replaced = true;
      }
    if (!replaced) out.push_back(line);
  }
  // Looking up a name that no line had set inserts false, so exactly the missing keys are added.
  for (const auto &[name, value] : settings)
    if (!set[name]) out.push_back(name + "\t" + value);
  return out;
}

}  // namespace

// A fit_first or fit_last of 0 asks for the default. The cut is filled in step by step and notes
// are appended to, so after a refusal cut may hold a half-made calendar that must not be used.
std::string cut_calendar(const Calendar &source, int first, int last, int fit_first, int fit_last,
                         double population, Calendar &cut, std::string &notes) {
  const std::string source_years =
      year_text(source.first_year) + ".." + year_text(source.last_year);
  if (first < source.first_year || last > source.last_year || first > last)
    return "the years " + year_text(first) + ".." + year_text(last) +
           " are not within the calendar " + source_years + " of the start directory cut from";
  cut = source;
  cut.first_year = first;
  cut.last_year = last;
  // The default fit starts no earlier than the cut's second year. With source fit years
  // 1991..2015, a cut of 1995..2010 is fitted over 1996..2010.
  cut.fit_first_year = fit_first != 0 ? fit_first : std::max(source.fit_first_year, first + 1);
  cut.fit_last_year = fit_last != 0 ? fit_last : std::min(source.fit_last_year, last);
  // The defaults can fail here too: a cut of 1850..1980 from fit years 1991..2015 gives
  // 1991..1980, which is empty.
  if (cut.fit_first_year < source.fit_first_year || cut.fit_last_year > source.fit_last_year ||
      cut.fit_first_year > cut.fit_last_year)
    return "the fit years " + year_text(cut.fit_first_year) + ".." + year_text(cut.fit_last_year) +
           " are not within the fit years " + year_text(source.fit_first_year) + ".." +
           year_text(source.fit_last_year) + " whose case files the start directory holds";
  if (first != source.first_year) {
    // Written as a negation so that NaN is refused along with zero and negative numbers.
    if (!(population > 0.0))
      return "the cut starts in " + year_text(first) + ", after the first year " +
             year_text(source.first_year) +
             " whose population the start directory gives: give "
             "the persons in " +
             year_text(first) + " with --population N or --population-file FILE";
    cut.first_year_population = population;
  } else if (population > 0.0) {
    cut.first_year_population = population;
  }
  // The anchors follow the cut where it leaves them out, and say so.
  if (cut.contact_year < first || cut.contact_year > last) {
    notes += "CONTACT_YEAR " + year_text(cut.contact_year) + " is outside the cut; it is now " +
             year_text(last) + " (ALPHA's trend is anchored there)\n";
    cut.contact_year = last;
  }
  // Unlike the contact year, this one may not be the cut's first year, hence <=. The replacement
  // needs fit_first_year to be settled already.
  if (cut.serology_year <= first || cut.serology_year > last) {
    notes += "SEROLOGY_YEAR " + year_text(cut.serology_year) + " is outside the cut; it is now " +
             year_text(cut.fit_first_year) + "\n";
    cut.serology_year = cut.fit_first_year;
  }
  std::string key;
  return cut.problem(&key);
}

// Returns an empty string on success. A failure part of the way leaves the files already written
// in place.
std::string write_cut(const CalendarCut &cut, const Calendar &source) {
  const Calendar &c = cut.calendar;
  const std::string from = cut.from + "/input_files/", to = cut.to + "/input_files/";
  // The number of leading years to drop: cutting 1850..2015 to start in 1900 gives 50, and field
  // 50, counted from 0, is the first kept. A cut starting before the source would wrap round to a
  // huge number.
  const size_t skip = static_cast<size_t>(c.first_year - source.first_year);
  const size_t years = static_cast<size_t>(c.nyears());

  std::vector<std::string> lines, out;
  if (!read_lines(from + source.mortality_file(), lines))
    return "cannot read " + from + source.mortality_file();
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::vector<std::string> fields = split_fields(lines[k].c_str(), '\t');
    // An exact field count keeps the slice taken by joined within the row and stops a malformed
    // table from being cut at the wrong years.
    if (fields.size() != static_cast<size_t>(source.nyears()))
      return from + source.mortality_file() + ":" + std::to_string(k + 1) + ": has " +
             std::to_string(fields.size()) + " fields, " + std::to_string(source.nyears()) +
             " expected";
    out.push_back(joined(fields, skip, years));
  }
  if (!write_lines(to + c.mortality_file(), out)) return "cannot write " + to + c.mortality_file();

  lines.clear();
  // The line count is checked before the slice below, whose iterators would otherwise run past the
  // end.
  if (!read_lines(from + source.birth_rate_file(), lines) || lines.size() < skip + years)
    return from + source.birth_rate_file() + " cannot be read or has fewer than " +
           std::to_string(source.nyears()) + " lines";
  out.assign(lines.begin() + static_cast<long>(skip),
             lines.begin() + static_cast<long>(skip + years));
  if (!write_lines(to + c.birth_rate_file(), out))
    return "cannot write " + to + c.birth_rate_file();

  std::vector<std::string> copied = {c.school_contacts_file(), c.other_contacts_file()};
  for (int year = c.fit_first_year; year <= c.fit_last_year; ++year)
    for (const char *family : {"var_inc_", "distr_cases_by_age_"})
      if (std::ifstream(from + family + year_text(year)))
        copied.push_back(family + year_text(year));
  for (const std::string &name : copied) {
    lines.clear();
    if (!read_lines(from + name, lines)) return "cannot read " + from + name;
    if (!write_lines(to + name, lines)) return "cannot write " + to + name;
  }

  // The parameters come last, so they are written only once all the tables and case files are in
  // place.
  lines.clear();
  if (!read_lines(from + "parameters", lines)) return "cannot read " + from + "parameters";
  if (!write_lines(to + "parameters", cut_parameters(lines, c)))
    return "cannot write " + to + "parameters";
  return "";
}
