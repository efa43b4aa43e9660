/*
 * Turns a parameter file of key and value lines into FitSettings and refuses values the run cannot
 * use. The KEYS table drives the work: parse_line finds a key's entry and calls its take function,
 * which stores the value and returns a complaint, empty when the value is accepted. The check
 * functions read the same text without storing it and word their complaints for a separate check.
 * read_param handles the lines first and then the combinations, in a fixed order: the calendar,
 * the named proposal file, the independence sampler's keys, the priors. The order matters because
 * later stages read settings that earlier ones filled.
 */
#include "input/read_param.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "numerics/parameters.hpp"
#include "common/calendar.hpp"
#include "common/global.hpp"
#include "input/get_line.hpp"
#include "input/prior_key.hpp"
#include "input/proposal_file.hpp"
#include "input/strict_fields.hpp"
#include "input/whole_number.hpp"

namespace {

constexpr size_t TOKEN_CAPACITY = 100;  // 99 characters and the terminator

// The cast is needed because isspace is undefined for a negative char, which a byte above 127 is
// where char is signed.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Copies the first token at or after `text` into `token`. Returns false when
// the token does not fit; an absent token leaves `token` empty.
bool read_token(const char *text, char (&token)[TOKEN_CAPACITY]) {
  while (*text != '\0' && is_space(*text)) ++text;
  // Leading white space is skipped above, so an all-blank text gives length 0 and an empty token,
  // which parse_line reports as a missing key or value.
  size_t length = 0;
  while (text[length] != '\0' && !is_space(text[length])) {
    // Tested before the store, so that one place stays free for the terminator: a token of 99
    // characters fits, and the 100th character makes the read fail instead of being cut off.
    if (length == TOKEN_CAPACITY - 1) return false;
    token[length] = text[length];
    ++length;
  }
  token[length] = '\0';
  return true;
}

// Reads a RUN_FILES value: "all", "accepted" or "none". False for anything else.
bool parse_run_files(const char *value, RunFiles *out) {
  // The comparison is exact and sensitive to case: "All" matches none of these names.
  static const struct {
    const char *name;
    RunFiles value;
  } NAMES[] = {{"all", RunFiles::ALL}, {"accepted", RunFiles::ACCEPTED}, {"none", RunFiles::NONE}};
  for (const auto &n : NAMES)
    if (std::strcmp(value, n.name) == 0) {
      *out = n.value;
      return true;
    }
  // `*out` is untouched here, so a refused value leaves the setting as it was.
  return false;
}

// A year: digits with an optional minus sign, within the int range.
bool read_year(const char *text, int &value) {
  // The sign is taken off before the digits are read: "-44" is read as 44 and negated below.
  const bool negative = *text == '-';
  if (!read_whole_number(text + (negative ? 1 : 0), value)) return false;
  if (negative) value = -value;
  return true;
}

// The lenient checks put the value in quotes; the complaints built by refused() show it bare.
std::string quoted(const char *value) { return std::string("'") + value + "'"; }

// The complaint of a strict key as the run prints it: ": KEY what, not VALUE".
std::string refused(const ParamKey &key, const char *what, const char *value) {
  return std::string(": ") + key.name + " " + what + ", not " + value;
}

// The check's wording of a complaint the run prints with refused().
std::string as_check(std::string complaint) {
  // Drops the two characters ": " that refused() puts in front. A parse function must therefore
  // begin its complaint with them, or the check loses the first two letters of the message. An
  // empty complaint stays empty, as it means the value was accepted.
  return complaint.empty() ? complaint : complaint.substr(2);
}

// ---- Lenient keys: read as atof and atoi read them, as always ----------------

std::string take_atof(const ParamKey &key, const char *value, FitSettings &settings) {
  *key.real(settings) = std::atof(value);
  // The empty string tells parse_line that the value was taken. atof complains about nothing: text
  // that does not begin with a number gives 0, and whatever follows a number is ignored, so "0.5x"
  // is read as 0.5. Finding such values is left to the key's check function.
  return "";
}
// The entry must have a `whole` accessor, which is called without a test for null; take_atof needs
// `real` in the same way.
std::string take_atoi(const ParamKey &key, const char *value, FitSettings &settings) {
  *key.whole(settings) = std::atoi(value);
  // atoi stops at the first character that is not a digit, so "1e4" is taken as 1, where
  // check_count is there to object to such a value.
  return "";
}

// `bounds` is just the text shown for the interval and must agree with lo, lo_open and hi. lo_open
// excludes the lower end itself, while hi is always included.
std::string check_real_in(const ParamKey &key, const char *value, double lo, bool lo_open,
                          double hi, const char *bounds) {
  double number = 0.0;
  if (!read_finite_real(value, number))
    return std::string(key.name) + " takes a number, not " + quoted(value);
  // With lo 0, a value of 0 passes for SD_BETA (lo_open false) and is refused for OVERDISPSTART
  // (lo_open true). An upper bound of HUGE_VAL lets every finite number through.
  if (number < lo || (lo_open && number == lo) || number > hi)
    return std::string(key.name) + " " + value + " is outside " + bounds;
  return "";
}
std::string check_at_least_0(const ParamKey &key, const char *value) {
  return check_real_in(key, value, 0.0, false, HUGE_VAL, "[0, inf)");
}
std::string check_above_0(const ParamKey &key, const char *value) {
  return check_real_in(key, value, 0.0, true, HUGE_VAL, "(0, inf)");
}
// Both ends belong to the interval, so a reported fraction of exactly 0 or 1 passes here. The
// stricter demand of the log / logit scale is made in sampler_key_problems and
// independence_key_problems.
std::string check_fraction(const ParamKey &key, const char *value) {
  return check_real_in(key, value, 0.0, false, 1.0, "[0, 1]");
}
std::string check_count(const ParamKey &key, const char *value) {
  // Filled by the reader and then dropped: the check needs to know only whether the text reads as
  // a whole number.
  int number = 0;
  return read_whole_number(value, number)
             ? ""
             : std::string(key.name) + " takes a whole number in digits, not " + quoted(value);
}

// ---- Strict keys: a value they cannot use is refused -------------------------

std::string take_run_files(const ParamKey &, const char *value, FitSettings &settings) {
  if (parse_run_files(value, &settings.run_files)) return "";
  return std::string(" sets RUN_FILES to ") + value + "; it must be all, accepted or none";
}
std::string check_run_files(const ParamKey &, const char *value) {
  // Receives the parsed value and is discarded; the check has no settings to put it in.
  RunFiles unused;
  if (parse_run_files(value, &unused)) return "";
  return std::string("RUN_FILES is ") + value + "; it must be all, accepted or none";
}

// A strict key's reading, parse(key, value, into): the complaint as the run
// prints it, or empty; with `into`, the value goes to its setting there. The
// run takes the value with it; the check only reads it, in its own wording.
using Parse = std::string (*)(const ParamKey &, const char *, FitSettings *);
// The parse function is a template argument, so each instantiation is an ordinary function with
// the signature the table's take column holds.
template <Parse parse>
std::string take_parsed(const ParamKey &key, const char *value, FitSettings &settings) {
  return parse(key, value, &settings);
}
// Passing a null `into` is what makes this a dry run. Every parse function must test `into` before
// storing, and must judge the value from the text alone.
template <Parse parse>
std::string check_parsed(const ParamKey &key, const char *value) {
  return as_check(parse(key, value, nullptr));
}

std::string parse_exact(const ParamKey &key, const char *value, FitSettings *into) {
  // Whole strings are compared, so "01", "1.0" and "yes" are refused. After this test the value is
  // a single digit, which makes value[0] - '0' below exactly 0 or 1.
  if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0)
    return refused(key, "must be 0 or 1", value);
  if (into) into->exact_metropolis = value[0] - '0';
  return "";
}

