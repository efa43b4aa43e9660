/*
 * Turns a chain's state into a checkpoint record and back, and refuses to resume when the inputs
 * have changed. chain_inputs hashes what the chain depends on. save_checkpoint stores those
 * digests beside the counts, the generator's state and the chain's own fields, and load_checkpoint
 * compares them with fresh ones before it touches the generator or the chain. reopen_trace then
 * brings the trace back to the checkpoint's iteration count.
 */
#include "chain/checkpoint.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "common/fit_error.hpp"
#include "common/global.hpp"
#include "common/print.hpp"
#include "chain/state_record.hpp"

namespace {

// Compared whole on loading, so changing any character here makes existing checkpoints unreadable
// to the program.
constexpr const char *FORMAT = "msirfit-checkpoint 1";

// A running hash: adding data in pieces gives the same value as adding it joined, so neither piece
// boundaries nor lengths count, but the order does.
class Fnv1a {
 public:
  void add(const void *bytes, size_t n) {
    // Unsigned, because a negative plain char would be sign-extended and flip the upper bits of
    // the hash too.
    const auto *b = static_cast<const unsigned char *>(bytes);
    for (size_t i = 0; i < n; ++i) hash_ = (hash_ ^ b[i]) * 0x100000001b3ULL;
  }
  void add(std::string_view text) { add(text.data(), text.size()); }
  unsigned long long value() const { return hash_; }

 private:
  unsigned long long hash_ = 0xcbf29ce484222325ULL;
};

// Always 16 lower-case digits, padded with zeros: 255 gives 00000000000000ff. Digests are compared
// as text, so the padding and the case are part of the stored format.
std::string hex(unsigned long long value) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%016llx", value);
  return buffer;
}

[[noreturn]] void refuse(const std::string &path, const std::string &why) {
  throw_fit_error("msirfit: cannot resume from the checkpoint %s: %s\n", path.c_str(),
               why.c_str());
}

// Binary mode keeps every byte, which the digests and reopen_trace's file offsets rely on. An
// empty file is read successfully as an empty text; only the input stream decides `ok`.
std::string read_whole(const std::string &path, bool *ok) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  *ok = !in.bad() && in.is_open();
  return content.str();
}

// Refuses a checkpoint whose digest `key` differs from `value`.
void check_digest(const StateRecord &record, const char *key, unsigned long long value,
                  const std::string &path, const char *what) {
  std::string stored;
  if (!record.get(key, &stored)) refuse(path, std::string("it is damaged (no ") + key + ")");
  if (stored != hex(value))
    refuse(path, std::string("the chain was started with ") + what +
                     "; resume with the inputs it was started with, or start it afresh "
                     "without -resume");
}

// `text` with the value of every NSIM line replaced by `nsim`, written as
// the program writes a whole number: the parameter file the chain was
// started with, when NSIM was all that changed and it was written plainly.
std::string with_nsim(const std::string &text, long long nsim) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // The line keeps its newline, and a last line without one runs to the end of the text, so
    // joining the pieces gives back every byte outside the replaced values.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    const size_t tab = line.find('\t');
    // The key must start the line and be followed directly by a tab. With nsim 200, "NSIM", a tab
    // and "500" becomes "NSIM", a tab and "200"; whatever follows the value on the line stays.
    if (tab != std::string::npos && line.compare(0, tab, "NSIM") == 0) {
      const size_t start = line.find_first_not_of(" \t", tab);
      if (start != std::string::npos) {
        size_t stop = line.find_first_of(" \t\r\n", start);
        if (stop == std::string::npos) stop = line.size();
        line.replace(start, stop - start, std::to_string(nsim));
      }
    }
    out += line;
    at = end;
  }
  return out;
}

unsigned long long digest_of(const std::string &text) {
  Fnv1a d;
  d.add(text);
  return d.value();
}

}  // namespace

