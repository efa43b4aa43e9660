// The parameter file: "KEY<sep>VALUE" lines setting the removal rate, the
// chain's start values, its proposal widths, its length, which result files
// it keeps (RUN_FILES), the sampler's options (EXACT_METROPOLIS,
// ADAPT_ITERATIONS, PROPOSAL_FILE, SAMPLER ...), the calendar (FIRST_YEAR ..
// DATA_TAG), the likelihood of the age-distribution fit
// (DISTRIBUTION_LIKELIHOOD) and the parameters' priors (PRIOR_BETA ..
// PRIOR_UNDERREP, prior_key.hpp).
//
// Every key the program knows is one entry of one table (param_keys()): the
// reader and the strict input check both go by it, so a new key is added
// there and nowhere else.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/calendar.hpp"
#include "common/global.hpp"
#include "numerics/parameters.hpp"
#include "numerics/prior.hpp"

// What the parameter file sets, each value as read (0 or its default where
// the file leaves it out), and the covariance (or, under SAMPLER
// independence, the t) of the proposal file it names.
struct FitSettings {
  double gamma = 0.0;  // removal rate, per week
  int nsim = 0;        // sampler iterations, the start included
  ChainPoint start{};   // BETASTART .. UNDERREPSTART, the chain's start
  ChainPoint widths{};  // SD_BETA .. SD_UNDERREP, the proposal widths
  int exact_metropolis = 0;  // 1: accept on the plain likelihood ratio; 0: the default rule
  int adapt_iterations = 0;  // iterations over which the proposal adapts; 0: none
  std::string proposal_file;  // proposal covariance to start from, as written; empty: none
  ChainMatrix proposal_covariance{};  // read from proposal_file, trace order
  int adapt_forgetting = 0;           // 1: ADAPTATION forgetting; 0: Haario's (the default)
  double adapt_forget_rate = 0.5;     // share of the iterations so far whose states are dropped
  double adapt_acceptance_target = 0.234;  // acceptance rate the scale is tuned toward
  double adapt_initial_vcv_weight = 1.0;   // states' worth of weight of the start proposal
  int proposal_scale_log = 0;  // 1: steps on log (logit for UNDERREP) scale; 0: as given
  bool proposal_scale_named = false;  // the file sets PROPOSAL_SCALE
  int sampler_independence = 0;  // 1: SAMPLER independence; 0: random-walk (the default)
  TMixture t_proposal{};  // read from proposal_file under SAMPLER independence (one t or more)
  Priors priors{};  // PRIOR_BETA .. PRIOR_UNDERREP; flat on the box where the file sets none
  // The file sets a PRIOR_ key or SAMPLER: a run warns of an improper
  // posterior at its start (a file without them prints what it always has).
  bool warns_at_start = false;
  RunFiles run_files = RunFiles::ALL;
  // 1: iteration 0's run writes its pointwise log likelihood
  // (output_files/log_likelihood_terms); 0: no such file.
  int log_likelihood_terms = 0;
  DistributionLikelihood distribution_likelihood = DistributionLikelihood::NONE;
  Calendar calendar;
  // The bytes of the parameter file and of the proposal file it names, as
  // read: what a chain's checkpoint digests.
  std::string parameter_text;
  std::string proposal_text;
};

// One key of the parameter file.
struct ParamKey {
  const char *name;
  bool required;              // the strict check wants it in every file
  const char *example_value;  // a value that reads, for a new file
  const char *meaning;        // one line: what the value is, in which unit
  // Takes a value into `settings` as a run reads it. Keys of the lenient
  // kind read it as atof or atoi do and always take it; the others take only
  // what they can use and otherwise return the complaint as the run prints it
  // after "read_param: line N of file F". Empty: taken.
  std::string (*take)(const ParamKey &key, const char *value, FitSettings &settings);
  // The strict reading: why the value is not what the key takes, or empty.
  std::string (*check)(const ParamKey &key, const char *value);
  // The setting the value goes to, of the type `take` writes.
  double *(*real)(FitSettings &) = nullptr;
  int *(*whole)(FitSettings &) = nullptr;
  std::string *(*text)(FitSettings &) = nullptr;
  // The value is the rest of the line, several fields between tabs (the
  // prior keys' FAMILY<TAB>P1<TAB>P2); otherwise one field.
  bool tab_fields = false;
};

// Every known key, in the order a new parameter file lists them.
std::span<const ParamKey> param_keys();

// The entry of `name`, or nullptr when the key is unknown.
const ParamKey *find_param_key(std::string_view name);

// The known key nearest to `name` in edit distance (ties: the earlier one).
const char *nearest_param_key(std::string_view name);

// True for a remark: a line whose key starts with '#'.
bool is_remark_key(std::string_view key);

// The line of each key's last setting in a parameter file.
using KeyLines = std::map<std::string, int, std::less<>>;

// Why `calendar` cannot work, as a file with the settings at
// `lines` set it: the reason, naming the key, in `what` and the line to report
// it at in `line` (that of the key it names, or of the last calendar key the
// file sets when it leaves that one at its default). False when it can work.
bool calendar_problem(const Calendar &calendar, const KeyLines &lines, int *line,
                      std::string *what);

// Sampler keys of `settings` that only mean something beside others, as a
// run refuses them at its start: each with the key whose line it belongs to.
struct KeyProblem {
  std::string key;
  std::string what;
};
std::vector<KeyProblem> sampler_key_problems(const FitSettings &settings);

// Those of SAMPLER independence alone (none for a random-walk chain). The
// start values are checked against the t proposal only once it is read
// (t_proposal.df above 0).
std::vector<KeyProblem> independence_key_problems(const FitSettings &settings);

// Reads `file` into `settings` (which start from their defaults); then
// checks the calendar the file sets and the priors beside the other keys
// (refusing what cannot work with the key, the file and the line) and reads
// the proposal file that PROPOSAL_FILE names, a relative one from the start
// directory `directory` (under SAMPLER independence a t proposal file, after
// which the sampler's keys are checked against it). Returns 0, or 1 after a
// message on standard error naming the file (and the line).
int read_param(const char *file, char sep, std::string_view directory, FitSettings &settings);

// The path of the proposal file PROPOSAL_FILE names, a relative one from the
// start directory `directory`; empty when it names none.
std::string named_proposal_path(const FitSettings &settings, std::string_view directory);