// The same rule as parse_exact, but stored through the entry's `whole` accessor, so that one
// function can serve any 0 / 1 key.
std::string parse_switch(const ParamKey &key, const char *value, FitSettings *into) {
  if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0)
    return refused(key, "must be 0 or 1", value);
  if (into) *key.whole(*into) = value[0] - '0';
  return "";
}

std::string parse_adapt(const ParamKey &key, const char *value, FitSettings *into) {
  // The chain's covariance needs two states.
  int number = 0;
  // 0 is accepted as "no adaptation" and 2 is the smallest number that adapts; 1 is the single
  // count singled out for refusal.
  if (!read_whole_number(value, number) || number == 1)
    return refused(key, "must be 0 (no adaptation) or a whole number of at least 2", value);
  if (into) into->adapt_iterations = number;
  return "";
}

std::string take_text(const ParamKey &key, const char *value, FitSettings &settings) {
  *key.text(settings) = value;
  // Any text is accepted at this point. Whether the proposal file it names can be read is found
  // out in read_named_proposal, after all lines are parsed.
  return "";
}
std::string check_nothing(const ParamKey &, const char *) { return ""; }

std::string parse_year(const ParamKey &key, const char *value, FitSettings *into) {
  int year = 0;
  // Judges a single year. How the years relate to each other is left to calendar_problem, because
  // the other calendar keys may stand on later lines.
  if (!read_year(value, year)) return refused(key, "must be a year in digits", value);
  if (into) *key.whole(*into) = year;
  return "";
}

std::string parse_burnin(const ParamKey &key, const char *value, FitSettings *into) {
  int years = 0;
  // The test of the number relies on the read having succeeded, so the read comes first. 0 reads
  // as a whole number and is refused by the second condition.
  if (!read_whole_number(value, years) || years < 1)
    return refused(key, "must be a whole number of years of at least 1", value);
  if (into) *key.whole(*into) = years;
  return "";
}

std::string parse_population(const ParamKey &key, const char *value, FitSettings *into) {
  double number = 0.0;
  // Written as !(number > 0.0), so that anything failing to compare as positive is refused, 0
  // included.
  if (!read_finite_real(value, number) || !(number > 0.0))
    return refused(key, "must be a positive number of persons", value);
  if (into) *key.real(*into) = number;
  return "";
}

// The tag goes into file names: letters, digits, '-' and '_' only.
std::string parse_tag(const ParamKey &key, const char *value, FitSettings *into) {
  // An empty tag would pass this loop, but parse_line has already refused a line without a value.
  // The dot and the slash are refused, so a tag cannot lead into another directory.
  for (const char *c = value; *c != '\0'; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '-' && *c != '_')
      return refused(key, "must be letters, digits, '-' and '_' only", value);
  if (into) *key.text(*into) = value;
  return "";
}