ChainInputs chain_inputs(const std::string &parameter_text,
                         const std::optional<std::string> &proposal_text, const ModelInputs &model,
                         const RunOptions &run_options, const gsl_rng *rng) {
  ChainInputs inputs;
  inputs.parameter_text = parameter_text;
  inputs.parameters = digest_of(inputs.parameter_text);
  if (proposal_text) {
    Fnv1a proposal;
    // An empty proposal text still gets a digest, which keeps it distinct from a chain that names
    // no proposal.
    proposal.add(*proposal_text);
    inputs.proposal = proposal.value();
  }

  // The calendar's part of each table, in the tables' order: the bytes of
  // the tables as they were when they had the default calendar's size.
  const size_t nyears = static_cast<size_t>(model.calendar.nyears());
  const size_t nyears_fit = static_cast<size_t>(model.calendar.nyears_fit());
  const Demography &d = model.demography;
  Fnv1a data;
  // One age at a time, because only the first nyears entries of each row count; a single block
  // over the table would take in the unused years as well.
  for (int a = 0; a < NAGES; ++a) data.add(d.mortality[a], nyears * sizeof d.mortality[a][0]);
  data.add(d.crude_birth_rate, nyears * sizeof d.crude_birth_rate[0]);
  data.add(d.contacts_school, sizeof d.contacts_school);
  data.add(d.contacts_other, sizeof d.contacts_other);
  data.add(model.cases.counts, nyears_fit * sizeof model.cases.counts[0]);
  data.add(model.cases.ages, nyears_fit * sizeof model.cases.ages[0]);
  inputs.data = data.value();

  Fnv1a options;
  // The labels, their order and the number formatting all enter the digest: changing any of them
  // makes checkpoints already written look like chains with other options.
  options.add("seed " + std::to_string(run_options.seed) + " exp " +
              std::to_string(run_options.iexp) + " fitinc " + std::to_string(run_options.fit_inc) +
              " negbin " + std::to_string(run_options.neg_bin));
  inputs.options = options.value();
  inputs.generator = rng != nullptr ? gsl_rng_name(rng) : "";
  return inputs;
}

void save_checkpoint(const std::string &path, const ChainTally &tally, int nsim,
                     const Chain &chain, const gsl_rng *rng, const ChainInputs &inputs) {
  StateRecord record;
  record.put("format", FORMAT);
  record.put_int("iterations_done", tally.iterations);
  // Kept so that load_checkpoint can put the old NSIM back into the present parameter text and
  // recompute its digest.
  record.put_int("iterations_total", nsim);
  record.put("parameters_digest", hex(inputs.parameters));
  record.put("data_digest", hex(inputs.data));
  record.put("options_digest", hex(inputs.options));
  // Only a chain that names a proposal file has the line, so that the
  // checkpoints of other chains keep their bytes.
  if (inputs.proposal) record.put("proposal_digest", hex(*inputs.proposal));
  record.put("generator", gsl_rng_name(rng));
  record.put_bytes("generator_state", gsl_rng_state(rng), gsl_rng_size(rng));
  chain.save(record);
  record.put_int("accepted", tally.accepted);
  // Only a chain with a failed run has the line, as for the proposal's.
  if (tally.failed_runs > 0) record.put_int("failed_runs", tally.failed_runs);
  record.put_doubles("elapsed_seconds", &tally.elapsed, 1);
  if (!replace_file(path, record.text(), Durability::ON_DISK))
    throw FitError("Error writing the checkpoint\n");
}

