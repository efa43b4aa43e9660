// The parameter file: "KEY<sep>VALUE" lines setting the removal rate, the
// chain's start values, its proposal widths, its length, which result files
// it keeps (RUN_FILES), the sampler's options (EXACT_METROPOLIS,
// ADAPT_ITERATIONS, PROPOSAL_FILE), the calendar (FIRST_YEAR .. DATA_TAG) and
// the likelihood of the age-distribution fit (DISTRIBUTION_LIKELIHOOD).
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

// One key of the parameter file.
struct ParamKey {
  const char *name;
  bool required;              // the strict check wants it in every file
  const char *example_value;  // a value that reads, for a new file
  const char *meaning;        // one line: what the value is, in which unit
  // Takes a value as a run reads it. Keys of the lenient kind read it as atof
  // or atoi do and always take it; the others take only what they can use and
  // otherwise return the complaint as the run prints it after "read_param:
  // line N of file F". Empty: taken.
  std::string (*take)(const ParamKey &key, const char *value);
  // The strict reading: why the value is not what the key takes, or empty.
  std::string (*check)(const ParamKey &key, const char *value);
  // The variable the value goes to, of the type `take` writes.
  double *real = nullptr;
  int *whole = nullptr;
  std::string *text = nullptr;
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

// Why the calendar in CALENDAR cannot work, as a file with the settings at
// `lines` set it: the reason, naming the key, in `what` and the line to report
// it at in `line` (that of the key it names, or of the last calendar key the
// file sets when it leaves that one at its default). False when it can work.
bool calendar_problem(const KeyLines &lines, int *line, std::string *what);

// Sampler keys read that only mean something beside others, as a run refuses
// them at its start: each with the key whose line it belongs to.
struct KeyProblem {
  std::string key;
  std::string what;
};
std::vector<KeyProblem> sampler_key_problems();

// Reads `file` and assigns the variables of the keys it holds; then checks
// the calendar the file sets (refusing one that cannot work with the key, the
// file and the line) and reads the proposal file that PROPOSAL_FILE names, if
// any. Returns 0, or 1 after a message on standard error naming the file (and
// the line). The calendar starts from its defaults at every call.
int read_param(const char *file, char sep);

// The path of the proposal file PROPOSAL_FILE names, a relative one from the
// start directory; empty when it names none.
std::string named_proposal_path();