std::string parse_distribution(const ParamKey &key, const char *value, FitSettings *into) {
  // Gets its value in one of the two branches that match; the third returns before it is read.
  DistributionLikelihood read;
  if (std::strcmp(value, "dirichlet-multinomial") == 0)
    read = DistributionLikelihood::DIRICHLET_MULTINOMIAL;
  else if (std::strcmp(value, "multinomial") == 0)
    read = DistributionLikelihood::MULTINOMIAL;
  else
    return refused(key, "must be dirichlet-multinomial or multinomial", value);
  // Stored only when the key is given. Without the line the setting keeps the default FitSettings
  // gives it, which the key's help text describes as the negative binomial.
  if (into) into->distribution_likelihood = read;
  return "";
}

// A number of the range [lo, hi] that reads whole.
std::string parse_number_within(const ParamKey &key, const char *value, double lo, double hi,
                                const char *what, FitSettings *into) {
  double number = 0.0;
  // Both ends are allowed: for ADAPT_FORGET_RATE 0 and 0.99 pass and 1 is refused. `what` has to
  // state the same range as lo and hi, since it is the text the user sees.
  if (!read_finite_real(value, number) || !(number >= lo && number <= hi))
    return refused(key, what, value);
  if (into) *key.real(*into) = number;
  return "";
}

// Below 1, so that the window keeps the latest states.
std::string parse_forget(const ParamKey &key, const char *value, FitSettings *into) {
  return parse_number_within(key, value, 0.0, 0.99, "must be a number from 0 to 0.99", into);
}

std::string parse_target(const ParamKey &key, const char *value, FitSettings *into) {
  return parse_number_within(key, value, 0.01, 0.99, "must be a number from 0.01 to 0.99", into);
}

std::string parse_weight(const ParamKey &key, const char *value, FitSettings *into) {
  return parse_number_within(key, value, 0.0, 1e9, "must be a number from 0 to 1e9", into);
}

// One of two words, the second setting the flag.
std::string parse_choice(const ParamKey &key, const char *value, const char *off, const char *on,
                         const char *what, FitSettings *into) {
  // `off` is stored as 0 and `on` as 1, so the order of the two words in a call fixes the meaning
  // of the setting: "haario" gives adapt_forgetting 0 and "forgetting" gives 1.
  const bool is_on = std::strcmp(value, on) == 0;
  if (!is_on && std::strcmp(value, off) != 0) return refused(key, what, value);
  if (into) *key.whole(*into) = is_on ? 1 : 0;
  return "";
}
std::string parse_adaptation(const ParamKey &key, const char *value, FitSettings *into) {
  return parse_choice(key, value, "haario", "forgetting", "must be haario or forgetting", into);
}
std::string parse_scale(const ParamKey &key, const char *value, FitSettings *into) {
  std::string complaint = parse_choice(key, value, "original", "log", "must be original or log", into);
  // Remembers that the key was written at all. independence_key_problems uses this to refuse an
  // explicit "original" while accepting a file without the key, although both leave
  // proposal_scale_log other than 1.
  if (into && complaint.empty()) into->proposal_scale_named = true;
  return complaint;
}
std::string parse_sampler(const ParamKey &key, const char *value, FitSettings *into) {
  return parse_choice(key, value, "random-walk", "independence",
                      "must be random-walk or independence", into);
}

// `k` is the parameter's index, fixed at compile time, so each PRIOR_ entry has its own
// instantiation and needs no accessor in the table.
template <int k>
std::string parse_prior(const ParamKey &key, const char *value, FitSettings *into) {
  ParameterPrior prior;
  // The value arrives with its tabs, because the PRIOR_ entries set tab_fields. `prior` is a
  // local, copied to the settings only when no problem is found, so a refused prior does not
  // replace an earlier one.
  const std::string why = prior_value_problem(value, k, prior);
  if (!why.empty()) return std::string(": ") + key.name + " " + why;
  if (into) into->priors[k] = prior;
  return "";
}

// Where a key's value goes in the settings.
template <auto member>
auto field(FitSettings &s) {
  // The member pointer is a template argument and the return type follows the member's type, so
  // field<&FitSettings::gamma> is a plain function that fits the `real` column and one of an int
  // member fits `whole`.
  return &(s.*member);
}
template <auto member>
auto calendar_field(FitSettings &s) {
  // The same for a member of the calendar nested in the settings.
  return &(s.calendar.*member);
}
template <int k>
double *start_of(FitSettings &s) {
  // Points into the settings passed in, so the pointer is good only as long as they are.
  return &s.start[k];
}
template <int k>
double *width_of(FitSettings &s) {
  return &s.widths[k];
}

