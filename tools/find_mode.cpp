// find_mode: the posterior mode of a start directory's fit and a t proposal
// around it, for the independence sampler.
//
// Reads START_DIR/input_files as msirfit reads them (and refuses what
// msirfit -check 1 refuses), searches for the maximum of the log posterior on
// the unconstrained scale from the parameter file's start and from starts
// spread around it, each start a local NLopt run on a thread of its own, and
// at the highest end takes the Hessian by central finite differences, its
// points on the threads. Writes modes.tsv (where every start ended) and
// proposal_t (a multivariate t: location the mode, scale matrix
// scale x (-Hessian)^-1). See the help text below for the options and the
// exit status.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_rng.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/parser.hpp"
#include "chain/log_posterior.hpp"
#include "chain/mcmc.hpp"
#include "common/fit_error.hpp"
#include "common/print.hpp"
#include "input/input_check.hpp"
#include "input/read_data.hpp"
#include "input/read_param.hpp"
#include "input/t_proposal_writer.hpp"
#include "input/whole_number.hpp"
#include "model/model.hpp"
#include "numerics/mode_groups.hpp"
#include "parallel/laplace.hpp"
#include "parallel/mode_search.hpp"
#include "parallel/worker.hpp"

namespace {

// Turns a command line into local searches and their results into two files. read_options fills
// Options, then find_mode checks the inputs, builds one LogPosterior and passes a lambda over it
// first to search_modes and then to laplace_at. The vector of SearchEnd carries the results
// onward: group_modes gives a mode id for each entry, and the writers and the choice of the best
// end read the two vectors side by side. Points stay on the log / logit scale until
// posterior.parameters turns them back for printing. Errors end the tool with status 1 through
// fail, the GSL handler or the catch in main.
constexpr const char *HELP =
    "usage: find_mode -e START_DIR [-fitinc 0|1] [-j N] [--starts K] [--spread F] [--seed S]\n"
    "                 [--df D] [--scale C] [--out DIR] [--algorithm NAME]\n"
    "                 [--max-evaluations N] [--gradient central|forward]\n"
    "                 [--gradient-step H] [--f-tolerance F] [--x-tolerance X]\n"
    "                 [--progress FILE]\n"
    "\n"
    "Finds the mode of the posterior of START_DIR's fit on the log / logit scale\n"
    "(log BETA, log ALPHA, log OVERDISP, logit UNDERREP) and writes a t proposal\n"
    "around it. Parameters of width 0 in the parameter file stay at their start.\n"
    "\n"
    "  -e START_DIR     the start directory; its input_files are read as msirfit\n"
    "                   reads them and checked as msirfit -check 1 checks them\n"
    "  -fitinc 0|1      1: the incidence fit (default); 0: the age distribution\n"
    "  -j N             threads, 0 for one per available core (default 1)\n"
    "  --starts K       local searches: the parameter file's start and K-1 more (default 8)\n"
    "  --spread F       the other starts are drawn uniform on start +- F on the\n"
    "                   log / logit scale (default 0.5)\n"
    "  --seed S         seeds the model runs' seeding ages and the starts (default 1)\n"
    "  --df D           degrees of freedom of the t proposal (default 5)\n"
    "  --scale C        the proposal's scale matrix is C x (-Hessian)^-1 (default 1.2)\n"
    "  --out DIR        where modes.tsv and proposal_t go (default START_DIR/mode)\n"
    "  --algorithm A    NLopt's local algorithm: neldermead (default), bobyqa, sbplx, or\n"
    "                   lbfgs (gradients by finite differences, their points at once,\n"
    "                   the starts at once too)\n"
    "  --max-evaluations N  each local search stops after N evaluations (default 3000)\n"
    "  --gradient G     lbfgs's differences: central (2d+1 runs, default) or forward (d+1)\n"
    "  --gradient-step H  their step on the log / logit scale (default 1e-4)\n"
    "  --f-tolerance F  a search stops once a step changes the log posterior by less\n"
    "                   than F (default 1e-6)\n"
    "  --x-tolerance X  or moves every coordinate by less than X (default 1e-4)\n"
    "  --progress FILE  writes every value each search asked for, in turn: start,\n"
    "                   evaluations so far, log posterior, BETA ALPHA OVERDISP UNDERREP\n"
    "\n"
    "modes.tsv: one row per start: start, the end's BETA ALPHA OVERDISP UNDERREP,\n"
    "its log posterior, the evaluations, NLopt's status and the mode it belongs to\n"
    "(1: the highest). Distinct modes are listed on standard error.\n"
    "\n"
    "Exit status: 0 modes.tsv and proposal_t written; 4 the Hessian at the best\n"
    "mode is not positive definite (modes.tsv written, proposal_t not); 1 any\n"
    "other error.\n";

// Two ends are one mode when each moving coordinate of the lower lies within
// this distance of the higher's, on the log / logit scale.
constexpr double MODE_TOLERANCE = 0.01;

// The initial values are the defaults that HELP states, so a change to one needs the same change
// in the other.
struct Options {
  std::string directory;
  int fit_inc = 1;
  // The 0 that -j accepts is replaced by the core count in read_options, so later code can use
  // this as a thread count directly.
  int jobs = 1;
  int starts = 8;
  double spread = 0.5;
  unsigned long seed = 1;
  double df = 5.0;
  double scale = 1.2;
  // Empty until all flags are read; then START_DIR/mode unless --out gave a directory.
  std::string out;
  LocalSearch search;  // --algorithm, --max-evaluations, --gradient*, --*-tolerance
  // Empty means that no progress file is written.
  std::string progress;
};

// Exits without unwinding the stack, so destructors of the callers' locals do not run. Because it
// is marked noreturn, callers need no return or other recovery after it.
[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "find_mode: %s\n", what.c_str());
  std::exit(1);
}

