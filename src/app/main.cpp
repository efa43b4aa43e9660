// msirfit: fits the age-structured transmission model to yearly case data
// with a random-walk Metropolis chain.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_rng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line_check.hpp"
#include "app/exit_with_parent.hpp"
#include "app/parser.hpp"
#include "chain/mcmc.hpp"
#include "common/fit_error.hpp"
#include "common/global.hpp"
#include "common/model_inputs.hpp"
#include "common/run_options.hpp"
#include "input/input_check.hpp"
#include "input/prior_key.hpp"
#include "input/read_data.hpp"
#include "input/read_param.hpp"
#include "model/model.hpp"
#include "parallel/lookahead.hpp"
#include "parallel/worker.hpp"

namespace {

bool is_help_request(int argc, char **argv) {
  if (argc == 1) return true;
  if (argc != 2) return false;
  return std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 ||
         std::strcmp(argv[1], "-help") == 0;
}

// Ends the process with status 1 after `what` on standard error: the one
// place the fit's errors end it.
[[noreturn]] void fatal(const char *what) {
  std::fputs(what, stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(1);
}

// GSL's own handler aborts the process; a fit ends with a message instead.
// GSL calls it from C, through which no exception may pass.
void report_gsl_error(const char *reason, const char *file, int line, int gsl_errno) {
  std::fprintf(stderr, "GSL error %d (%s) at %s:%d: %s\n", gsl_errno, gsl_strerror(gsl_errno), file,
               line, reason);
  fatal("");
}

void echo_parameters(const FitSettings &s) {
  std::fprintf(stderr, "GAMMA: %f\n", s.gamma);
  std::fprintf(stderr, "NSIM: %d\n", s.nsim);
  for (int k = 0; k < NPARAMS; ++k)
    std::fprintf(stderr, "%sSTART: %f\n", PARAMETER_NAMES[k], s.start[k]);
  for (int k = 0; k < NPARAMS; ++k)
    std::fprintf(stderr, "SD_%s: %f\n", PARAMETER_NAMES[k], s.widths[k]);
}

// The strict check of the command line and of the inputs of the start
// directory: 1 and every problem on standard error, or 0 and the summary on
// standard output with the warnings on standard error.
int check_start_directory(const RunOptions &options, std::vector<InputProblem> problems) {
  const CheckedInputs checked = check_inputs('\t', options);
  problems.insert(problems.end(), checked.problems.begin(), checked.problems.end());
  for (const InputProblem &p : problems) std::fprintf(stderr, "%s\n", format_problem(p).c_str());
  if (!problems.empty()) {
    std::fprintf(stderr, "msirfit -check: %zu problem%s; nothing was run\n", problems.size(),
                 problems.size() == 1 ? "" : "s");
    return 1;
  }
  // Warnings once the inputs read: a key refused above is not yet a prior.
  for (const std::string &w : checked.warnings)
    std::fprintf(stderr, "msirfit -check: warning: %s\n", w.c_str());
  std::printf("%s\n", check_summary(checked, options).c_str());
  return 0;
}

// The model's inputs, or the end of the run where a data file cannot be read.
std::shared_ptr<const ModelInputs> model_inputs(const FitSettings &settings,
                                                const RunOptions &options) {
  auto inputs = std::make_shared<ModelInputs>();
  switch (read_model_inputs(settings, options, *inputs)) {
    case InputsRead::DEMOGRAPHY:
      fatal("error in read_ demo_data\n");
    case InputsRead::CASES:
      fatal("error in read_ epi_data\n");
    case InputsRead::OK:
      break;
  }
  return inputs;
}

// The generator of the whole fit, of the type GSL_RNG_TYPE names and the
// seed GSL_RNG_SEED holds.
gsl_rng *make_generator(const char *seed) {
  setenv("GSL_RNG_SEED", seed, 1);
  gsl_rng_env_setup();
  gsl_rng *rng = gsl_rng_alloc(gsl_rng_default);
  // The checkpoint saves the generator's state byte for byte: seed it again on
  // cleared bytes so that the bytes seeding leaves alone (padding) are zero
  // too, and equal chains write equal checkpoints.
  std::memset(gsl_rng_state(rng), 0, gsl_rng_size(rng));
  gsl_rng_set(rng, gsl_rng_default_seed);
  return rng;
}

int fit(int argc, char **argv) {
  if (exit_with_parent_if_asked() != 0) return 1;
  if (is_help_request(argc, argv)) {
    std::fprintf(stderr, "%s\n", HELP_TEXT);
    return 1;
  }

  int jobs = 1;
  if (const char *jobs_value = take_jobs_option(&argc, argv); jobs_value != nullptr) {
    jobs = parse_jobs(jobs_value, available_cores());
    if (jobs < 0) return 1;
  }

  char **flag = nullptr;
  char **value = nullptr;
  int nflags = 0;
  const int parsed = parser(argc, argv, &flag, &value, &nflags);
  std::unique_ptr<char *[]> flags_owner(flag), values_owner(value);
  if (parsed != 0) {
    std::fprintf(stderr, "parser: syntax error\n");
    std::fprintf(stderr, "%s\n", HELP_TEXT);
    return 1;
  }

  const char *seed = get_value(flag, value, nflags, "-s");
  if (seed == nullptr) seed = "0";
  const char *experiment = get_value(flag, value, nflags, "-exp");
  if (experiment == nullptr) experiment = "0";
  const int iseed = std::atoi(seed);
  RunOptions options;
  options.iexp = std::atoi(experiment);
  // An empty start directory is the working directory, not the root.
  if (const char *start_directory = get_value(flag, value, nflags, "-e");
      start_directory && *start_directory)
    options.directory = std::string(start_directory) + "/";
  const char *fit_inc = get_value(flag, value, nflags, "-fitinc");
  options.fit_inc = fit_inc != nullptr ? std::atoi(fit_inc) : 1;
  const char *neg_bin = get_value(flag, value, nflags, "-negbin");
  options.neg_bin = neg_bin != nullptr ? std::atoi(neg_bin) : 1;

  // -check 1 reads every input strictly and runs nothing: it prints the
  // problems (or one line of summary) and writes no file.
  if (const char *check = get_value(flag, value, nflags, "-check")) {
    if (std::strcmp(check, "0") != 0 && std::strcmp(check, "1") != 0)
      fatal("msirfit: -check takes 1 (check the inputs strictly and stop) or 0\n");
    if (check[0] == '1')
      return check_start_directory(
          options, command_line_problems(flag, value, nflags, options.fit_inc));
  }

  std::fputs(fit_inc_warning(options.fit_inc).c_str(), stderr);

  std::fprintf(stderr, "FIT_INC=%d \n", options.fit_inc);
  std::fprintf(stderr, "NEG_BIN=%d \n", options.neg_bin);
  std::fprintf(stderr, "%s \n", options.directory.c_str());
  std::printf("%s\n\n\n", options.directory.c_str());
  // The prefix is echoed a second time before it is set: an empty line.
  std::printf("%s\n\n\n", "");
  std::printf("seed=%d\texp=%d\n", iseed, options.iexp);

  if (options.fit_inc == 1 && options.neg_bin != 1)
    fatal(
        "msirfit: -negbin other than 1 is not available for the incidence fit "
        "(-fitinc 1): its predictions would all be 0 and every likelihood 0\n");

  if (const char *resume = get_value(flag, value, nflags, "-resume")) {
    if (std::strcmp(resume, "0") != 0 && std::strcmp(resume, "1") != 0)
      fatal("msirfit: -resume takes 1 (continue the chain from its checkpoint) or 0\n");
    options.resume = resume[0] - '0';
  }

  gsl_set_error_handler(report_gsl_error);
  const std::unique_ptr<gsl_rng, void (*)(gsl_rng *)> rng(make_generator(seed), gsl_rng_free);
  options.seed = gsl_rng_default_seed;

  std::fprintf(stderr, "EXP_STRING=%s\n", options.directory.c_str());

  const std::string param_file = prefixed_path(options.directory, "input_files/parameters");
  FitSettings settings;
  if (read_param(param_file.c_str(), '\t', options.directory, settings) != 0)
    fatal("error in read_param\n");
  echo_parameters(settings);
  const Model model(model_inputs(settings, options));
  check_chain_settings(settings);
  if (settings.warns_at_start)
    for (const std::string &w : improper_posterior_warnings(settings))
      std::fprintf(stderr, "msirfit: warning: %s\n", w.c_str());

  if (jobs > 1) {
    Lookahead lookahead(jobs, model, settings.nsim);
    mcmc(model, settings, options, rng.get(), &lookahead);
  } else {
    mcmc(model, settings, options, rng.get());
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  try {
    return fit(argc, argv);
  } catch (const FitError &e) {
    fatal(e.what());
  }
}