// One entry per key. After the take and check functions come the accessors in the order real,
// whole, text, then tab_fields; accessors left out at the end are null. The accessor must sit in
// the column its take function calls: take_atoi on NSIM uses `whole`, so `real` is nullptr before
// it. Keys whose parse function names its setting directly, such as EXACT_METROPOLIS, have none. A
// new calendar key belongs in CALENDAR_KEYS too, or calendar_problem cannot point at its line.
const ParamKey KEYS[] = {
    {"GAMMA", true, "1", "removal rate, per week", take_atof, check_at_least_0, field<&FitSettings::gamma>},
    {"NSIM", true, "20", "iterations of the chain, the evaluation of the start values included",
     take_atoi, check_count, nullptr, field<&FitSettings::nsim>},
    {"BETASTART", true, "1.1947", "start value of BETA, the transmission rate per week", take_atof,
     check_at_least_0, start_of<P_BETA>},
    {"ALPHASTART", true, "0.005",
     "start value of ALPHA, the yearly trend of the school contacts among ages 0 to 3", take_atof,
     check_at_least_0, start_of<P_ALPHA>},
    {"OVERDISPSTART", true, "5",
     "start value of OVERDISP, the negative binomial size (the Dirichlet concentration of "
     "DISTRIBUTION_LIKELIHOOD dirichlet-multinomial)",
     take_atof, check_above_0, start_of<P_OVERDISP>},
    {"UNDERREPSTART", true, "0.3", "start value of UNDERREP, the fraction of infections reported",
     take_atof, check_fraction, start_of<P_UNDERREP>},
    {"SD_BETA", true, "0.00919", "width of the Gaussian proposal step of BETA (0 holds it)",
     take_atof, check_at_least_0, width_of<P_BETA>},
    {"SD_ALPHA", true, "0.001", "width of the proposal step of ALPHA", take_atof, check_at_least_0,
     width_of<P_ALPHA>},
    {"SD_OVERDISP", true, "0.5", "width of the proposal step of OVERDISP", take_atof,
     check_at_least_0, width_of<P_OVERDISP>},
    {"SD_UNDERREP", true, "0.02", "width of the proposal step of UNDERREP", take_atof,
     check_at_least_0, width_of<P_UNDERREP>},
    {"RUN_FILES", false, "all",
     "which CumInfByAge_N and seropos files are kept: all, accepted or none", take_run_files,
     check_run_files},
    {"LOG_LIKELIHOOD_TERMS", false, "0",
     "1: the run of iteration 0 writes its log likelihood term by term to "
     "output_files/log_likelihood_terms (a line per fitted year); 0: it does not",
     take_parsed<parse_switch>, check_parsed<parse_switch>, nullptr,
     field<&FitSettings::log_likelihood_terms>},
    {"EXACT_METROPOLIS", false, "0", "1: accept on the plain likelihood ratio; 0: the default rule",
     take_parsed<parse_exact>, check_parsed<parse_exact>},
    {"ADAPT_ITERATIONS", false, "0",
     "N (at least 2): tune the proposal over the first N iterations; 0: no tuning",
     take_parsed<parse_adapt>, check_parsed<parse_adapt>},
    {"PROPOSAL_FILE", false, "",
     "a proposal file whose covariance replaces the widths (relative: from the start directory)",
     take_text, check_nothing, nullptr, nullptr, field<&FitSettings::proposal_file>},
    {"ADAPTATION", false, "haario",
     "haario: the adaptation over all states; forgetting: over the recent states, with a scale "
     "tuned to ADAPT_ACCEPTANCE_TARGET",
     take_parsed<parse_adaptation>, check_parsed<parse_adaptation>, nullptr, field<&FitSettings::adapt_forgetting>},
    {"ADAPT_FORGET_RATE", false, "0.5",
     "ADAPTATION forgetting: share of the iterations so far whose states are dropped",
     take_parsed<parse_forget>, check_parsed<parse_forget>, field<&FitSettings::adapt_forget_rate>},
    {"ADAPT_ACCEPTANCE_TARGET", false, "0.234",
     "ADAPTATION forgetting: the acceptance rate the scale is tuned toward",
     take_parsed<parse_target>, check_parsed<parse_target>, field<&FitSettings::adapt_acceptance_target>},
    {"ADAPT_INITIAL_VCV_WEIGHT", false, "1",
     "ADAPTATION forgetting: states' worth of weight of the start proposal",
     take_parsed<parse_weight>, check_parsed<parse_weight>, field<&FitSettings::adapt_initial_vcv_weight>},
    {"PROPOSAL_SCALE", false, "original",
     "log: steps on the log scale (logit for UNDERREP), with EXACT_METROPOLIS 1; original: as "
     "given",
     take_parsed<parse_scale>, check_parsed<parse_scale>, nullptr, field<&FitSettings::proposal_scale_log>},
    {"SAMPLER", false, "random-walk",
     "random-walk: Gaussian steps from the state; independence: candidates drawn from the t "
     "proposal file PROPOSAL_FILE names, whatever the state (with EXACT_METROPOLIS 1)",
     take_parsed<parse_sampler>, check_parsed<parse_sampler>, nullptr,
     field<&FitSettings::sampler_independence>},
    {"FIRST_YEAR", false, "1850", "first calendar year: the demography's first column",
     take_parsed<parse_year>, check_parsed<parse_year>, nullptr, calendar_field<&Calendar::first_year>},
    {"LAST_YEAR", false, "2015", "last calendar year", take_parsed<parse_year>,
     check_parsed<parse_year>, nullptr, calendar_field<&Calendar::last_year>},
    {"FIT_FIRST_YEAR", false, "1991", "first fitted year (after FIRST_YEAR)",
     take_parsed<parse_year>, check_parsed<parse_year>, nullptr, calendar_field<&Calendar::fit_first_year>},
    {"FIT_LAST_YEAR", false, "2015", "last fitted year (at most LAST_YEAR)",
     take_parsed<parse_year>, check_parsed<parse_year>, nullptr, calendar_field<&Calendar::fit_last_year>},
    {"FIRST_YEAR_POPULATION", false, "35673400",
     "persons in FIRST_YEAR: the burn-in is scaled to it", take_parsed<parse_population>,
     check_parsed<parse_population>, calendar_field<&Calendar::first_year_population>},
    {"CONTACT_YEAR", false, "2012",
     "year of contact trend factor 1; the years after it repeat its contacts",
     take_parsed<parse_year>, check_parsed<parse_year>, nullptr, calendar_field<&Calendar::contact_year>},
    {"SEROLOGY_YEAR", false, "2003", "year whose end the seropos file describes",
     take_parsed<parse_year>, check_parsed<parse_year>, nullptr, calendar_field<&Calendar::serology_year>},
    {"BURNIN_YEARS", false, "201", "years run at the rates of FIRST_YEAR before the rescale",
     take_parsed<parse_burnin>, check_parsed<parse_burnin>, nullptr, calendar_field<&Calendar::burnin_years>},
    {"DATA_TAG", false, "FR", "the tag in the names of the demography and contact files",
     take_parsed<parse_tag>, check_parsed<parse_tag>, nullptr, nullptr, calendar_field<&Calendar::data_tag>},
    {"DISTRIBUTION_LIKELIHOOD", false, "dirichlet-multinomial",
     "with -fitinc 0: score each year's band counts against the model's band shares "
     "(dirichlet-multinomial or multinomial); absent: the negative binomial",
     take_parsed<parse_distribution>, check_parsed<parse_distribution>},
    {"PRIOR_BETA", false, "lognormal\t0\t1",
     "with EXACT_METROPOLIS 1, the prior of BETA: FAMILY<tab>P1<tab>P2 of R's densities "
     "(normal MEAN SD, lognormal MEANLOG SDLOG, gamma SHAPE RATE, beta SHAPE1 SHAPE2, uniform "
     "MIN MAX), cut to the parameter's bounds; absent: flat on them",
     take_parsed<parse_prior<P_BETA>>, check_parsed<parse_prior<P_BETA>>, nullptr, nullptr,
     nullptr, true},
    {"PRIOR_ALPHA", false, "normal\t0\t0.01", "the prior of ALPHA, as PRIOR_BETA's",
     take_parsed<parse_prior<P_ALPHA>>, check_parsed<parse_prior<P_ALPHA>>, nullptr, nullptr,
     nullptr, true},
    {"PRIOR_OVERDISP", false, "gamma\t2\t0.1",
     "the prior of OVERDISP, as PRIOR_BETA's (flat, OVERDISP's posterior is improper)",
     take_parsed<parse_prior<P_OVERDISP>>, check_parsed<parse_prior<P_OVERDISP>>, nullptr,
     nullptr, nullptr, true},
    {"PRIOR_UNDERREP", false, "beta\t2\t5", "the prior of UNDERREP, as PRIOR_BETA's",
     take_parsed<parse_prior<P_UNDERREP>>, check_parsed<parse_prior<P_UNDERREP>>, nullptr,
     nullptr, nullptr, true},
};

