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

#include "common/global.hpp"
#include "parallel/lookahead.hpp"
#include "chain/mcmc.hpp"
#include "app/exit_with_parent.hpp"
#include "app/parser.hpp"
#include "input/input_check.hpp"
#include "input/read_data.hpp"
#include "input/read_param.hpp"
#include "parallel/worker.hpp"

namespace {

bool is_help_request(int argc, char **argv) {
  if (argc == 1) return true;
  if (argc != 2) return false;
  return std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 ||
         std::strcmp(argv[1], "-help") == 0;
}

// GSL's own handler aborts the process; a fit ends with a message instead.
void report_gsl_error(const char *reason, const char *file, int line, int gsl_errno) {
  std::fprintf(stderr, "GSL error %d (%s) at %s:%d: %s\n", gsl_errno, gsl_strerror(gsl_errno), file,
               line, reason);
  fatal("");
}

void echo_parameters() {
  std::fprintf(stderr, "GAMMA: %f\n", GAMMA);
  std::fprintf(stderr, "NSIM: %d\n", NSIM);
  std::fprintf(stderr, "BETASTART: %f\n", BETASTART);
  std::fprintf(stderr, "ALPHASTART: %f\n", ALPHASTART);
  std::fprintf(stderr, "OVERDISPSTART: %f\n", OVERDISPSTART);
  std::fprintf(stderr, "UNDERREPSTART: %f\n", UNDERREPSTART);
  std::fprintf(stderr, "SD_BETA: %f\n", SD_BETA);
  std::fprintf(stderr, "SD_ALPHA: %f\n", SD_ALPHA);
  std::fprintf(stderr, "SD_OVERDISP: %f\n", SD_OVERDISP);
  std::fprintf(stderr, "SD_UNDERREP: %f\n", SD_UNDERREP);
}

// The strict check of the inputs of the start directory: 1 and every problem
// on standard error, or 0 and the summary on standard output.
int check_start_directory(const std::string &directory) {
  EXP_STRING = directory;
  const std::vector<InputProblem> problems = check_inputs('\t');
  for (const InputProblem &p : problems) std::fprintf(stderr, "%s\n", format_problem(p).c_str());
  if (!problems.empty()) {
    std::fprintf(stderr, "msirfit -check: %zu problem%s; nothing was run\n", problems.size(),
                 problems.size() == 1 ? "" : "s");
    return 1;
  }
  std::printf("%s\n", check_summary().c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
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
  ISEED = std::atoi(seed);
  IEXP = std::atoi(experiment);
  std::string char_directory;
  // An empty start directory is the working directory, not the root.
  if (const char *start_directory = get_value(flag, value, nflags, "-e");
      start_directory && *start_directory)
    char_directory = std::string(start_directory) + "/";
  const char *fit_inc = get_value(flag, value, nflags, "-fitinc");
  FIT_INC = fit_inc != nullptr ? std::atoi(fit_inc) : 1;
  const char *neg_bin = get_value(flag, value, nflags, "-negbin");
  NEG_BIN = neg_bin != nullptr ? std::atoi(neg_bin) : 1;

  // -check 1 reads every input strictly and runs nothing: it prints the
  // problems (or one line of summary) and writes no file.
  if (const char *check = get_value(flag, value, nflags, "-check")) {
    if (std::strcmp(check, "0") != 0 && std::strcmp(check, "1") != 0)
      fatal("msirfit: -check takes 1 (check the inputs strictly and stop) or 0\n");
    if (check[0] == '1') return check_start_directory(char_directory);
  }

  std::fprintf(stderr, "FIT_INC=%d \n", FIT_INC);
  std::fprintf(stderr, "NEG_BIN=%d \n", NEG_BIN);
  std::fprintf(stderr, "%s \n", char_directory.c_str());
  std::printf("%s\n\n\n", char_directory.c_str());
  std::printf("%s\n\n\n", EXP_STRING.c_str());
  std::printf("seed=%d\texp=%d\n", ISEED, IEXP);

  if (FIT_INC == 1 && NEG_BIN != 1)
    fatal(
        "msirfit: -negbin other than 1 is not available for the incidence fit "
        "(-fitinc 1): its predictions would all be 0 and every likelihood 0\n");

  if (const char *resume = get_value(flag, value, nflags, "-resume")) {
    if (std::strcmp(resume, "0") != 0 && std::strcmp(resume, "1") != 0)
      fatal("msirfit: -resume takes 1 (continue the chain from its checkpoint) or 0\n");
    RESUME = resume[0] - '0';
  }

  gsl_set_error_handler(report_gsl_error);
  setenv("GSL_RNG_SEED", seed, 1);
  gsl_rng_env_setup();
  R_GLOBAL = gsl_rng_alloc(gsl_rng_default);
  // The checkpoint saves the generator's state byte for byte: seed it again on
  // cleared bytes so that the bytes seeding leaves alone (padding) are zero
  // too, and equal chains write equal checkpoints.
  std::memset(gsl_rng_state(R_GLOBAL), 0, gsl_rng_size(R_GLOBAL));
  gsl_rng_set(R_GLOBAL, gsl_rng_default_seed);

  EXP_STRING = char_directory;
  std::fprintf(stderr, "EXP_STRING=%s\n", EXP_STRING.c_str());

  const std::string param_file = prefixed_path("input_files/parameters");
  if (read_param(param_file.c_str(), '\t') != 0) fatal("error in read_param\n");
  echo_parameters();
  if (read_demo_data('\t') != 0) fatal("error in read_ demo_data\n");
  if (read_epi_data('\t') != 0) fatal("error in read_ epi_data\n");
  check_chain_settings();

  WANINGMATPROTECTION = 1.0 / DURATIONOFMATERNALPROTECTION;
  if (jobs > 1) {
    Lookahead lookahead(jobs);
    mcmc(&lookahead);
  } else {
    mcmc();
  }
  std::fflush(stdout);
  return 0;
}