// Has the signature GSL asks of an error handler. GSL's default handler aborts the process; this
// one ends it with status 1, as the help text promises for errors.
void report_gsl_error(const char *reason, const char *file, int line, int gsl_errno) {
  std::fprintf(stderr, "GSL error %d (%s) at %s:%d: %s\n", gsl_errno, gsl_strerror(gsl_errno), file,
               line, reason);
  std::exit(1);
}

// A real number written whole (nothing after it), finite.
bool read_real(const char *text, double &value) {
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  // strtod leaves end at text when it found no number, and before the terminator when something
  // follows, as in 1.5x. The finiteness test turns away inf and nan, which strtod accepts as
  // words, and 1e999, which overflows to infinity. value is untouched on failure.
  if (end == text || *end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Despite the name, 0 passes where zero_allowed is set: --spread 0 is taken, --df 0 is refused.
double positive_real(const char *flag, const char *text, bool zero_allowed) {
  double v = 0.0;
  if (!read_real(text, v) || v < 0.0 || (v == 0.0 && !zero_allowed))
    fail(std::string(flag) + " takes a finite number " +
         (zero_allowed ? "of at least 0" : "above 0") + ", not '" + text + "'");
  return v;
}

// Both bounds are included: --starts takes 1 and 10000 but neither 0 nor 10001.
int whole(const char *flag, const char *text, int lowest, int highest) {
  int v = 0;
  if (!read_whole_number(text, v) || v < lowest || v > highest)
    fail(std::string(flag) + " takes a whole number from " + std::to_string(lowest) + " to " +
         std::to_string(highest) + ", not '" + text + "'");
  return v;
}

unsigned long seed_value(const char *text) {
  // Digits are checked by hand because strtoul would also take leading blanks and a sign, and
  // would wrap -1 round to the largest unsigned long. Empty text counts as no digits.
  bool digits = *text != '\0';
  for (const char *c = text; *c != '\0'; ++c) digits = digits && *c >= '0' && *c <= '9';
  // strtoul sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would make a good seed look too large.
  errno = 0;
  const unsigned long v = digits ? std::strtoul(text, nullptr, 10) : 0;
  if (!digits || errno == ERANGE)
    fail(std::string("--seed takes a whole number, not '") + text + "'");
  return v;
}

// Takes flags in any order, each followed by its value; a flag given twice keeps the later value.
// The help flags are tested before a value is asked for, since they take none.
Options read_options(int argc, char **argv) {
  Options o;
  bool have_directory = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "-h" || flag == "--help") {
      std::fputs(HELP, stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) fail(flag + " needs a value (find_mode --help)");
    // The next argument is the value whatever it looks like: "-e --seed" names a directory called
    // --seed. Advancing i here makes the loop go on at the next flag.
    const char *value = argv[++i];
    if (flag == "-e") {
      o.directory = value;
      have_directory = true;
    } else if (flag == "-fitinc") {
      if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0)
        fail(std::string("-fitinc takes 1 (the incidence fit) or 0 (the age distribution), not '") +
             value + "'");
      // The test above leaves exactly "0" or "1", so the subtraction gives 0 or 1.
      o.fit_inc = value[0] - '0';
    } else if (flag == "-j") {
      o.jobs = whole("-j", value, 0, MAX_JOBS);
      if (o.jobs == 0) o.jobs = available_cores();
    } else if (flag == "--starts") {
      o.starts = whole("--starts", value, 1, 10000);
    } else if (flag == "--spread") {
      o.spread = positive_real("--spread", value, true);
    } else if (flag == "--seed") {
      o.seed = seed_value(value);
    } else if (flag == "--df") {
      o.df = positive_real("--df", value, false);
    } else if (flag == "--scale") {
      o.scale = positive_real("--scale", value, false);
    } else if (flag == "--out") {
      o.out = value;
      if (o.out.empty()) fail("--out takes a directory, not ''");
    } else if (flag == "--algorithm") {
      if (!read_algorithm(value, o.search.algorithm))
        fail(std::string("--algorithm takes sbplx, bobyqa, neldermead or lbfgs, not '") + value + "'");
    } else if (flag == "--max-evaluations") {
      o.search.max_evaluations = whole("--max-evaluations", value, 1, 1000000);
    } else if (flag == "--gradient") {
      if (std::strcmp(value, "central") == 0)
        o.search.gradient = GradientRule::CENTRAL;
      else if (std::strcmp(value, "forward") == 0)
        o.search.gradient = GradientRule::FORWARD;
      else
        fail(std::string("--gradient takes central or forward, not '") + value + "'");
    } else if (flag == "--gradient-step") {
      o.search.gradient_step = positive_real("--gradient-step", value, false);
    } else if (flag == "--f-tolerance") {
      o.search.f_tolerance = positive_real("--f-tolerance", value, true);
    } else if (flag == "--x-tolerance") {
      o.search.x_tolerance = positive_real("--x-tolerance", value, true);
    } else if (flag == "--progress") {
      o.progress = value;
      if (o.progress.empty()) fail("--progress takes a file, not ''");
    } else {
      fail("unknown option '" + flag + "' (find_mode --help)");
    }
  }
  if (!have_directory || o.directory.empty()) fail("-e START_DIR is needed (find_mode --help)");
  // Must wait for the end of the loop, because --out may come before or after -e. With -e runs/a
  // and no --out the result is runs/a/mode.
  if (o.out.empty()) o.out = o.directory + "/mode";
  return o;
}