// The keys of the calendar, whose combination is checked after the file.
const char *const CALENDAR_KEYS[] = {
    "FIRST_YEAR",   "LAST_YEAR",     "FIT_FIRST_YEAR", "FIT_LAST_YEAR", "FIRST_YEAR_POPULATION",
    "CONTACT_YEAR", "SEROLOGY_YEAR", "BURNIN_YEARS",   "DATA_TAG"};

// How reading a whole file went.
enum class WholeFile { READ, NOT_OPENED, READ_ERROR };

// The whole of the file `path` into `bytes`.
WholeFile read_bytes(const char *path, std::string &bytes) {
  // Binary mode keeps the bytes exactly as they are in the file, carriage returns included.
  FILE *fp = std::fopen(path, "rb");
  if (fp == nullptr) return WholeFile::NOT_OPENED;
  // Reached only once the file is open, so a file that cannot be opened leaves `bytes` as it was.
  bytes.clear();
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, fp)) > 0;) bytes.append(buffer, n);
  // fread returns 0 both at the end of the file and on an error, so the error flag tells them
  // apart. It has to be read before fclose.
  const bool ok = !std::ferror(fp);
  std::fclose(fp);
  return ok ? WholeFile::READ : WholeFile::READ_ERROR;
}

// A proposal file named in the parameter file is read with it, so that a bad
// one is refused before anything is written.
int read_named_proposal(std::string_view directory, FitSettings &settings) {
  // No file named is no error here. The independence sampler, which cannot do without one, is
  // refused later by independence_key_problems.
  if (settings.proposal_file.empty()) return 0;
  const std::string path = named_proposal_path(settings, directory);
  // An independence chain's proposal is a t, or a mixture of t's, on the
  // log / logit scale.
  if (settings.sampler_independence == 1) {
    // Read into a local and handed to the settings last, so a refused file does not change
    // settings.t_proposal. A plain t proposal file is read as a mixture of one component.
    TMixture t;
    if (read_t_mixture_file(path.c_str(), t) != 0) return 1;
    // The reader above keeps the numbers only; this second pass over the file keeps its text in
    // the settings as well.
    if (read_bytes(path.c_str(), settings.proposal_text) != WholeFile::READ) {
      std::fprintf(stderr, "read_param: error reading file %s\n", path.c_str());
      return 1;
    }
    settings.t_proposal = t;
    return 0;
  }
  ChainMatrix covariance;
  int frozen_at = 0;
  // Filled from the header of the file: plain parameter names mean the original scale, log(BETA)
  // and the like the unconstrained one.
  StepScale scale = StepScale::ORIGINAL;
  if (read_proposal_file(path.c_str(), covariance, frozen_at, scale) != 0) return 1;
  if (read_bytes(path.c_str(), settings.proposal_text) != WholeFile::READ) {
    std::fprintf(stderr, "read_param: error reading file %s\n", path.c_str());
    return 1;
  }
  // A covariance of log / logit steps is no covariance of the parameters' own steps.
  if ((scale == StepScale::UNCONSTRAINED) != (settings.proposal_scale_log == 1)) {
    // Both scales are named because either side may be the one to change. A file headed log(BETA)
    // read without PROPOSAL_SCALE log gives "holds steps on the log scale; the parameter file asks
    // for PROPOSAL_SCALE original".
    std::fprintf(stderr,
                 "read_param: the proposal file %s holds steps on the %s scale; the parameter "
                 "file asks for PROPOSAL_SCALE %s\n",
                 path.c_str(), scale == StepScale::UNCONSTRAINED ? "log" : "original",
                 settings.proposal_scale_log == 1 ? "log" : "original");
    return 1;
  }
  // Reached only when the file has been read and its scale agrees with PROPOSAL_SCALE.
  settings.proposal_covariance = covariance;
  return 0;
}

