// -check 1 on the bundled example with one thing broken at a time: every
// problem is reported as file:line: what, with status 1, and nothing is
// written; the example itself passes with a one-line summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "run_program.hpp"
#include "text_edit.hpp"

namespace fs = std::filesystem;
using namespace text_edit;

namespace {

// The tests copy input_files out of this directory before they edit anything, so the example in
// the source tree is only read.
const std::string EXAMPLE = std::string(MSIRFIT_SOURCE_DIR) + "/examples/france";
// The doubled slash is part of the expected text: the messages are compared character by
// character, and the program prints the start directory "s" and the path below it joined this way.
const std::string PARAMS = "s//input_files/parameters";

// One row of the table below. The members with a default can be left out at the end of a row, but
// a row that sets a later one must spell out those before it, which is why some rows carry empty
// braces and "s". An empty problem list switches the test to the passing branch, the only one that
// looks at warnings and summary.
struct CheckCase {
  const char *name;
  const char *file;                         // under s/input_files; empty: no edit
  std::function<std::string(std::string)> edit;  // of that file's text
  std::vector<std::string> problems;        // standard error, less the last line; none: passes
  std::vector<std::string> args = {};       // more options
  std::string start = "s";                  // the value of -e
  std::vector<std::string> warnings = {};   // of inputs without a problem, on standard error
  std::string summary = "";                 // the end of the summary of such inputs
  const char *t_file = nullptr;             // written to s/proposal_t when given
};

// The warning of -check for each parameter named, which moves with a flat
// prior on an open range.
std::vector<std::string> improper(std::vector<std::string> names) {
  // The lines come out in the order of the names given, and the test compares the whole error
  // stream, so callers must name the parameters in the order the program warns of them: OVERDISP,
  // then BETA, then ALPHA. OVERDISP has a text of its own; the others share one with the name
  // filled in.
  std::vector<std::string> lines;
  for (const std::string &n : names)
    lines.push_back(
        "msirfit -check: warning: " +
        (n == "OVERDISP"
             ? std::string("OVERDISP moves with a flat prior on [0, inf): as it grows the negative "
                           "binomial tends to a Poisson (the Dirichlet-multinomial to a "
                           "multinomial) and the likelihood to a positive constant, so the "
                           "posterior is improper and a long chain drifts off to large OVERDISP; "
                           "set PRIOR_OVERDISP (e.g. PRIOR_OVERDISP<tab>gamma<tab>SHAPE<tab>RATE)")
             : n + " moves with a flat prior on [0, inf), which has no finite upper end: the "
                   "posterior may be improper; set PRIOR_" + n + " (e.g. PRIOR_" + n +
                   "<tab>lognormal<tab>MEANLOG<tab>SDLOG)"));
  // The lines carry no newline; the test adds one to each when it joins them.
  return lines;
}

const char *const EXACT = "EXACT_METROPOLIS\t1\n";
// Selects the likelihood for which a flat prior on a moving ALPHA is refused; the cases using it
// also pass -fitinc 0, the age-distribution fit.
const char *const DIRICHLET = "DISTRIBUTION_LIKELIHOOD\tdirichlet-multinomial\n";
// The part of the message common to both rules. It stops after "; " because the remedy differs:
// under the default rule the user is told to set EXACT_METROPOLIS 1 as well as PRIOR_ALPHA, under
// the exact rule PRIOR_ALPHA alone.
const std::string FLAT_ALPHA =
    "ALPHA moves with a flat prior on [0, inf) in the age-distribution fit, whose likelihood "
    "stays the same for every ALPHA above about 5: the posterior is improper and a chain or a "
    "climb that gets there drifts without end; ";

// A t proposal near the example's start values, and the keys that use it.
const char *const T_FILE =
    "df\t5\nparameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)\n"
    "location\t0.178\t-5.3\t1.6\t-0.85\nlog(BETA)\t1e-4\t0\t0\t0\nlog(ALPHA)\t0\t0.04\t0\t0\n"
    "log(OVERDISP)\t0\t0\t0.01\t0\nlogit(UNDERREP)\t0\t0\t0\t1e-3\n";
// The same t with the row and column of ALPHA all zeros, which is how a proposal file holds a
// parameter. The other rows equal those of T_FILE, so a case that differs only in this file shows
// the effect of holding ALPHA.
const char *const T_HELD_ALPHA =
    "df\t5\nparameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)\n"
    "location\t0.178\t0\t1.6\t-0.85\nlog(BETA)\t1e-4\t0\t0\t0\nlog(ALPHA)\t0\t0\t0\t0\n"
    "log(OVERDISP)\t0\t0\t0.01\t0\nlogit(UNDERREP)\t0\t0\t0\t1e-3\n";
const std::string INDEPENDENCE =
    "EXACT_METROPOLIS\t1\nSAMPLER\tindependence\nPROPOSAL_FILE\tproposal_t\n";
// BETA and OVERDISP correlated beyond 1.
const char *const T_NOT_POSITIVE =
    "df\t5\nparameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)\n"
    "location\t0.178\t-5.3\t1.6\t-0.85\nlog(BETA)\t1e-4\t0\t0.5\t0\nlog(ALPHA)\t0\t0.04\t0\t0\n"
    "log(OVERDISP)\t0.5\t0\t0.01\t0\nlogit(UNDERREP)\t0\t0\t0\t1e-3\n";

// t mixtures of two components: both holding ALPHA, and one holding it
// beside one moving it.
const std::string T_MIXTURE_HELD_ALPHA =
    std::string("components\t2\nweight\t1\n") + T_HELD_ALPHA + "weight\t2\n" + T_HELD_ALPHA;
// Component 1 moves all four parameters and component 2 holds ALPHA, the mismatch that the check
// has to refuse. The first piece is made a std::string because two character pointers cannot be
// joined with +.
const std::string T_MIXTURE_UNEQUAL =
    std::string("components\t2\nweight\t1\n") + T_FILE + "weight\t2\n" + T_HELD_ALPHA;

// Fills the edit member of cases that name no file. The test does not call the edit for those, so
// it stands there only to complete the row.
std::string no_edit(std::string t) { return t; }

// The example's comma-separated line of a file: its tabs made commas.
std::string with_commas(const std::string &t, int k) {
  // k counts from 1, like the line numbers in the messages, while the vector counts from 0: k = 2
  // takes lines[1]. k must therefore be at least 1 and no more than the number of lines.
  std::string line = split(t).lines[k - 1];
  // By reference, so that the tabs are replaced in the line itself and not in a copy of each
  // character.
  for (char &c : line)
    if (c == '\t') c = ',';
  // The other lines keep their tabs, so the one reported line is the only one that fails to split
  // into fields.
  return with_line(t, k, line);
}

// Returns a marker, not file content: the test compares the edited text with it and deletes the
// file on a match. No other edit may return exactly this text, or its file would vanish instead of
// being written.
std::string remove_file(const std::string &) { return "<remove>"; }

const CheckCase CASES[] = {
    {"unknown key near a known one", "parameters",
     [](std::string t) { return with_line(t, 7, "SD_BTEA\t0.00919"); },
     {PARAMS + ":7: unknown key SD_BTEA (nearest known key: SD_BETA)",
      PARAMS + ": the required key SD_BETA is missing (width of the Gaussian proposal step of "
               "BETA (0 holds it))"}},
    {"start key misspelt", "parameters",
     [](std::string t) { return with_line(t, 3, "BETASTRAT\t1.1947"); },
     {PARAMS + ":3: unknown key BETASTRAT (nearest known key: BETASTART)",
      PARAMS + ": the required key BETASTART is missing (start value of BETA, the transmission "
               "rate per week)"}},
    {"plural key", "parameters", [](std::string t) { return with_line(t, 2, "NSIMS\t20"); },
     {PARAMS + ":2: unknown key NSIMS (nearest known key: NSIM)",
      PARAMS + ": the required key NSIM is missing (iterations of the chain, the evaluation of "
               "the start values included)"}},
    {"count in words", "parameters", [](std::string t) { return with_line(t, 2, "NSIM\tten"); },
     {PARAMS + ":2: NSIM takes a whole number in digits, not 'ten'"}},
    {"count in exponent form", "parameters",
     [](std::string t) { return with_line(t, 2, "NSIM\t1e3"); },
     {PARAMS + ":2: NSIM takes a whole number in digits, not '1e3'"}},
    {"decimal comma", "parameters",
     [](std::string t) { return with_line(t, 3, "BETASTART\t0,919"); },
     {PARAMS + ":3: BETASTART takes a number, not '0,919'"}},
    {"two values", "parameters", [](std::string t) { return with_line(t, 1, "GAMMA\t1 2"); },
     {PARAMS + ":1: GAMMA has more than one value or white space in it: '1 2'"}},
    {"duplicate key", "parameters", [](std::string t) { return t + "NSIM\t40\n"; },
     {PARAMS + ":11: key NSIM is set again (first on line 2; a run takes this line's)"}},
    {"negative width", "parameters",
     [](std::string t) { return with_line(t, 8, "SD_ALPHA\t-0.001"); },
     {PARAMS + ":8: SD_ALPHA -0.001 is outside [0, inf)"}},
    {"start values outside the bounds", "parameters",
     [](std::string t) {
       return with_line(with_line(t, 6, "UNDERREPSTART\t1.3"), 5, "OVERDISPSTART\t0");
     },
     {PARAMS + ":5: OVERDISPSTART 0 is outside (0, inf)",
      PARAMS + ":6: UNDERREPSTART 1.3 is outside [0, 1]"}},
    {"empty line and no tab", "parameters",
     [](std::string t) { return with_inserted_line(with_line(t, 1, "GAMMA 1"), 2, ""); },
     {PARAMS + ":1: has no tab between key and value", PARAMS + ":2: is empty",
      PARAMS + ": the required key GAMMA is missing (removal rate, per week)"}},
    {"strict keys of the sampler and the calendar", "parameters",
     [](std::string t) { return t + "EXACT_METROPOLIS\tyes\nCONTACT_YEAR\t2016\n"; },
     {PARAMS + ":11: EXACT_METROPOLIS must be 0 or 1, not yes",
      PARAMS + ":12: CONTACT_YEAR 2016 is not within FIRST_YEAR 1850 to LAST_YEAR 2015"}},
    {"sampler keys that a run refuses together", "parameters",
     [](std::string t) {
       return with_line(t, 4, "ALPHASTART\t0") + "ADAPTATION\tforgetting\nPROPOSAL_SCALE\tlog\n";
     },
     {PARAMS + ":11: ADAPTATION forgetting needs ADAPT_ITERATIONS, the iterations it adapts over",
      PARAMS + ":12: PROPOSAL_SCALE log needs EXACT_METROPOLIS 1 (the Jacobian enters the exact "
               "rule only)",
      PARAMS + ":4: with PROPOSAL_SCALE log, ALPHASTART = 0 must lie strictly inside its bounds"}},
    {"a remark is no problem, a key without its '#' is", "parameters",
     [](std::string t) { return "#\tremoval rate\n" + t + "nsim\t30\n"; },
     {PARAMS + ":12: unknown key nsim (nearest known key: NSIM)"}},
    {"the nearest key ignores case", "parameters",
     [](std::string t) { return with_line(t, 8, "sd_alpha\t0.001"); },
     {PARAMS + ":8: unknown key sd_alpha (nearest known key: SD_ALPHA)",
      PARAMS + ": the required key SD_ALPHA is missing (width of the proposal step of ALPHA)"}},
    // Bounds are closed, as the run's: a held parameter may sit on one.
    {"start values on their bounds with widths 0", "parameters",
     [](std::string t) {
       // Pairs of a line number and its replacement, the number as text so that both fit one array
       // of strings; stoi turns it back below. The start values 0, 0 and 1 are each on a closed
       // bound with width 0 beside them. OVERDISP is left out, since its lower bound is open and 0
       // would be refused.
       const char *const held[][2] = {{"3", "BETASTART\t0"},  {"4", "ALPHASTART\t0"},
                                      {"6", "UNDERREPSTART\t1"}, {"7", "SD_BETA\t0"},
                                      {"8", "SD_ALPHA\t0"},   {"10", "SD_UNDERREP\t0"}};
       // Replacing a line leaves the number of lines alone, so each pair finds its line where the
       // example has it, whatever the order of the edits.
       for (const auto &[line, setting] : held) t = with_line(t, std::stoi(line), setting);
       // The case has an empty problem list and no warnings: without EXACT_METROPOLIS 1 the flat
       // priors of the default rule are not warned of.
       return t;
     },
     {}},
    // The priors: each value refused at its line, for what is wrong with it
    // alone, then for what it means beside the other keys.
    {"priors: family, count, numbers, scales", "parameters",
     [](std::string t) {
       // One fault per line, at 12 to 15 after EXACT on 11: a family name in the wrong case, which
       // is refused though the nearest name is found; one parameter where normal needs two; a
       // number that parses but is not finite; and a shape of 0, where only values above 0 are
       // allowed.
       return t + EXACT + "PRIOR_OVERDISP\tGamma\t2\t0.1\nPRIOR_BETA\tnormal\t1\n"
                  "PRIOR_ALPHA\tlognormal\tinf\t1\nPRIOR_UNDERREP\tbeta\t0\t5\n";
     },
     {PARAMS + ":12: PRIOR_OVERDISP has no family 'Gamma' (nearest: gamma; the families are "
               "normal, lognormal, gamma, beta, uniform)",
      PARAMS + ":13: PRIOR_BETA normal takes 2 parameters (MEAN SD), not 1",
      PARAMS + ":14: PRIOR_ALPHA lognormal MEANLOG takes a finite number, not 'inf'",
      PARAMS + ":15: PRIOR_UNDERREP beta SHAPE1 must be above 0, not 0"}},
    {"priors: fields between spaces, ranges without mass in the bounds", "parameters",
     [](std::string t) {
       // The range 2 to 3 lies wholly above UNDERREP's upper bound 1, and -5 to 0 meets OVERDISP's
       // range in the single point 0, which has no mass. A range from 1 to 1 is empty whatever the
       // parameter. In the last line spaces stand where tabs belong, so "beta 2 5" is one field
       // and is read as the name of a family; the message adds the hint about tabs.
       return t + EXACT + "PRIOR_UNDERREP\tuniform\t2\t3\nPRIOR_OVERDISP\tuniform\t-5\t0\n"
                  "PRIOR_BETA\tuniform\t1\t1\nPRIOR_ALPHA\tbeta 2 5\n";
     },
     {PARAMS + ":12: PRIOR_UNDERREP uniform 2 3 puts no mass inside UNDERREP's bounds [0, 1]",
      PARAMS + ":13: PRIOR_OVERDISP uniform -5 0 puts no mass inside OVERDISP's bounds [0, inf)",
      PARAMS + ":14: PRIOR_BETA uniform MIN 1 must be below MAX 1",
      PARAMS + ":15: PRIOR_ALPHA has no family 'beta 2 5' (nearest: beta; the families are "
               "normal, lognormal, gamma, beta, uniform); the family and its two parameters are "
               "tab-separated"}},
    {"priors: a gamma RATE of 0, a beta SHAPE2 below 0, more parameters", "parameters",
     [](std::string t) {
       // The second parameter is at fault in the gamma, beta and normal lines, so that a check
       // looking only at the first one would fail this case. The lognormal line has a number too
       // many: it is refused for the count, 3 instead of 2, and the message names what the two
       // should be.
       return t + EXACT + "PRIOR_OVERDISP\tgamma\t2\t0\nPRIOR_UNDERREP\tbeta\t2\t-1\n"
                  "PRIOR_BETA\tlognormal\t0\t1\t2\nPRIOR_ALPHA\tnormal\t0\tnan\n";
     },
     {PARAMS + ":12: PRIOR_OVERDISP gamma RATE must be above 0, not 0",
      PARAMS + ":13: PRIOR_UNDERREP beta SHAPE2 must be above 0, not -1",
      PARAMS + ":14: PRIOR_BETA lognormal takes 2 parameters (MEANLOG SDLOG), not 3",
      PARAMS + ":15: PRIOR_ALPHA normal SD takes a finite number, not 'nan'"}},
    {"priors: a tab too many, at the end and between fields", "parameters",
     [](std::string t) {
       // A tab at the end of the line makes a fourth, empty field after 0.1, and two tabs together
       // make one between normal and 1. The expected messages write each tab as <tab>, so that the
       // reader can see where the surplus one is.
       return t + EXACT + "PRIOR_OVERDISP\tgamma\t2\t0.1\t\nPRIOR_BETA\tnormal\t\t1\t0.5\n";
     },
     {PARAMS + ":12: PRIOR_OVERDISP has an empty field (two tabs together, or one at an end): "
               "'gamma<tab>2<tab>0.1<tab>'",
      PARAMS + ":13: PRIOR_BETA has an empty field (two tabs together, or one at an end): "
               "'normal<tab><tab>1<tab>0.5'"}},
    {"a prior with the default rule", "parameters",
     [](std::string t) { return t + "PRIOR_UNDERREP\tbeta\t2\t5\n"; },
     {PARAMS + ":11: PRIOR_UNDERREP needs EXACT_METROPOLIS 1: a prior enters the exact rule "
               "only (the default rule accepts on the likelihood alone)"}},
    {"start values where the prior's density is 0 or infinite", "parameters",
     [](std::string t) {
       return with_line(t, 3, "BETASTART\t0") + EXACT +
              "PRIOR_UNDERREP\tuniform\t0.5\t0.9\nPRIOR_BETA\tgamma\t0.5\t1\n";
     },
     {PARAMS + ":13: PRIOR_BETA gamma 0.5 1: the prior's density at BETASTART = 0 is infinite, "
               "so the chain could never leave it; start where the density is positive and "
               "finite",
      PARAMS + ":12: PRIOR_UNDERREP uniform 0.5 0.9: the prior's density at UNDERREPSTART = 0.3 "
               "is 0, so the chain cannot start there; start where the density is positive and "
               "finite"}},
    // The exact rule warns of each flat prior on an open range that moves,
    // OVERDISP first; a held parameter and a set prior are no cause.
    {"the exact rule without priors", "parameters", [](std::string t) { return t + EXACT; }, {},
     {}, "s", improper({"OVERDISP", "BETA", "ALPHA"}), "rule exact, adaptation none, proposal "
     "widths, RUN_FILES all"},
    {"priors set, BETA held", "parameters",
     [](std::string t) {
       // BETA has a flat prior but width 0, so it is not warned of, and OVERDISP has a prior; that
       // leaves ALPHA alone. The uniform from -1 to 0.5 reaches below UNDERREP's bound but passes,
       // because 0 to 0.5 lies inside and contains the start value 0.3. The summary repeats its
       // limits as written.
       return with_line(t, 7, "SD_BETA\t0") + EXACT +
              "PRIOR_OVERDISP\tgamma\t2\t0.1\nPRIOR_UNDERREP\tuniform\t-1\t0.5\n";
     },
     {}, {}, "s", improper({"ALPHA"}),
     "RUN_FILES all, priors BETA flat, ALPHA flat, OVERDISP gamma 2 0.1, UNDERREP uniform -1 "
     "0.5"},
    // In the age-distribution fit the likelihood stops changing for large
    // ALPHA: a flat prior on it is refused under either rule, at the line
    // that moves it; held or with a prior, it passes.
    {"distribution fit, ALPHA flat, default rule", "parameters",
     [](std::string t) { return t + DIRICHLET; },
     {PARAMS + ":8: " + FLAT_ALPHA + "set EXACT_METROPOLIS 1 and PRIOR_ALPHA (e.g. the line "
      "PRIOR_ALPHA<tab>lognormal<tab>-5.3<tab>1), or hold ALPHA with SD_ALPHA 0"},
     {"-fitinc", "0"}},
    {"distribution fit, ALPHA flat, exact rule", "parameters",
     [](std::string t) { return t + DIRICHLET + EXACT; },
     {PARAMS + ":8: " + FLAT_ALPHA + "set PRIOR_ALPHA (e.g. the line "
      "PRIOR_ALPHA<tab>lognormal<tab>-5.3<tab>1), or hold ALPHA with SD_ALPHA 0"},
     {"-fitinc", "0"}},
    {"distribution fit, ALPHA with a prior", "parameters",
     [](std::string t) { return t + DIRICHLET + EXACT + "PRIOR_ALPHA\tlognormal\t-5.3\t1\n"; },
     {}, {"-fitinc", "0"}, "s", improper({"OVERDISP", "BETA"}),
     "priors BETA flat, ALPHA lognormal -5.3 1, OVERDISP flat, UNDERREP flat"},
    {"distribution fit, ALPHA held", "parameters",
     [](std::string t) { return with_line(t, 8, "SD_ALPHA\t0") + DIRICHLET; },
     {}, {"-fitinc", "0"}, "s", {}, "RUN_FILES all"},
    {"every prior set", "parameters",
     [](std::string t) {
       // With a prior on every parameter the exact rule has nothing to warn of, so the error
       // stream must be empty. The summary names the priors in the order of the trace, BETA,
       // ALPHA, OVERDISP, UNDERREP, which need not be the order of the lines in the file.
       return t + EXACT + "PRIOR_BETA\tlognormal\t0\t1\nPRIOR_ALPHA\tnormal\t0\t0.01\n"
                  "PRIOR_OVERDISP\tgamma\t2\t0.1\nPRIOR_UNDERREP\tbeta\t2\t5\n";
     },
     {}, {}, "s", {},
     "priors BETA lognormal 0 1, ALPHA normal 0 0.01, OVERDISP gamma 2 0.1, UNDERREP beta 2 5"},
    {"independence sampler keys a run refuses together", "parameters",
     [](std::string t) {
       return t + "SAMPLER\tindependence\nADAPT_ITERATIONS\t10\nADAPTATION\tforgetting\n"
                  "PROPOSAL_SCALE\toriginal\n";
     },
     {PARAMS + ":11: SAMPLER independence needs EXACT_METROPOLIS 1 (the proposal density "
               "enters the exact rule only)",
      PARAMS + ":11: SAMPLER independence needs PROPOSAL_FILE, a t proposal file (df, location "
               "and scale matrix on the log / logit scale)",
      PARAMS + ":12: SAMPLER independence does not adapt: ADAPT_ITERATIONS must be 0",
      PARAMS + ":13: SAMPLER independence does not adapt: ADAPTATION forgetting is refused",
      PARAMS + ":14: SAMPLER independence draws on the log / logit scale: PROPOSAL_SCALE, if "
               "given, must be log"}},
    {"independence sampler with its t proposal file", "parameters",
     [](std::string t) { return t + INDEPENDENCE + "PROPOSAL_SCALE\tlog\n"; },
     {},
     {},
     "s",
     improper({"OVERDISP", "BETA", "ALPHA"}),
     "",
     T_FILE},
    {"a start on a bound of a parameter the t moves", "parameters",
     [](std::string t) { return with_line(t, 4, "ALPHASTART\t0") + INDEPENDENCE; },
     {PARAMS + ":4: with SAMPLER independence, ALPHASTART = 0 must lie strictly inside its "
               "bounds (the t proposal moves it on the log / logit scale)"},
     {},
     "s",
     {},
     "",
     T_FILE},
    {"a start on a bound of a parameter the t holds", "parameters",
     [](std::string t) { return with_line(t, 4, "ALPHASTART\t0") + INDEPENDENCE; },
     {},
     {},
     "s",
     improper({"OVERDISP", "BETA"}),  // ALPHA, which the t holds, is not warned of
     "",
     T_HELD_ALPHA},
    {"a start on a bound of a parameter the t mixture holds", "parameters",
     [](std::string t) { return with_line(t, 4, "ALPHASTART\t0") + INDEPENDENCE; },
     {},
     {},
     "s",
     improper({"OVERDISP", "BETA"}),
     "",
     T_MIXTURE_HELD_ALPHA.c_str()},
    {"a t mixture file whose components hold different parameters", "parameters",
     [](std::string t) { return t + INDEPENDENCE; },
     {"s//proposal_t: holds in component 2 a t that moves other parameters than component 1 "
      "(every component holds the same parameters, with rows and columns of zeros)"},
     {},
     "s",
     {},
     "",
     T_MIXTURE_UNEQUAL.c_str()},
    {"a t proposal file that is not positive definite", "parameters",
     [](std::string t) { return t + INDEPENDENCE; },
     {"s//proposal_t: holds a scale matrix that is not positive definite over the parameters "
      "it moves (a row and column of zeros holds a parameter)"},
     {},
     "s",
     {},
     "",
     T_NOT_POSITIVE},
    {"a random-walk proposal file for the independence sampler", "parameters",
     [](std::string t) { return t + INDEPENDENCE; },
     {"s//proposal_t:1: the line is not \"df<TAB>degrees of freedom\" (SAMPLER independence "
      "reads a t proposal file, not a random-walk one)"},
     {},
     "s",
     {},
     "",
     "frozen_at\t0\nparameter\tBETA\tALPHA\tOVERDISP\tUNDERREP\nBETA\t1\t0\t0\t0\n"
     "ALPHA\t0\t1\t0\t0\nOVERDISP\t0\t0\t1\t0\nUNDERREP\t0\t0\t0\t1\n"},
    {"proposal file missing", "parameters", [](std::string t) { return t + "PROPOSAL_FILE\tnone\n"; },
     {"s//none: cannot be opened for reading"}},
    {"proposal file that does not fit", "tuned",
     [](std::string) {
       // The argument is ignored because there is no such file in the example; the text is written
       // whole. It stops after the row of BETA and so has 3 lines, where a complete file has 6:
       // the iteration, the header and one row for each of the four parameters.
       return "frozen_at\t3\nparameter\tBETA\tALPHA\tOVERDISP\tUNDERREP\nBETA\t1\t0\t0\t0\n";
     },
     {"s//tuned: has 3 lines, 6 expected"},
     {}},
    {"demography file missing", "birth_rate_FR_1850_2015", remove_file,
     {"s//input_files/birth_rate_FR_1850_2015: is missing or cannot be opened"}},
    {"demography of another calendar", "parameters",
     [](std::string t) { return t + "LAST_YEAR\t2014\nFIT_LAST_YEAR\t2014\n"; },
     {"s//input_files/mortTOTAL_FR_1850_2014: is missing or cannot be opened",
      "s//input_files/birth_rate_FR_1850_2014: is missing or cannot be opened"}},
    {"mortality: a field not a number, a short line, an extra line", "mortTOTAL_FR_1850_2015",
     [](std::string t) {
       return without_last_field(with_field(t, 3, 5, "0,01"), 7) + "0\n";
     },
     {"s//input_files/mortTOTAL_FR_1850_2015:3: field 5 '0,01' is not a number",
      "s//input_files/mortTOTAL_FR_1850_2015:7: has 165 fields, 166 expected (years "
      "1850..2015)",
      "s//input_files/mortTOTAL_FR_1850_2015: has 91 lines, 90 expected (ages 0..89)"}},
    {"contacts: negative, CRLF line", "matrix_FR_others",
     [](std::string t) { return with_line(with_field(t, 2, 1, "-1"), 4, "1\r"); },
     {"s//input_files/matrix_FR_others:2: field 1 -1 is negative",
      "s//input_files/matrix_FR_others:4: ends in a carriage return (save the file with Unix "
      "line ends)"}},
    {"case file: decimal count, bad band, too many lines", "var_inc_2000",
     [](std::string t) {
       return with_field(with_field(t, 2, 3, "12.7"), 4, 2, "95") + "0\t0\t1\t1\n";
     },
     {"s//input_files/var_inc_2000:2: field 3 '12.7' is not a whole number in digits",
      "s//input_files/var_inc_2000:4: band from age 10 to age 95 is not within 0 to 89 with the "
      "first age not above the last",
      "s//input_files/var_inc_2000: has 13 lines, at most 12 (one per age band)"}},
    {"case file: a negative count", "var_inc_2001",
     [](std::string t) { return with_field(t, 3, 3, "-5"); },
     {"s//input_files/var_inc_2001:3: field 3 '-5' is negative: ages, cases and populations "
      "are 0 or more"}},
    {"case file: cases without a reference population", "var_inc_1995",
     [](std::string t) { return with_field(t, 1, 4, "0"); },
     {"s//input_files/var_inc_1995:1: has cases but a reference population of 0: no cases are "
      "expected"}},
    {"case file missing for the age-distribution fit", "distr_cases_by_age_2015", remove_file,
     {"s//input_files/distr_cases_by_age_2015: is missing or cannot be opened"},
     {"-fitinc", "0"}},
    {"comma-separated lines", "var_inc_2000", [](std::string t) { return with_commas(t, 2); },
     {"s//input_files/var_inc_2000:2: has 1 fields, 4 expected (first age, last age, observed "
      "cases, reference population); comma-separated? the files are tab-separated"}},
    {"comma-separated table", "mortTOTAL_FR_1850_2015",
     [](std::string t) { return with_commas(t, 5); },
     {"s//input_files/mortTOTAL_FR_1850_2015:5: has 1 fields, 166 expected (years 1850..2015); "
      "comma-separated? the files are tab-separated"}},
    {"comma-separated key and value", "parameters",
     [](std::string t) { return with_commas(t, 1); },
     {PARAMS + ":1: has no tab between key and value; comma-separated? the files are "
               "tab-separated",
      PARAMS + ": the required key GAMMA is missing (removal rate, per week)"}},
    // The words of the command line that a run ignores or reads otherwise.
    {"flags a run ignores, a value it misreads, a flag given twice", "", no_edit,
     {"-bogus 3: the run ignores this flag; the flags it reads are -s, -exp, -e, -fitinc, "
      "-negbin, -resume, -check and -j",
      "--check 1: the run ignores this flag (did you mean -check?)",
      "-s abc: not a seed in plain decimal digits; the generator is seeded with 0 and the echo "
      "shows seed=0",
      "-fitinc 2: neither 1 (the incidence fit) nor 0 (the age-distribution fit); the run reads "
      "the var_inc_* files but predicts the age distribution, so its likelihoods fit nothing",
      "-s 5: the run ignores it: the first -s on the command line (abc) counts",
      "-migr 1: the run ignores this flag (the help lists it, but a run has no such option)"},
     {"-bogus", "3", "--check", "1", "-s", "abc", "-fitinc", "2", "-s", "5", "-migr", "1"}},
    {"values read otherwise than written", "", no_edit,
     {"-s 010: not a seed in plain decimal digits; the generator is seeded with 8 and the echo "
      "shows seed=10",
      "-exp 1x: not a whole number; the run reads it as 1",
      "-fitinc abc: not a whole number; the run reads it as 0, the age-distribution fit",
      "-negbin 0: the age-distribution fit (-fitinc 0) does not use it",
      "-resume yes: a run refuses it: -resume takes 1 (continue the chain from its checkpoint) "
      "or 0"},
     {"-s", "010", "-exp", "1x", "-fitinc", "abc", "-negbin", "0", "-resume", "yes"}},
    {"the values a run reads as written", "", no_edit, {},
     {"-s", "2147483647", "-exp", "-4", "-fitinc", "0", "-resume", "0"}},
    // A start directory that cannot be read is one line, not a line per key and file.
    {"start directory misspelt", "", no_edit,
     {"sx: no such directory (a start directory holds input_files/ with the parameter file and "
      "the data files)"},
     {},
     "sx"},
    {"start directory given as its input_files", "", no_edit,
     {"s/input_files: holds parameters but no input_files/: it looks like an input_files "
      "directory itself; give -e the directory it lies in"},
     {},
     "s/input_files"},
    {"parameter file missing", "parameters", remove_file,
     {PARAMS + ": is missing or cannot be opened (the parameter file; tools/make_start_dir "
               "writes one with every key)"}},
};

// Runs the program itself on each row and compares its exit status and both output streams. A row
// therefore fails on a message too many or out of order as well as on a missing one.
TEST(InputCheck, EveryProblemReportedAsFileLineWhat) {
  for (const CheckCase &c : CASES) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that an edit or a deleted file cannot reach the next one.
    TempDir work;
    copy_tree(EXAMPLE + "/input_files", work / "s/input_files");
    // "tuned" stands for a file beside input_files rather than in it, since PROPOSAL_FILE names a
    // file relative to the start directory. Any other name is a file of input_files.
    const std::string file = std::string(c.file) == "tuned" ? work / "s/tuned"
                                                            : work / ("s/input_files/" + std::string(c.file));
    if (std::string(c.file) == "tuned") {
      const std::string p = work / "s/input_files/parameters";
      write_file(p, read_file(p) + "PROPOSAL_FILE\ttuned\n");
    }
    // A row without a file name skips its edit, and a file that does not exist yet, such as tuned,
    // is given to the edit as empty text.
    const std::string edited =
        *c.file == '\0' ? "" : c.edit(fs::exists(file) ? read_file(file) : "");
    // The name must stay the one that INDEPENDENCE sets as PROPOSAL_FILE.
    if (c.t_file != nullptr) write_file(work / "s/proposal_t", c.t_file);
    // When the row names no file, edited is empty and neither branch runs, so the copy of the
    // example stays as it is.
    if (edited == "<remove>")
      fs::remove(file);
    else if (*c.file != '\0')
      write_file(file, edited);
    // The start directory is given as a relative path and the program runs inside the temporary
    // one. Messages therefore begin with "s/" and not with a path that changes from run to run.
    std::vector<std::string> args = {"-check", "1", "-e", c.start};
    // After the fixed options, so that a row can add flags of its own, including ones the check is
    // meant to complain about.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = run_program(MSIRFIT_BINARY, args, work.path());
    // Holds for both outcomes: the check makes no output directory, whether the inputs pass or
    // not.
    EXPECT_FALSE(fs::exists(work / "s/output_files"));
    // An empty list means that the inputs must pass. The comparison of problems below is then
    // skipped by the continue.
    if (c.problems.empty()) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      std::string warnings;
      for (const std::string &w : c.warnings) warnings += w + "\n";
      // Equality, not a search: a row that lists no warnings demands an empty error stream.
      EXPECT_EQ(r.err, warnings);
      EXPECT_TRUE(r.out.starts_with("inputs checked, no problem: ")) << r.out;
      // Only the end of the summary is compared, so a row states just the part it is about. With
      // an empty summary this checks no more than the final newline; the complete text is pinned
      // by the next test.
      EXPECT_TRUE(r.out.ends_with(c.summary + "\n")) << r.out;
      continue;
    }
    EXPECT_EQ(r.exit_status, 1);
    // Rebuilds the whole error stream: one line per problem, then a closing line with the count,
    // which says "1 problem" for one and "2 problems" for two.
    std::string expected;
    for (const std::string &p : c.problems) expected += p + "\n";
    expected += "msirfit -check: " + std::to_string(c.problems.size()) + " problem" +
                (c.problems.size() == 1 ? "" : "s") + "; nothing was run\n";
    EXPECT_EQ(r.err, expected);
    // The summary belongs to inputs that pass; with a problem nothing may appear on standard
    // output.
    EXPECT_EQ(r.out, "");
  }
}