// Every input strictly, as msirfit -check 1 reads them; ends the tool on a problem.
void check_start_directory(const RunOptions &run) {
  const CheckedInputs checked = check_inputs('\t', run);
  for (const InputProblem &p : checked.problems)
    std::fprintf(stderr, "%s\n", format_problem(p).c_str());
  // Tested after the printing loop, so one run shows the whole list of problems and not just the
  // first.
  if (!checked.problems.empty())
    fail(std::to_string(checked.problems.size()) + " problem" +
         (checked.problems.size() == 1 ? "" : "s") +
         " in the inputs (as msirfit -check 1 finds them); nothing was run");
}

// The model's inputs, or an error where a data file cannot be read.
std::shared_ptr<const ModelInputs> model_inputs(const FitSettings &settings,
                                                const RunOptions &run) {
  auto inputs = std::make_shared<ModelInputs>();
  // fail does not return, so only OK leaves the switch and the caller never receives inputs that
  // were read in part.
  switch (read_model_inputs(settings, run, *inputs)) {
    case InputsRead::DEMOGRAPHY:
      fail("cannot read the demography and contact files");
    case InputsRead::CASES:
      fail("cannot read the case files");
    case InputsRead::OK:
      break;
  }
  return inputs;
}

// The log / logit scale needs every moving start strictly inside its box.
void check_starts_inside(const FitSettings &settings, const std::array<bool, NPARAMS> &moves) {
  for (int k = 0; k < NPARAMS; ++k) {
    const double x = settings.start[k];
    // The log needs x above 0, and the logit of UNDERREP also needs x below 1: a start of exactly
    // 1 would divide by 0. A start of 20 passes for OVERDISP, which has only the lower bound.
    const bool inside = x > 0.0 && (k != P_UNDERREP || x < 1.0);
    // A held parameter may sit on the edge, for instance UNDERREP at 1 with width 0.
    if (moves[k] && !inside)
      fail(std::string(PARAMETER_NAMES[k]) + "START = " + std::to_string(x) +
           " is on the edge of " + (k == P_UNDERREP ? "(0, 1)" : "(0, inf)") +
           ", where the log / logit scale has no point; start inside or hold it (width 0)");
  }
}