// Parses one line; returns false after a message when it is malformed.
bool parse_line(const char *line, char sep, const char *file, int line_number, KeyLines &lines,
                FitSettings &settings) {
  char key[TOKEN_CAPACITY] = "";
  char value[TOKEN_CAPACITY] = "";
  // The first separator of the line ends the key; later ones belong to the value, which matters
  // for the priors with their several fields.
  const char *separator = std::strchr(line, sep);
  if (separator == nullptr) {
    std::fprintf(stderr,
                 "read_param: line %d of file %s has no separator between key and value%s\n",
                 line_number, file, comma_hint(line, sep, 2).c_str());
    return false;
  }
  // The value is one token, so words after it are ignored: "GAMMA", a tab and "1 per week" gives
  // "1". The length limit is applied before the key is looked up and so holds for remarks as well.
  if (!read_token(line, key) || !read_token(separator + 1, value)) {
    std::fprintf(stderr,
                 "read_param: line %d of file %s holds a token longer than %zu characters; "
                 "give a path (PROPOSAL_FILE) relative to the start directory to shorten it\n",
                 line_number, file, TOKEN_CAPACITY - 1);
    return false;
  }
  if (key[0] == '\0' || value[0] == '\0') {
    std::fprintf(stderr, "read_param: line %d of file %s lacks a %s\n", line_number, file,
                 key[0] == '\0' ? "key" : "value");
    return false;
  }
  lines[key] = line_number;
  const ParamKey *known = find_param_key(key);
  // An unknown key is not an error, so a misspelt one is passed over without a message here.
  // nearest_param_key can suggest the name that was meant.
  if (known == nullptr) return true;  // a remark
  // A value of several fields is the rest of the line, less the white space
  // that ends it (a carriage return among it).
  std::string fields = separator + 1;
  while (!fields.empty() && is_space(fields.back())) fields.pop_back();
  // Entries with tab_fields get the trimmed rest of the line, the others the first token. For
  // PRIOR_ALPHA the first token alone would be "normal", without its mean and standard deviation.
  const std::string complaint =
      known->take(*known, known->tab_fields ? fields.c_str() : value, settings);
  if (complaint.empty()) return true;
  std::fprintf(stderr, "read_param: line %d of file %s%s\n", line_number, file, complaint.c_str());
  return false;
}

}  // namespace

// A view of the static table, valid for the whole run.
std::span<const ParamKey> param_keys() { return KEYS; }

// The match is exact, case included. The pointer leads into the static table, so callers may keep
// it and must not free it; null means that the key is unknown.
const ParamKey *find_param_key(std::string_view name) {
  for (const ParamKey &k : KEYS)
    if (name == k.name) return &k;
  return nullptr;
}

// Recognises a remark by its '#'. parse_line does not ask this: it passes over every key the table
// lacks, whether or not it starts that way.
bool is_remark_key(std::string_view key) { return !key.empty() && key[0] == '#'; }

const char *nearest_param_key(std::string_view name) {
  const char *best = KEYS[0].name;
  // The largest possible start value lets the first real distance win. The comparison below is
  // strict, so of several equally near names the one that comes first in KEYS is returned.
  size_t best_distance = SIZE_MAX;
  for (const ParamKey &k : KEYS)
    if (const size_t d = edit_distance(name, k.name); d < best_distance) {
      best_distance = d;
      best = k.name;
    }
  // Not null, whatever the name: even one unlike every key gets the nearest of them, so it is for
  // the caller to decide whether the suggestion is worth showing.
  return best;
}