// Pins the full summary line, of which the table above compares only the ends, for both kinds of
// fit on the unedited example.
TEST(InputCheck, TheExamplePassesWithASummary) {
  TempDir work;
  // One copy serves both runs and the refused one after them, since the check leaves the directory
  // as it found it.
  copy_tree(EXAMPLE + "/input_files", work / "s/input_files");
  // The summary differs between the two in the pattern of the case files and in the echoed option;
  // all the rest must be the same.
  for (const char *fit_inc : {"1", "0"}) {
    // The counts in the expected text follow from the calendar, both end years included:
    // 1850..2015 is 2015 - 1850 + 1 = 166 years, and the fit years 1991..2015 need 25 case files.
    const ProgramResult r =
        run_program(MSIRFIT_BINARY, {"-check", "1", "-e", "s", "-fitinc", fit_inc}, work.path());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              std::string("inputs checked, no problem: calendar 1850..2015 (166 years, burn-in 201 "
                          "years, 35673400 persons in 1850, tag FR), fit years 1991..2015 (25 "
                          "files ") +
                  (fit_inc[0] == '1' ? "var_inc_*" : "distr_cases_by_age_*") +
                  ", 12 bands), contact year 2012, serology year 2003, NSIM 20, -fitinc " +
                  fit_inc +
                  ", likelihood negative binomial, rule default, adaptation none, proposal "
                  "widths, RUN_FILES all\n");
  }
  // Looked at after both runs, so it covers the two kinds of fit at once.
  EXPECT_FALSE(fs::exists(work / "s/output_files"));
  // A value other than 0 or 1 is an error of the command line. It gives a message of its own with
  // the prefix "msirfit:", without the closing count of problems.
  const ProgramResult bad = run_program(MSIRFIT_BINARY, {"-check", "yes", "-e", "s"}, work.path());
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_EQ(bad.err, "msirfit: -check takes 1 (check the inputs strictly and stop) or 0\n");
}

