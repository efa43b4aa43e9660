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
// scale x (-Hessian)^-1). With --global N the starts are the parameter
// file's and the best distinct points of a Sobol design over the prior's
// region, each end is carried on until it is a mode, and every distinct mode
// is kept with its Hessian and Laplace evidence (hessians.tsv, and the
// t-mixture proposal_mixture beside proposal_t). See the help text below for
// the options and the exit status.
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
#include "input/proposal_file.hpp"
#include "input/read_data.hpp"
#include "input/read_param.hpp"
#include "input/t_proposal_writer.hpp"
#include "input/whole_number.hpp"
#include "model/model.hpp"
#include "numerics/mode_groups.hpp"
#include "numerics/prior_region.hpp"
#include "parallel/global_search.hpp"
#include "parallel/laplace.hpp"
#include "parallel/mode_search.hpp"
#include "parallel/worker.hpp"

namespace {

constexpr const char *HELP =
    "usage: find_mode -e START_DIR [-fitinc 0|1] [-j N] [--starts K] [--spread F] [--seed S]\n"
    "                 [--df D] [--scale C] [--out DIR] [--algorithm NAME]\n"
    "                 [--max-evaluations N] [--gradient central|forward]\n"
    "                 [--gradient-step H] [--f-tolerance F] [--x-tolerance X]\n"
    "                 [--progress FILE] [--global N] [--global-width W]\n"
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
    "  --global N       first N points of a Sobol design over the prior's central 99%\n"
    "                   (log / logit scale), at once on the threads; the local searches\n"
    "                   start from the parameter file's start and the best distinct of\n"
    "                   them (--starts in all), each end is carried on until the\n"
    "                   Hessian there is negative definite and the gradient small, ends\n"
    "                   joined by a ridge are one mode, and each mode's Laplace evidence\n"
    "                   is reported (default 0: no global stage)\n"
    "  --global-width W  where a prior is flat on (0, inf), the design spans the\n"
    "                   start +- W on the log scale (default 3)\n"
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

// The global search's files beside modes.tsv and proposal_t.
constexpr const char *HESSIANS_FILE = "hessians.tsv";
constexpr const char *MIXTURE_FILE = "proposal_mixture";

struct Options {
  std::string directory;
  int fit_inc = 1;
  int jobs = 1;
  int starts = 8;
  double spread = 0.5;
  unsigned long seed = 1;
  double df = 5.0;
  double scale = 1.2;
  std::string out;
  LocalSearch search;  // --algorithm, --max-evaluations, --gradient*, --*-tolerance
  std::string progress;
  int global = 0;             // design points; 0: no global stage
  double global_width = 3.0;  // the design's half width on the log scale where a prior is flat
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
    const char *value = argv[++i];
    if (flag == "-e") {
      o.directory = value;
      have_directory = true;
    } else if (flag == "-fitinc") {
      if (std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0)
        fail(std::string("-fitinc takes 1 (the incidence fit) or 0 (the age distribution), not '") +
             value + "'");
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
    } else if (flag == "--global") {
      o.global = whole("--global", value, 0, 1000000);
    } else if (flag == "--global-width") {
      o.global_width = positive_real("--global-width", value, false);
    } else if (flag == "--progress") {
      o.progress = value;
      if (o.progress.empty()) fail("--progress takes a file, not ''");
    } else {
      fail("unknown option '" + flag + "' (find_mode --help)");
    }
  }
  if (!have_directory || o.directory.empty()) fail("-e START_DIR is needed (find_mode --help)");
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

// With `found` (the global search's modes), two columns more: the Laplace
// log evidence of the row's mode and its weight, NA where it is not a mode.
std::string modes_text(const LogPosterior &posterior, const std::vector<SearchEnd> &ends,
                       const std::vector<int> &mode, const std::vector<FoundMode> *found = nullptr) {
  std::string text = "start";
  for (const char *name : PARAMETER_NAMES) text += std::string("\t") + name;
  text += "\tlog_posterior\tevaluations\tstatus\tmode_id";
  text += found != nullptr ? "\tlog_evidence\tweight\n" : "\n";
  for (size_t i = 0; i < ends.size(); ++i) {
    const ChainPoint x = posterior.parameters(ends[i].end);
    text += std::to_string(i + 1);
    for (const double v : x) text.append("\t").append(number(v));
    text.append("\t").append(number(ends[i].log_density));
    text.append("\t").append(std::to_string(ends[i].evaluations));
    text.append("\t").append(ends[i].status);
    text.append("\t").append(std::to_string(mode[i]));
    if (found != nullptr) {
      const FoundMode &m = (*found)[mode[i] - 1];
      text.append("\t").append(m.is_mode ? number(m.log_evidence) : "NA");
      text.append("\t").append(m.is_mode ? number(m.weight) : "NA");
    }
    text.append("\n");
  }
  return text;
}

// The Hessian of each mode on the log / logit scale: mode_id, the row's
// parameter, then the row.
std::string hessians_text(const std::vector<FoundMode> &modes) {
  std::string text = "mode_id\tparameter";
  for (const char *name : UNCONSTRAINED_NAMES) text += std::string("\t") + name;
  text += "\n";
  for (size_t m = 0; m < modes.size(); ++m)
    for (int i = 0; i < NPARAMS; ++i) {
      text += std::to_string(m + 1) + "\t" + UNCONSTRAINED_NAMES[i];
      for (const double v : modes[m].fit.hessian[i]) text.append("\t").append(number(v));
      text += "\n";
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

bool write_proposal(const std::string &path, double df, const ChainPoint &location,
                    const ChainMatrix &scale_matrix, const std::array<bool, NPARAMS> &moves) {
  StudentTProposal proposal;
  proposal.df = df;
  proposal.location = location;
  proposal.scale_matrix = scale_matrix;
  proposal.moves = moves;
  return write_t_proposal(path, proposal);
}

double seconds_since(std::chrono::steady_clock::time_point began) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

void report_runs(const LogPosterior &posterior, long search_runs, int hessian_runs,
                 std::chrono::steady_clock::time_point began, int threads) {
  const double seconds = seconds_since(began);
  std::fprintf(
      stderr, "find_mode: %ld model runs (search %ld, Hessian %d) in %.1f s on %d thread%s\n",
      posterior.runs(), search_runs, hessian_runs, seconds, threads, threads == 1 ? "" : "s");
}

// The design's region and its best point.
void report_design(const LogPosterior &posterior, const PriorRegion &region,
                   const GlobalResult &r, const std::array<bool, NPARAMS> &moves) {
  std::string box;
  for (int k = 0; k < NPARAMS; ++k)
    if (moves[k]) {
      char part[120];
      std::snprintf(part, sizeof part, " %s [%.4g, %.4g]", UNCONSTRAINED_NAMES[k],
                    region.lower[k], region.upper[k]);
      box += part;
    }
  size_t best = 0, finite = 0;
  for (size_t i = 0; i < r.design_values.size(); ++i) {
    finite += r.design_values[i] > -HUGE_VAL;
    if (r.design_values[i] > r.design_values[best]) best = i;
  }
  const ChainPoint x = posterior.parameters(r.design[best]);
  std::fprintf(stderr,
               "find_mode: a design of %zu points over%s: %zu finite, the best log posterior "
               "%.6f at BETA %.6g ALPHA %.6g OVERDISP %.6g UNDERREP %.6g\n",
               r.design.size(), box.c_str(), finite, r.design_values[best], x[P_BETA],
               x[P_ALPHA], x[P_OVERDISP], x[P_UNDERREP]);
}

// One line per mode of the global search, highest first: where it is, its
// evidence and weight, the starts that ended there, and whether it is a mode.
void report_global_modes(const LogPosterior &posterior, const GlobalResult &r,
                         const GlobalSearch &g) {
  const int nmodes = static_cast<int>(r.modes.size());
  for (int m = 1; m <= nmodes; ++m) {
    std::string starts;
    for (size_t i = 0; i < r.ends.size(); ++i)
      if (r.mode_of_end[i] == m) {
        if (!starts.empty()) starts += ',';
        starts += std::to_string(i + 1);
      }
    const FoundMode &f = r.modes[m - 1];
    const ChainPoint x = posterior.parameters(f.y);
    char what[200];
    if (f.is_mode)
      std::snprintf(what, sizeof what, "Laplace log evidence %.6f, weight %.6g", f.log_evidence,
                    f.weight);
    else if (f.fit.positive_definite)
      std::snprintf(what, sizeof what,
                    "not a mode: the log posterior would still rise by %.3g after %d restarts",
                    f.rise, f.restarts);
    else
      std::snprintf(what, sizeof what,
                    "not a mode: the Hessian is not negative definite after %d restarts",
                    f.restarts);
    std::fprintf(stderr,
                 "find_mode: mode %d of %d: log posterior %.6f at BETA %.6g ALPHA %.6g OVERDISP "
                 "%.6g UNDERREP %.6g (starts %s; %d restart%s): %s\n",
                 m, nmodes, f.fit.log_density, x[P_BETA], x[P_ALPHA], x[P_OVERDISP],
                 x[P_UNDERREP], starts.c_str(), f.restarts, f.restarts == 1 ? "" : "s", what);
  }
  if (nmodes > 1)
    std::fprintf(stderr,
                 "find_mode: the searches ended at %d distinct modes (the log posterior dips by "
                 "more than %g between them); the proposal is built at mode 1\n",
                 nmodes, g.ridge_dip);
}

// One t component per mode of the global search, weighted by the modes'
// Laplace evidence; a mode whose weight rounds to 0 is left out, as the
// mixture file holds only positive weights.
TMixture mode_mixture(const std::vector<FoundMode> &modes, double df) {
  TMixture mixture;
  for (const FoundMode &m : modes)
    if (m.is_mode && m.weight > 0.0) {
      mixture.weights.push_back(m.weight);
      mixture.components.push_back({df, m.y, m.fit.scale_matrix});
    }
  return mixture;
}

// The central mass of a proper prior that the design spans.
constexpr double PRIOR_TAIL = 0.005;

int global_find_mode(const Options &o, const FitSettings &settings, LogPosterior &posterior,
                     const LogDensity &log_density, const std::array<bool, NPARAMS> &moves,
                     int threads, std::chrono::steady_clock::time_point began,
                     const std::string &modes_path, const std::string &proposal_path) {
  GlobalSearch g;
  g.design_points = o.global;
  g.local_starts = o.starts;
  g.local = o.search;
  g.scale = o.scale;
  const PriorRegion region =
      prior_region(settings.priors, moves, posterior.start(), PRIOR_TAIL, o.global_width);
  const GlobalResult r = global_search(log_density, moves, posterior.start(), region, g, threads);
  if (!o.progress.empty() &&
      !replace_file(o.progress, progress_text(posterior, r.ends), Durability::ON_DISK))
    fail("cannot write " + o.progress);
  if (!replace_file(modes_path, modes_text(posterior, r.ends, r.mode_of_end, &r.modes),
                    Durability::ON_DISK))
    fail("cannot write " + modes_path);
  const std::string hessians_path = o.out + "/" + HESSIANS_FILE;
  if (!replace_file(hessians_path, hessians_text(r.modes), Durability::ON_DISK))
    fail("cannot write " + hessians_path);
  report_design(posterior, region, r, moves);
  report_global_modes(posterior, r, g);
  const FoundMode &best = r.modes[0];
  if (!(best.fit.log_density > -HUGE_VAL))
    fail(
        "the log posterior is -inf wherever the searches went: no run at these starts fits the "
        "data");
  int local = 0;
  for (const SearchEnd &e : r.ends) local += e.evaluations;
  const double seconds = seconds_since(began);
  std::fprintf(stderr,
               "find_mode: %ld model runs (search %ld: a design of %zu points, local searches "
               "of %d evaluations, the rest carrying ends to modes and comparing them) in %.1f s "
               "on %d thread%s\n",
               posterior.runs(), posterior.runs(), r.design.size(), local, seconds, threads,
               threads == 1 ? "" : "s");
  if (!best.fit.positive_definite) {
    std::fprintf(stderr,
                 "find_mode: the Hessian at mode 1 is not negative definite (the log posterior "
                 "does not curve down in every direction there): no proposal_t was written; "
                 "go on with a random-walk round from the mode\n");
    return 4;
  }
  if (!write_proposal(proposal_path, o.df, best.y, best.fit.scale_matrix, moves))
    fail("cannot write " + proposal_path);
  const TMixture mixture = mode_mixture(r.modes, o.df);
  const std::string mixture_path = o.out + "/" + MIXTURE_FILE;
  if (mixture.components.empty())
    std::fprintf(stderr,
                 "find_mode: no mode passed as one (negative definite, the gradient within "
                 "%g): no %s was written\n",
                 g.rise_tolerance, MIXTURE_FILE);
  else if (!write_t_mixture_file(mixture_path.c_str(), mixture))
    fail("cannot write " + mixture_path);
  return 0;
}

int find_mode(int argc, char **argv) {
  if (argc == 1) {
    std::fputs(HELP, stderr);
    return 1;
  }
  const Options o = read_options(argc, argv);
  // Whatever the exit, no file of an earlier search stays behind to be taken for this one's.
  const std::string modes_path = o.out + "/modes.tsv", proposal_path = o.out + "/proposal_t";
  for (const std::string &path : {modes_path, proposal_path, o.out + "/" + HESSIANS_FILE,
                                  o.out + "/" + MIXTURE_FILE})
    std::remove(path.c_str());
  RunOptions run;
  run.directory = o.directory + "/";
  run.fit_inc = o.fit_inc;
  check_start_directory(run);

  gsl_set_error_handler(report_gsl_error);
  FitSettings settings;
  if (read_param(prefixed_path(run.directory, "input_files/parameters").c_str(), '\t',
                 run.directory, settings) != 0)
    fail("cannot read the parameter file");
  check_chain_settings(settings);
  const std::array<bool, NPARAMS> moves = moving_parameters(settings);
  check_starts_inside(settings, moves);
  if (run.fit_inc == 0 && settings.distribution_likelihood == DistributionLikelihood::NONE)
    fail(
        "-fitinc 0 needs DISTRIBUTION_LIKELIHOOD dirichlet-multinomial (or multinomial) in the "
        "parameter file: without it the age-distribution fit scores band shares against case "
        "counts, and its mode would mean nothing");
  const Model model(model_inputs(settings, run));

  std::error_code error;
  std::filesystem::create_directories(o.out, error);
  if (error) fail("cannot make the directory " + o.out + ": " + error.message());

  const std::unique_ptr<gsl_rng, void (*)(gsl_rng *)> rng(gsl_rng_alloc(gsl_rng_mt19937),
                                                          gsl_rng_free);
  gsl_rng_set(rng.get(), o.seed);
  const SeedAges seeds = seeding_ages(rng.get());
  // No pass has more runs at once than the starts or the Hessian's 32 points
  // past its centre: more threads would only hold scratch space.
  // The global stage runs its design's points at once.
  const int threads = std::min(o.jobs, std::max({o.starts, o.global, 32}));
  LogPosterior posterior(model, settings, seeds, threads);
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
  if (o.global > 0)
    return global_find_mode(o, settings, posterior, log_density, moves, threads, began,
                            modes_path, proposal_path);
  const std::vector<SearchEnd> ends = search_modes(log_density, moves, starts, o.search, threads);
  if (!o.progress.empty() && !replace_file(o.progress, progress_text(posterior, ends), Durability::ON_DISK))
    fail("cannot write " + o.progress);
  std::vector<ChainPoint> points;
  std::vector<double> values;
  for (const SearchEnd &e : ends) {
    points.push_back(e.end);
    values.push_back(e.log_density);
  }
  const std::vector<int> mode = group_modes(points, values, moves, MODE_TOLERANCE);
  if (!replace_file(modes_path, modes_text(posterior, ends, mode), Durability::ON_DISK))
    fail("cannot write " + modes_path);
  report_modes(posterior, ends, mode);
  const long search_runs = posterior.runs();

  size_t best = 0;
  for (size_t i = 0; i < ends.size(); ++i)
    if (mode[i] == 1 && ends[i].log_density > ends[best].log_density) best = i;
  if (!(ends[best].log_density > -HUGE_VAL))
    fail(
        "the log posterior is -inf wherever the searches went: no run at these starts fits the "
        "data");
  const LaplaceFit fit =
      laplace_at(log_density, ends[best].end, moves, StepRule{}, o.scale, threads);
  report_runs(posterior, search_runs, fit.evaluations, began, threads);
  if (!fit.positive_definite) {
    std::fprintf(stderr,
                 "find_mode: the Hessian at mode 1 is not negative definite (the log posterior "
                 "does not curve down in every direction there): no proposal_t was written; "
                 "go on with a random-walk round from the mode\n");
    return 4;
  }
  if (!write_proposal(proposal_path, o.df, ends[best].end, fit.scale_matrix, moves))
    fail("cannot write " + proposal_path);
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