// Returns true with the line and the complaint when the calendar as a whole does not hold
// together. `*what` is written either way, `*line` only when there is a problem.
bool calendar_problem(const Calendar &calendar, const KeyLines &lines, int *line,
                      std::string *what) {
  // Set by Calendar::problem to the key it blames, which need not be one the file contains.
  std::string key;
  *what = calendar.problem(&key);
  if (what->empty()) return false;
  *line = 0;
  // When the file sets the blamed key, its own line is the one to report.
  if (const auto at = lines.find(key); at != lines.end()) {
    *line = at->second;
    return true;
  }
  // The key it names keeps its default: the file's calendar keys made it wrong.
  for (const char *k : CALENDAR_KEYS)
    if (const auto at = lines.find(k); at != lines.end()) *line = std::max(*line, at->second);
  *what += " (" + key + " is not set and keeps its default)";
  return true;
}

// Returns 0, or 1 after a message. On 1 the settings may be partly filled and are not to be used
// for a run.
int read_param(const char *file, char sep, std::string_view directory, FitSettings &settings) {
  // Everything goes back to its default first, so a key missing from the file does not keep a
  // value from an earlier read.
  settings = FitSettings{};
  // The bytes are read once: the lines are parsed from them, and the
  // checkpoint digests them.
  std::string bytes;
  // The three outcomes are told apart for the message; the first two return before any line is
  // parsed.
  switch (read_bytes(file, bytes)) {
    case WholeFile::NOT_OPENED:
      std::fprintf(stderr, "read_param: error opening file %s for reading\n", file);
      return 1;
    case WholeFile::READ_ERROR:
      std::fprintf(stderr, "read_param: error reading file %s\n", file);
      return 1;
    case WholeFile::READ:
      break;
  }
  // get_line reads from a FILE, so the bytes are wrapped in a memory stream, opened for reading
  // only. The stream uses the string's own storage, so `bytes` must not change or go away while it
  // is open.
  FILE *fp = fmemopen(bytes.data(), bytes.size(), "r");
  if (fp == nullptr) {
    std::fprintf(stderr, "read_param: error reading file %s\n", file);
    return 1;
  }
  KeyLines lines;
  // Kept as a flag and not returned at once, so that the stream is closed on every path out of the
  // loop.
  int result = 0;
  // Counts from 1, as an editor does. Reading stops at the first line that is refused, so one run
  // reports one faulty line.
  for (int line_number = 1;; ++line_number) {
    LineBuffer line;
    const int status = get_line(line, fp);
    if (status == LINE_EOF) break;
    // An empty line is refused, not skipped, even at the end of the file.
    if (status == LINE_EMPTY) {
      std::fprintf(stderr, "read_param: file %s contains an empty line\n", file);
      result = 1;
      break;
    }
    if (status == LINE_OUT_OF_MEMORY) {
      std::fprintf(stderr, "read_param: get_line error on file %s\n", file);
      result = 1;
      break;
    }
    // Only a warning: a last line without its newline is still parsed just below.
    if (status == LINE_NO_NEWLINE)
      std::fprintf(stderr, "read_param: line of file %s does not end in newline\n", file);
    if (!parse_line(line.get(), sep, file, line_number, lines, settings)) {
      result = 1;
      break;
    }
  }
  if (result == 0 && std::ferror(fp)) {
    std::fprintf(stderr, "read_param: error reading file %s\n", file);
    result = 1;
  }
  // Closed before the move in the next line, because the stream still refers to the storage of
  // `bytes`.
  std::fclose(fp);
  // The text is kept even when a line was refused, as `result` is not consulted here.
  settings.parameter_text = std::move(bytes);
  int line = 0;
  std::string what;
  // Waits for the whole file because the calendar keys may come in any order. Checked line by
  // line, a new FIRST_YEAR would be compared with a default LAST_YEAR that a later line replaces.
  if (result == 0 && calendar_problem(settings.calendar, lines, &line, &what)) {
    std::fprintf(stderr, "read_param: line %d of file %s: %s\n", line, file, what.c_str());
    result = 1;
  }
  // Comes after the lines because SAMPLER decides which kind of file is expected and
  // PROPOSAL_SCALE which scale, and both may stand below PROPOSAL_FILE.
  if (result == 0) result = read_named_proposal(directory, settings);
  // The independence sampler's keys, against each other and the t proposal.
  for (const KeyProblem &p : result == 0 ? independence_key_problems(settings)
                                         : std::vector<KeyProblem>{}) {
    // The blamed key may be missing from the file, for instance EXACT_METROPOLIS left at its
    // default or a start value not given; the message then names the file alone. All of these
    // problems are printed, not just the first.
    if (const auto at = lines.find(p.key); at != lines.end())
      std::fprintf(stderr, "read_param: line %d of file %s: %s\n", at->second, file, p.what.c_str());
    else
      std::fprintf(stderr, "read_param: file %s: %s\n", file, p.what.c_str());
    result = 1;
  }
  // The priors beside the other keys, once every key is read.
  for (const KeyProblem &p : prior_key_problems(settings)) {
    // Stops when an earlier stage failed and also after the first prior problem, since that sets
    // `result`. At most one complaint about the priors is printed.
    if (result != 0) break;
    std::fprintf(stderr, "read_param: line %d of file %s: %s\n", lines[p.key], file,
                 p.what.c_str());
    result = 1;
  }
  // It is the presence of SAMPLER that counts, not its value: a file that spells out "SAMPLER
  // random-walk" sets the flag too.
  settings.warns_at_start = sets_a_prior(settings.priors) || lines.contains("SAMPLER");
  return result;
}