// The seeding ages every run of the search shares. Age 0 is empty when a run
// is seeded, so a draw of nothing but age 0 would seed no infection and make
// every run's likelihood 0: it is drawn again.
SeedAges seeding_ages(gsl_rng *rng) {
  // Each repeat takes more numbers from rng, which moves the starts drawn from it later; the same
  // seed still repeats the whole sequence.
  for (;;) {
    const SeedAges ages = draw_seed_ages(rng);
    // One age above 0 is enough: a draw that mixes 0 and 12 is kept.
    for (const int a : ages)
      if (a > 0) return ages;
  }
}

// Seventeen significant digits let a reader recover the same double; 0.1 is written as
// 0.10000000000000001. The longest text, such as -1.2345678901234567e-308, has 24 characters and
// so fits the field.
std::string number(double v) {
  char field[40];
  std::snprintf(field, sizeof field, "%.17g", v);
  return field;
}

// mode[i] is the id of ends[i], so both vectors need the same length and order. Rows follow the
// order of the starts, not their rank, and are numbered from 1.
std::string modes_text(const LogPosterior &posterior, const std::vector<SearchEnd> &ends,
                       const std::vector<int> &mode) {
  std::string text = "start";
  for (const char *name : PARAMETER_NAMES) text += std::string("\t") + name;
  text += "\tlog_posterior\tevaluations\tstatus\tmode_id\n";
  for (size_t i = 0; i < ends.size(); ++i) {
    const ChainPoint x = posterior.parameters(ends[i].end);
    text += std::to_string(i + 1);
    // Values meet their header names by position only, so ChainPoint and PARAMETER_NAMES must keep
    // the same order.
    for (const double v : x) text.append("\t").append(number(v));
    text.append("\t").append(number(ends[i].log_density));
    text.append("\t").append(std::to_string(ends[i].evaluations));
    text.append("\t").append(ends[i].status);
    text.append("\t").append(std::to_string(mode[i])).append("\n");
  }
  return text;
}

// Every value each search asked for, in turn, at its point on the
// parameters' own scale.
std::string progress_text(const LogPosterior &posterior, const std::vector<SearchEnd> &ends) {
  // Rows are grouped by start even when searches ran at once, because each SearchEnd keeps its own
  // steps.
  std::string text = "start\tevaluations\tlog_posterior";
  for (const char *name : PARAMETER_NAMES) text += std::string("\t") + name;
  text += "\n";
  for (size_t i = 0; i < ends.size(); ++i)
    for (const SearchStep &s : ends[i].steps) {
      text += std::to_string(i + 1) + "\t" + std::to_string(s.evaluations) + "\t" +
              number(s.log_density);
      for (const double v : posterior.parameters(s.y)) text.append("\t").append(number(v));
      text += "\n";
    }
  return text;
}