ChainTally load_checkpoint(const std::string &path, const ChainInputs &inputs, int nsim,
                           Chain &chain, gsl_rng *rng) {
  if (!std::filesystem::exists(path))
    refuse(path, "there is none (a chain that never started); start it without -resume");
  bool ok = false;
  const std::string text = read_whole(path, &ok);
  if (!ok) refuse(path, "it cannot be read");
  const auto record = StateRecord::parse(text);
  std::string format;
  if (!record || !record->get("format", &format) || format != FORMAT)
    refuse(path, "it is damaged or not a checkpoint of this program");

  std::string generator;
  if (!record->get("generator", &generator)) refuse(path, "it is damaged (no generator)");
  // The type is settled before the state is read below, since the raw state bytes mean something
  // only to a generator of the same type.
  if (generator != inputs.generator)
    refuse(path, "the chain was started with the generator " + generator + ", not " +
                     inputs.generator + " (see GSL_RNG_TYPE)");
  long long total = 0;
  if (!record->get_int("iterations_total", &total)) refuse(path, "it is damaged (its counts)");
  // The file as it was, but for NSIM, has the stored digest: only the length changed.
  std::string stored;
  // If the file now says NSIM 500 and the checkpoint was written with 200, the text is hashed as
  // though it still said 200; a match proves nothing else changed.
  const bool only_length = record->get("parameters_digest", &stored) &&
                           stored == hex(digest_of(with_nsim(inputs.parameter_text, total)));
  // An NSIM written as 0200 cannot be rebuilt from the number 200, but an untouched file still
  // passes here on its raw bytes.
  if (!only_length)
    check_digest(*record, "parameters_digest", inputs.parameters, path,
                 "another parameter file (input_files/parameters; only NSIM may change)");
  check_digest(*record, "data_digest", inputs.data, path,
               "other demographic, contact or case files");
  check_digest(*record, "options_digest", inputs.options, path,
               "other options (-s, -exp, -fitinc or -negbin)");
  if (inputs.proposal)
    check_digest(*record, "proposal_digest", *inputs.proposal, path,
                 "another proposal file (PROPOSAL_FILE)");

  ChainTally tally;
  long long done = 0, accepted = 0;
  // Tested before the general count check so that a shortened chain gets its own message. With 300
  // done of 500 and NSIM now 200 it stops here; 600 done of 500 falls through as damage.
  if (record->get_int("iterations_done", &done) && done > nsim && done <= total)
    refuse(path, "the chain has " + std::to_string(done) + " iterations done, more than NSIM " +
                     std::to_string(nsim) + "; a chain can be extended, not shortened");
  if (!record->get_int("iterations_done", &done) || done < 0 || done > nsim ||
      !record->get_int("accepted", &accepted) || accepted < 0 || accepted > done ||
      !record->get_doubles("elapsed_seconds", &tally.elapsed, 1))
    refuse(path, "it is damaged (its counts)");
  // From here on the caller's generator is overwritten, so after a later refusal it no longer
  // holds the state it came with.
  if (!record->get_bytes("generator_state", gsl_rng_state(rng), gsl_rng_size(rng)))
    refuse(path, "it is damaged (the generator's state)");
  if (!chain.restore(*record)) refuse(path, "it is damaged (the chain's state)");
  // The checks above keep both counts between 0 and nsim, so they fit an int.
  tally.iterations = static_cast<int>(done);
  tally.accepted = static_cast<int>(accepted);
  std::string text_of_failed;
  long long failed = 0;
  // A missing line means no failed runs, while one that is present must parse. A failed candidate
  // is never accepted, so with 10 iterations and 4 accepted at most 6 can have failed.
  if (record->get("failed_runs", &text_of_failed) &&
      (!record->get_int("failed_runs", &failed) || failed < 0 || failed > done - accepted))
    refuse(path, "it is damaged (its counts)");
  tally.failed_runs = static_cast<int>(failed);
  return tally;
}

// The trace line is written before the checkpoint that counts it, so after an interruption the
// trace may run ahead and is cut back. The caller owns the returned file and closes it.
FILE *reopen_trace(const std::string &path, int iterations, const std::string &last_line) {
  bool ok = false;
  const std::string text = read_whole(path, &ok);
  if (!ok) {
    throw_fit_error("msirfit: cannot resume: the trace %s cannot be read\n", path.c_str());
  }
  // `end` is the offset just past the last kept line and `line_start` where that line begins. For
  // "ab\ncd\nef" and 2 iterations they finish at 6 and 3, and "ef" is dropped.
  size_t end = 0, line_start = 0;
  for (int line = 0; line < iterations; ++line) {
    const size_t newline = text.find('\n', end);
    if (newline == std::string::npos) {
      throw_fit_error("msirfit: cannot resume: the trace %s holds %d whole lines, fewer than the %d "
                   "iterations of the checkpoint\n",
                   path.c_str(), line, iterations);
    }
    line_start = end;
    end = newline + 1;
  }
  // The compared piece includes its newline, so `last_line` must end with one. With no iterations
  // there is nothing to compare, and the trace is emptied.
  if (iterations > 0 && text.compare(line_start, end - line_start, last_line) != 0) {
    throw_fit_error("msirfit: cannot resume: line %d of the trace %s is not the state of the "
                 "checkpoint (the trace of another chain?)\n",
                 iterations, path.c_str());
  }
  std::error_code error;
  // Nothing is cut until the checks above have passed. The cut comes before the opening so that
  // appended lines follow the last kept one, and a failure of either step ends in the same error.
  std::filesystem::resize_file(path, end, error);
  FILE *trace = error ? nullptr : std::fopen(path.c_str(), "a");
  if (trace == nullptr) throw FitError("Error opening file mcmcprogress for writing\n");
  return trace;
}