// Gives the path to open, or an empty string when no file is named.
std::string named_proposal_path(const FitSettings &settings, std::string_view directory) {
  const std::string &named = settings.proposal_file;
  if (named.empty()) return "";
  // A path starting with '/' is used as it stands; anything else is taken relative to the start
  // directory.
  return named[0] == '/' ? named : prefixed_path(directory, named);
}

// Collects problems and prints nothing. read_param itself asks only independence_key_problems, so
// the random-walk combinations found here are reported only by whoever calls this function. An
// empty vector means no problem was found.
std::vector<KeyProblem> sampler_key_problems(const FitSettings &settings) {
  std::vector<KeyProblem> problems;
  if (settings.adapt_forgetting == 1 && settings.adapt_iterations == 0)
    problems.push_back(
        {"ADAPTATION", "ADAPTATION forgetting needs ADAPT_ITERATIONS, the iterations it adapts over"});
  if (settings.sampler_independence == 1) {
    const std::vector<KeyProblem> independence = independence_key_problems(settings);
    problems.insert(problems.end(), independence.begin(), independence.end());
    // The rules below concern random-walk steps. The independence sampler has its own version of
    // them, so they are not applied twice.
    return problems;
  }
  if (settings.proposal_scale_log != 1) return problems;
  if (settings.exact_metropolis != 1)
    problems.push_back({"PROPOSAL_SCALE",
                        "PROPOSAL_SCALE log needs EXACT_METROPOLIS 1 (the Jacobian enters the "
                        "exact rule only)"});
  // log(0) and logit(1) are not numbers: a moving parameter must start inside the box.
  const ChainPoint &starts = settings.start;
  // A width of 0 holds the parameter at its start and takes no logarithm of a moving value, so a
  // held ALPHA may start at 0.
  const ChainPoint &widths = settings.widths;
  for (int k = 0; k < NPARAMS; ++k)
    if (widths[k] > 0.0 && (starts[k] <= 0.0 || (k == P_UNDERREP && starts[k] >= 1.0))) {
      // snprintf cuts a message that does not fit and still terminates it, so an odd start value
      // cannot run past the array.
      char what[160];
      std::snprintf(what, sizeof what,
                    "with PROPOSAL_SCALE log, %sSTART = %g must lie strictly inside its bounds",
                    PARAMETER_NAMES[k], starts[k]);
      // The problem carries the name of the key to change, as in BETASTART, so that a caller can
      // look up its line.
      problems.push_back({std::string(PARAMETER_NAMES[k]) + "START", what});
    }
  return problems;
}

// Needs settings.t_proposal to be loaded, so read_param calls it after read_named_proposal. It
// gathers every conflict instead of stopping at the first.
std::vector<KeyProblem> independence_key_problems(const FitSettings &settings) {
  std::vector<KeyProblem> problems;
  if (settings.sampler_independence != 1) return problems;
  if (settings.exact_metropolis != 1)
    problems.push_back({"SAMPLER",
                        "SAMPLER independence needs EXACT_METROPOLIS 1 (the proposal density "
                        "enters the exact rule only)"});
  // The place where a missing file is caught, as read_named_proposal accepts an empty name.
  if (settings.proposal_file.empty())
    problems.push_back({"SAMPLER",
                        "SAMPLER independence needs PROPOSAL_FILE, a t proposal file (df, "
                        "location and scale matrix on the log / logit scale)"});
  if (settings.adapt_iterations > 0)
    problems.push_back({"ADAPT_ITERATIONS",
                        "SAMPLER independence does not adapt: ADAPT_ITERATIONS must be 0"});
  if (settings.adapt_forgetting == 1)
    problems.push_back(
        {"ADAPTATION", "SAMPLER independence does not adapt: ADAPTATION forgetting is refused"});
  // Leaving PROPOSAL_SCALE out is fine, since this sampler works on the log / logit scale anyway.
  // Writing "original" is refused because it contradicts that.
  if (settings.proposal_scale_named && settings.proposal_scale_log != 1)
    problems.push_back({"PROPOSAL_SCALE",
                        "SAMPLER independence draws on the log / logit scale: PROPOSAL_SCALE, "
                        "if given, must be log"});
  // log(0) and logit(1) are not numbers: a parameter the t moves must start inside the box.
  const ChainMatrix &scale = moving_scale(settings.t_proposal);
  // Here the diagonal of the proposal's scale matrix tells which parameters move, in place of the
  // SD_ widths: scale[k][k] is 0 for a held one, whose start is then not tested.
  const ChainPoint &starts = settings.start;
  for (int k = 0; k < NPARAMS; ++k)
    if (scale[k][k] > 0.0 && !(starts[k] > 0.0 && (k != P_UNDERREP || starts[k] < 1.0))) {
      // The condition above is the negation of "inside the bounds", so a start that is not a
      // number, which atof can produce from "nan", is refused as well. UNDERREPSTART 1 fails on
      // the upper bound, while OVERDISPSTART 5 passes because only UNDERREP has one here.
      char what[200];
      std::snprintf(what, sizeof what,
                    "with SAMPLER independence, %sSTART = %g must lie strictly inside its bounds "
                    "(the t proposal moves it on the log / logit scale)",
                    PARAMETER_NAMES[k], starts[k]);
      problems.push_back({std::string(PARAMETER_NAMES[k]) + "START", what});
    }
  return problems;
}