// One line per distinct mode, highest first, with the starts that ended there.
void report_modes(const LogPosterior &posterior, const std::vector<SearchEnd> &ends,
                  const std::vector<int> &mode) {
  int nmodes = 0;
  // The highest id serves as the number of modes, which holds only while the ids run from 1
  // without a gap.
  for (const int m : mode) nmodes = std::max(nmodes, m);
  for (int m = 1; m <= nmodes; ++m) {
    std::string starts;
    // ends.size() stands for "none found yet". An id without any end would leave it there, past
    // the last element, and the lookup after the loop relies on that not happening.
    size_t best = ends.size();
    for (size_t i = 0; i < ends.size(); ++i)
      if (mode[i] == m) {
        if (!starts.empty()) starts += ',';
        starts += std::to_string(i + 1);
        // The strict comparison keeps the earlier start on a tie.
        if (best == ends.size() || ends[i].log_density > ends[best].log_density) best = i;
      }
    const ChainPoint x = posterior.parameters(ends[best].end);
    std::fprintf(stderr,
                 "find_mode: mode %d of %d: log posterior %.6f at BETA %.6g ALPHA %.6g OVERDISP "
                 "%.6g UNDERREP %.6g (starts %s)\n",
                 m, nmodes, ends[best].log_density, x[P_BETA], x[P_ALPHA], x[P_OVERDISP],
                 x[P_UNDERREP], starts.c_str());
  }
  if (nmodes > 1)
    std::fprintf(stderr,
                 "find_mode: the starts ended at %d distinct modes (apart by more than %g on the "
                 "log / logit scale); the proposal is built at mode 1\n",
                 nmodes, MODE_TOLERANCE);
}