// The skeleton tool's parameter file holds every key and reads strictly: with
// the example's data files beside it the check passes; alone, the check asks
// for exactly the data files its layout lists.
TEST(InputCheck, SkeletonOfAStartDirectory) {
  // Goes through the life of a new start directory: made by the tool, checked without its data
  // files, filled with them and checked again, then protected against a second run of the tool.
  TempDir work;
  // The line of 1850 has two numbers after the year, which the tool must add: 20000000 +
  // 21000000.5 = 41000000.5. The line of 1849 is there to be passed over, so taking the first line
  // instead of the right year would show.
  write_file(work / "population", "1849\t1\n1850\t20000000\t21000000.5\n");
  ProgramResult r = run_program(
      MSIRFIT_MAKE_START_DIR,
      {"--population-file", "population", "s", "1850", "2015", "1991", "2015"}, work.path());
  // Stops the test here on failure, as everything below reads files that the tool should have
  // written.
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Kept for the end of the test too, where the file must still equal this text.
  const std::string parameters = read_file(work / "s/input_files/parameters");
  for (const char *key : {"GAMMA", "NSIM", "FIRST_YEAR", "DATA_TAG", "DISTRIBUTION_LIKELIHOOD",
                          "PROPOSAL_FILE", "BURNIN_YEARS"})
    EXPECT_NE(parameters.find(std::string(key) + "\t"), std::string::npos) << key;
  // The persons of the first year's line, and the exact rule.
  EXPECT_NE(parameters.find("\nFIRST_YEAR_POPULATION\t41000000.5\n"), std::string::npos);
  // The newline in front makes this match a key at the start of a line, not the same words inside
  // a remark.
  EXPECT_NE(parameters.find("\nEXACT_METROPOLIS\t1\n"), std::string::npos);
  r = run_program(MSIRFIT_BINARY, {"-check", "1", "-e", "s"}, work.path());
  // The status must be 1 because the data files are not there yet; the loop below makes sure that
  // this is the only reason.
  EXPECT_EQ(r.exit_status, 1);
  // The list of files that the tool wrote for the user. Each file the check asks for is looked up
  // in it, so the two cannot drift apart unnoticed.
  const std::string layout = read_file(work / "s/layout");
  int missing = 0;
  for (const std::string &line : split(r.err).lines) {
    // The closing line with the count of problems starts with this prefix; it names no file and
    // must not be counted.
    if (line.rfind("msirfit -check:", 0) == 0) continue;
    ++missing;
    // An assertion that ends the test, because the next statement cuts the name out of a message
    // of exactly this form.
    ASSERT_NE(line.find(": is missing or cannot be opened"), std::string::npos) << line;
    // The name lies between the last slash and the first colon. In "s//input_files/var_inc_1991:
    // is missing" the slash is at position 14 and the colon at 27, so 27 - 14 - 1 = 12 characters
    // are taken from position 15: var_inc_1991.
    const std::string name = line.substr(line.rfind('/') + 1, line.find(':') - line.rfind('/') - 1);
    EXPECT_NE(layout.find(name), std::string::npos) << name;
  }
  // The 25 are the case files, one for each fit year from 1991 to 2015. The 4 are the files that
  // do not go by fit year, such as the mortality and the birth rates.
  EXPECT_EQ(missing, 4 + 25);
  // The example's data files fit because the skeleton was made for the same years. Its parameter
  // file is left out: the skeleton's own is what is being tested, and copy_file would fail on a
  // file that exists.
  for (const auto &entry : fs::directory_iterator(EXAMPLE + "/input_files"))
    if (entry.path().filename() != "parameters")
      fs::copy_file(entry.path(), work / ("s/input_files/" + entry.path().filename().string()));
  r = run_program(MSIRFIT_BINARY, {"-check", "1", "-e", "s"}, work.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The example has contact year 2012 and serology year 2003. Seeing 2015 and 1991 here shows that
  // the run took the calendar from the skeleton's file.
  EXPECT_NE(r.out.find("contact year 2015, serology year 1991"), std::string::npos) << r.out;
  // The file keeps the half person of 41000000.5; the summary prints a whole number.
  EXPECT_NE(r.out.find("41000000 persons in 1850"), std::string::npos) << r.out;
  // An existing parameter file is not overwritten.
  r = run_program(MSIRFIT_MAKE_START_DIR,
                  {"--population", "1e6", "s", "1850", "2015", "1991", "2015"}, work.path());
  // The new population, 1e6, would change the file if it were written, so the comparison below
  // would notice it even if the status were right.
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(read_file(work / "s/input_files/parameters"), parameters);
}

// The skeleton tool takes the calendar as the parameter file does: a value
// the file would refuse is refused with the reader's words and no file is
// written (a tag with a slash, a year past the int range that once wrapped
// round into another year).
TEST(InputCheck, SkeletonRefusesWhatTheParameterFileWould) {
  // This table hides the one of the same name above for the length of the test. Each row gives the
  // words after the directory and the message expected. The year 4294969311 is 4294967296 + 2015,
  // that is 2 to the power 32 more than a valid year, so a conversion to 32 bits that dropped the
  // high part would read it as 2015 and accept it.
  const struct {
    std::vector<std::string> args;
    std::string message;
    bool population = true;  // given before the arguments
  } CASES[] = {
      {{"1850", "2015", "1991", "2015", "FR/x"},
       "DATA_TAG must be letters, digits, '-' and '_' only, not FR/x"},
      {{"1850", "2015", "1991", "2015", "F R"},
       "DATA_TAG must be letters, digits, '-' and '_' only, not F R"},
      {{"1850", "4294969311", "1991", "2015"},
       "LAST_YEAR must be a year in digits, not 4294969311"},
      {{"1850.5", "2015", "1991", "2015"}, "FIRST_YEAR must be a year in digits, not 1850.5"},
      {{"1850", "2015", "1850", "2015"},
       "FIT_FIRST_YEAR 1850 is not within the years after FIRST_YEAR 1850 up to LAST_YEAR 2015"},
      // Not France's population in silence.
      {{"1900", "2015", "1991", "2015"},
       "give the persons in FIRST_YEAR 1900, to which the burn-in is scaled: --population N, or "
       "--population-file FILE with lines YEAR<tab>PERSONS",
       false},
      {{"--population", "0", "1900", "2015", "1991", "2015"},
       "FIRST_YEAR_POPULATION must be a positive number of persons, not 0", false},
      {{"--population-file", "population", "1901", "2015", "1991", "2015"},
       "population has no line for 1901 (YEAR<tab>PERSONS)", false},
      {{"--population-file", "population", "1900", "2015", "1991", "2015"},
       "population:1: field 2 '1,5e6' is not a number of persons", false},
  };
  // One directory serves all rows, which works because each of them must be refused without
  // writing a parameter file. If a row did write one, the rows after it would fail the existence
  // check as well.
  TempDir work;
  // Used by two rows: 1901 has no line here, and the line of 1900 holds a number with a decimal
  // comma. The words in the file are thus good for both a year not found and a value not readable.
  write_file(work / "population", "1900\t1,5e6\n");
  for (const auto &c : CASES) {
    std::vector<std::string> args = {"s"};
    // Most rows are about the calendar, so they are given a valid population that cannot be the
    // cause of the refusal. Rows that test the population itself set the member to false and bring
    // their own option, or none.
    if (c.population) args = {"--population", "1e6", "s"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult r = run_program(MSIRFIT_MAKE_START_DIR, args, work.path());
    EXPECT_EQ(r.exit_status, 1) << c.message;
    // Compared in full, so the tool must stop at the first refusal and print that one message.
    EXPECT_EQ(r.err, "make_start_dir: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(work / "s/input_files/parameters")) << c.message;
  }
}

// A cut of the example to fewer years: the mortality columns and the birth
// rates of those years, the contacts, the case files of the fitted years in
// it, and the parameter file with the cut's calendar; the check passes on it.
// A cut that changes the first year needs its population; years outside the
// example's calendar cannot be cut.
TEST(InputCheck, CutOfACalendar) {
  // Makes two cuts side by side, "s" from a later first year and "e" to an earlier last year,
  // compares or checks the files of each, and ends with the cuts that must be refused.
  TempDir work;
  // The population is needed because the first year moves from 1850 to 1950, and the example gives
  // the persons of 1850 only.
  ProgramResult r = run_program(MSIRFIT_MAKE_START_DIR,
                                {"--cut", EXAMPLE, "--population", "4.2e7", "s", "1950", "2015"},
                                work.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // Both end in a slash, so file names are simply appended to them.
  const std::string in = EXAMPLE + "/input_files/", cut = work / "s/input_files/";
  const Lines mortality = split(read_file(in + "mortTOTAL_FR_1850_2015"));
  // The years are part of the file name: the program looks for the table under the calendar of its
  // parameter file, so a cut has to rename it.
  const Lines cut_mortality = split(read_file(cut + "mortTOTAL_FR_1950_2015"));
  // A line is an age, and a cut of years removes no age. This must hold before the loop, which
  // uses the index of one table in the other.
  ASSERT_EQ(cut_mortality.lines.size(), mortality.lines.size());
  for (size_t age = 0; age < mortality.lines.size(); ++age) {
    // Fields are years from 1850 on, so the cut to 1950 drops the first 1950 - 1850 = 100 fields
    // and keeps the other 66. They are compared as text, which means that the tool may not
    // reformat a number.
    const std::vector<std::string> all = fields_of(mortality.lines[age]);
    EXPECT_EQ(fields_of(cut_mortality.lines[age]),
              std::vector<std::string>(all.begin() + 100, all.end()))
        << "age " << age;
  }
  // Here the years run down the file, one per line, so the same 100 years are 100 lines and not
  // fields.
  const Lines births = split(read_file(in + "birth_rate_FR_1850_2015"));
  EXPECT_EQ(split(read_file(cut + "birth_rate_FR_1950_2015")).lines,
            std::vector<std::string>(births.lines.begin() + 100, births.lines.end()));
  // The case files and the contacts do not depend on the calendar's first year and must come over
  // byte for byte.
  EXPECT_EQ(read_file(cut + "var_inc_1991"), read_file(in + "var_inc_1991"));
  EXPECT_EQ(read_file(cut + "matrix_FR_school"), read_file(in + "matrix_FR_school"));
  r = run_program(MSIRFIT_BINARY, {"-check", "1", "-e", "s"}, work.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // 1950..2015 is 66 years, and 4.2e7 is printed as 42000000. The fit years were not given to the
  // tool, so they remain those of the example.
  EXPECT_NE(r.out.find("calendar 1950..2015 (66 years, burn-in 201 years, 42000000 persons in "
                       "1950, tag FR), fit years 1991..2015"),
            std::string::npos)
      << r.out;

  // The end cut, and the fit years with it: the case files of 1995..2005
  // only, the contacts anchored anew inside the cut.
  r = run_program(MSIRFIT_MAKE_START_DIR, {"--cut", EXAMPLE, "e", "1850", "2010", "1995", "2005"},
                  work.path());
  // No population was given this time: the first year is still 1850, so the example's own 35673400
  // holds, as the summary below confirms.
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The example's contact year 2012 lies after the new last year 2010. The tool moves it to the
  // last year of the cut and says so at the very start of its output.
  EXPECT_TRUE(r.out.starts_with(
      "CONTACT_YEAR 2012 is outside the cut; it is now 2010 (ALPHA's trend is anchored there)\n"))
      << r.out;
  // The first fit year must be there, and the years just outside 1995..2005 on either side must
  // not. The two kinds of case file are each looked at once.
  EXPECT_TRUE(fs::exists(work / "e/input_files/var_inc_1995"));
  EXPECT_FALSE(fs::exists(work / "e/input_files/var_inc_1994"));
  EXPECT_FALSE(fs::exists(work / "e/input_files/distr_cases_by_age_2006"));
  // With -fitinc 0 the check reads the distr_cases_by_age files, so this run covers the kind of
  // case file that the check of the first cut left out.
  r = run_program(MSIRFIT_BINARY, {"-check", "1", "-e", "e", "-fitinc", "0"}, work.path());
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // 1850..2010 is 161 years and 1995..2005 is 11 fit years, both ends counted.
  EXPECT_NE(r.out.find("calendar 1850..2010 (161 years, burn-in 201 years, 35673400 persons in "
                       "1850, tag FR), fit years 1995..2005 (11 files"),
            std::string::npos)
      << r.out;

  // Years beyond the example's calendar, a later first year without a population, and fit years
  // that begin before the first case file of 1991. In the last two the calendar itself is
  // acceptable, so it cannot be the reason for the refusal.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } refusals[] = {
      {{"1950", "2020"},
       "the years 1950..2020 are not within the calendar 1850..2015 of the start directory cut "
       "from"},
      {{"1950", "2015"},
       "the cut starts in 1950, after the first year 1850 whose population the start directory "
       "gives: give the persons in 1950 with --population N or --population-file FILE"},
      {{"1850", "2015", "1980", "2015"},
       "the fit years 1980..2015 are not within the fit years 1991..2015 whose case files the "
       "start directory holds"},
  };
  // The target directory is the same for each row, and no row may leave a parameter file in it.
  for (const auto &c : refusals) {
    std::vector<std::string> args = {"--cut", EXAMPLE, "refused"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = run_program(MSIRFIT_MAKE_START_DIR, args, work.path());
    EXPECT_EQ(r.exit_status, 1) << c.message;
    EXPECT_EQ(r.err, "make_start_dir: " + c.message + "\n");
    // A directory without a parameter file cannot be taken for a finished start directory after a
    // refused cut.
    EXPECT_FALSE(fs::exists(work / "refused/input_files/parameters"));
  }
}

}  // namespace