int find_mode(int argc, char **argv) {
  // A bare call is an error, so the help goes to standard error with status 1; --help prints it to
  // standard output with status 0.
  if (argc == 1) {
    std::fputs(HELP, stderr);
    return 1;
  }
  const Options o = read_options(argc, argv);
  // Whatever the exit, no file of an earlier search stays behind to be taken for this one's.
  const std::string modes_path = o.out + "/modes.tsv", proposal_path = o.out + "/proposal_t";
  // The results of both calls are ignored because a file that is not there, as on a first run,
  // also makes remove fail.
  std::remove(modes_path.c_str());
  std::remove(proposal_path.c_str());
  RunOptions run;
  run.directory = o.directory + "/";
  run.fit_inc = o.fit_inc;
  check_start_directory(run);

  // Must come before the first GSL call whose failure should end in status 1, among them the
  // generator's allocation below.
  gsl_set_error_handler(report_gsl_error);
  FitSettings settings;
  if (read_param(prefixed_path(run.directory, "input_files/parameters").c_str(), '\t',
                 run.directory, settings) != 0)
    fail("cannot read the parameter file");
  check_chain_settings(settings);
  // The search, the grouping, the Hessian and the written proposal all take this one mask, so they
  // agree on which coordinates are held.
  const std::array<bool, NPARAMS> moves = moving_parameters(settings);
  check_starts_inside(settings, moves);
  if (run.fit_inc == 0 && settings.distribution_likelihood == DistributionLikelihood::NONE)
    fail(
        "-fitinc 0 needs DISTRIBUTION_LIKELIHOOD dirichlet-multinomial (or multinomial) in the "
        "parameter file: without it the age-distribution fit scores band shares against case "
        "counts, and its mode would mean nothing");
  const Model model(model_inputs(settings, run));

  std::error_code error;
  // With an error_code this reports a failure instead of throwing, which matters because main
  // catches FitError only. A directory that already exists is no error.
  std::filesystem::create_directories(o.out, error);
  if (error) fail("cannot make the directory " + o.out + ": " + error.message());

  const std::unique_ptr<gsl_rng, void (*)(gsl_rng *)> rng(gsl_rng_alloc(gsl_rng_mt19937),
                                                          gsl_rng_free);
  gsl_rng_set(rng.get(), o.seed);
  // Drawn once and before the starts, from the same generator, so swapping the two steps changes
  // the results of a given seed. Fresh ages in each run would put noise into the finite
  // differences.
  const SeedAges seeds = seeding_ages(rng.get());
  // No pass has more runs at once than the starts or the Hessian's 32 points
  // past its centre: more threads would only hold scratch space.
  const int threads = std::min(o.jobs, std::max(o.starts, 32));
  LogPosterior posterior(model, settings, seeds, threads);
  // Holds posterior by reference, so posterior must outlive both the searches and the Hessian.
  const LogDensity log_density = [&](const ChainPoint &y, int slot) { return posterior(y, slot); };
  const std::vector<ChainPoint> starts =
      spread_starts(posterior.start(), moves, o.starts, o.spread, rng.get());
  // A search cannot climb from where the data are impossible: it would wander
  // until its evaluations ran out.
  if (!(log_density(starts[0], 0) > -HUGE_VAL))
    fail(
        "the log posterior at the parameter file's start is -inf: the data are impossible "
        "there; start elsewhere");

  const auto began = std::chrono::steady_clock::now();
  const std::vector<SearchEnd> ends = search_modes(log_density, moves, starts, o.search, threads);
  // Written as soon as the searches end, so the record is there even if a later step fails.
  if (!o.progress.empty() && !replace_file(o.progress, progress_text(posterior, ends), Durability::ON_DISK))
    fail("cannot write " + o.progress);
  std::vector<ChainPoint> points;
  std::vector<double> values;
  for (const SearchEnd &e : ends) {
    // points and values keep the order of ends, so the ids that come back can be indexed by start.
    points.push_back(e.end);
    values.push_back(e.log_density);
  }
  const std::vector<int> mode = group_modes(points, values, moves, MODE_TOLERANCE);
  // Comes before the test for -inf and before the Hessian, so both of those exits leave modes.tsv
  // to look at.
  if (!replace_file(modes_path, modes_text(posterior, ends, mode), Durability::ON_DISK))
    fail("cannot write " + modes_path);
  report_modes(posterior, ends, mode);
  // Read before the Hessian adds its own runs, so that the closing message can give the two parts
  // apart.
  const long search_runs = posterior.runs();

  size_t best = 0;
  // Index 0 is only a first candidate and need not belong to mode 1. With log densities -120,
  // -100, -100.5 and ids 2, 1, 1, the second end replaces it and the third does not.
  for (size_t i = 0; i < ends.size(); ++i)
    if (mode[i] == 1 && ends[i].log_density > ends[best].log_density) best = i;
  // Catches the case where nothing replaced index 0 because no end has a usable value; differences
  // around such a point would mean nothing.
  if (!(ends[best].log_density > -HUGE_VAL))
    fail(
        "the log posterior is -inf wherever the searches went: no run at these starts fits the "
        "data");
  // The factor C is passed in here, so the matrix that comes back must not be multiplied by it
  // again.
  const LaplaceFit fit =
      laplace_at(log_density, ends[best].end, moves, StepRule{}, o.scale, threads);
  // The clock started after the check of the first start, so this is wall time for the searches,
  // the writing and the Hessian.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::fprintf(
      stderr, "find_mode: %ld model runs (search %ld, Hessian %d) in %.1f s on %d thread%s\n",
      posterior.runs(), search_runs, fit.evaluations, seconds, threads, threads == 1 ? "" : "s");
  // The flag speaks of the negated Hessian, which is why the message says "not negative definite"
  // of the Hessian itself.
  if (!fit.positive_definite) {
    std::fprintf(stderr,
                 "find_mode: the Hessian at mode 1 is not negative definite (the log posterior "
                 "does not curve down in every direction there): no proposal_t was written; "
                 "go on with a random-walk round from the mode\n");
    // Returned rather than sent through fail, so a calling script can tell this case from an error
    // and still use modes.tsv. Any older proposal_t was removed at the start.
    return 4;
  }
  StudentTProposal proposal;
  proposal.df = o.df;
  // The location stays on the log / logit scale, the scale on which the matrix was computed;
  // converting it to BETA and the others would make the two disagree.
  proposal.location = ends[best].end;
  proposal.scale_matrix = fit.scale_matrix;
  proposal.moves = moves;
  if (!write_t_proposal(proposal_path, proposal)) fail("cannot write " + proposal_path);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // FitError may come from any step of find_mode; turning it into status 1 here keeps it from
  // ending in std::terminate.
  try {
    return find_mode(argc, argv);
  } catch (const FitError &e) {
    std::fputs(e.what(), stderr);
    return 1;
  }
}
