// Whole-program runs of the fit on a small start directory: the regression of
// every output byte against stored results, the output layout, and what is
// left after a kill, a full disk or an unusable output directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "program_text.hpp"
#include "run_program.hpp"
#include "start_dir.hpp"

namespace fs = std::filesystem;

namespace {

const std::string EXPECTED = std::string(MSIRFIT_FIXTURES) + "/process/expected/";
// A start directory whose name holds a blank and a conversion: it must be
// used as plain text everywhere.
const std::string START = "start %d dir";

std::string sha256(const std::string &path) {
  const ProgramResult r = run_program("/usr/bin/sha256sum", {path});
  return r.out.substr(0, 64);
}

class Fit : public ::testing::Test {
 protected:
  void SetUp() override { write_start_dir(work_ / START); }
  std::string output(const std::string &name) const {
    return work_ / (START + "/output_files/" + name);
  }
  // Later lines of the parameter file override earlier ones.
  void add_parameters(const std::string &lines) const {
    const std::string file = work_ / (START + "/input_files/parameters");
    write_file(file, read_file(file) + lines);
  }
  // The trace as lines of fields.
  std::vector<std::vector<std::string>> trace() const {
    std::vector<std::vector<std::string>> rows;
    for (const std::string &line : lines_of(read_file(output("mcmcprogress")))) {
      std::vector<std::string> fields;
      std::istringstream in(line);
      for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
      rows.push_back(fields);
    }
    return rows;
  }
  ProgramResult fit(const std::string &program = MSIRFIT_BINARY) const {
    return run_program(program, {"-s", "1", "-e", START}, work_.path());
  }
  TempDir work_;
};

// Three iterations with a fixed seed, run once for the tests that read them.
// The stored results were made by the build with the straightforward
// right-hand side: run these tests with MSIRFIT_UPDATE_REGRESSION set in the
// environment to remake them (and the model-drawn case files).
class FixedSeedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = new TempDir;
    write_start_dir(*work / START);
    update = std::getenv("MSIRFIT_UPDATE_REGRESSION") != nullptr;
    if (update) draw_case_files(*work / START);
    // A seed already in the environment (as a batch system may leave one)
    // must give way to -s, or every chain of a job array would be the same.
    result = new ProgramResult(run_program(update ? MSIRFIT_REFERENCE_BINARY : MSIRFIT_BINARY,
                                           {"-s", "1", "-e", START}, work->path(),
                                           {"GSL_RNG_SEED=12345"}));
  }
  static void TearDownTestSuite() {
    delete result;
    delete work;
  }
  static std::string output(const std::string &name) {
    return *work / (START + "/output_files/" + name);
  }
  static TempDir *work;
  static ProgramResult *result;
  static bool update;
};
TempDir *FixedSeedRun::work = nullptr;
ProgramResult *FixedSeedRun::result = nullptr;
bool FixedSeedRun::update = false;

const char *const SMALL_OUTPUTS[] = {"mcmcprogress",  "sigmas",        "popByAge_1850",
                                     "seropos2003_0", "seropos2003_1", "seropos2003_2"};
const char *const MATRIX_OUTPUTS[] = {"CumInfByAge_0", "CumInfByAge_1", "CumInfByAge_2",
                                      "populationByAge_0"};

// Standard output, standard error (bar the timings), the trace and every
// result file match the stored run byte for byte.
TEST_F(FixedSeedRun, ReproducesTheStoredRunByteForByte) {
  ASSERT_EQ(result->exit_status, 0) << result->err;
  std::ostringstream digests;
  for (const char *name : MATRIX_OUTPUTS) digests << sha256(output(name)) << "  " << name << "\n";
  if (update) {
    fs::create_directories(EXPECTED);
    write_file(EXPECTED + "stdout", result->out);
    write_file(EXPECTED + "stderr", without_times(result->err));
    for (const char *name : SMALL_OUTPUTS) write_file(EXPECTED + name, read_file(output(name)));
    write_file(EXPECTED + "digests", digests.str());
    GTEST_SKIP() << "expected files rewritten in " << EXPECTED;
  }
  EXPECT_EQ(result->out, read_file(EXPECTED + "stdout"));
  EXPECT_EQ(without_times(result->err), read_file(EXPECTED + "stderr"));
  for (const char *name : SMALL_OUTPUTS)
    EXPECT_EQ(read_file(output(name)), read_file(EXPECTED + name)) << name;
  EXPECT_EQ(digests.str(), read_file(EXPECTED + "digests"));
  EXPECT_FALSE(fs::exists(output("populationByAge_1")));  // only the first run writes it
}

// The calendar's keys written out at their defaults change no byte: the
// same standard output, standard error, trace and result files.
TEST_F(Fit, CalendarKeysAtTheirDefaultsGiveTheStoredRun) {
  add_parameters(
      "FIRST_YEAR\t1850\nLAST_YEAR\t2015\nFIT_FIRST_YEAR\t1991\nFIT_LAST_YEAR\t2015\n"
      "FIRST_YEAR_POPULATION\t35673400\nCONTACT_YEAR\t2012\nSEROLOGY_YEAR\t2003\n"
      "BURNIN_YEARS\t201\nDATA_TAG\tFR\n");
  const ProgramResult r = fit();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, read_file(EXPECTED + "stdout"));
  EXPECT_EQ(without_times(r.err), read_file(EXPECTED + "stderr"));
  for (const char *name : SMALL_OUTPUTS)
    EXPECT_EQ(read_file(output(name)), read_file(EXPECTED + name)) << name;
  std::ostringstream digests;
  for (const char *name : MATRIX_OUTPUTS) digests << sha256(output(name)) << "  " << name << "\n";
  EXPECT_EQ(digests.str(), read_file(EXPECTED + "digests"));
}

// The output directory is the owner's alone, as documented.
TEST_F(FixedSeedRun, OutputDirectoryIsTheOwnersOnly) {
  ASSERT_EQ(result->exit_status, 0) << result->err;
  struct stat st {};
  ASSERT_EQ(stat((*work / (START + "/output_files")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A chain of no iteration writes the proposal widths and an empty trace and
// prints nothing of the sampler's.
TEST_F(Fit, ChainWithoutIterationsWritesOnlyTheWidths) {
  write_start_dir(work_ / START, {.nsim = 0});
  const ProgramResult r = fit();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(output("sigmas")),
            "2.000000e-03\t2.000000e-04\t1.000000e-01\t2.000000e-03\n");
  EXPECT_TRUE(fs::exists(output("mcmcprogress")));
  EXPECT_EQ(read_file(output("mcmcprogress")), "");
  EXPECT_EQ(r.out, START + "/\n\n\n\n\n\nseed=1\texp=0\n");
}

// An age-distribution chain that never saw a likelihood above 0 says so at the
// end, with what to change; one that did says nothing more.
TEST_F(Fit, AgeDistributionChainWithOnlyZeroLikelihoodsSaysSo) {
  const struct {
    const char *parameters;
    const char *said;  // nullptr: nothing said
  } cases[] = {
      {"", "msirfit: every likelihood of this chain was 0: the negative binomial of the "
           "age-distribution fit"},
      {"DISTRIBUTION_LIKELIHOOD\tmultinomial\n",
       "msirfit: every likelihood of this chain was 0 (below the range of the extended format)"},
      {"DISTRIBUTION_LIKELIHOOD\tdirichlet-multinomial\n", nullptr},
  };
  for (const auto &c : cases) {
    write_start_dir(work_ / START, {.nsim = 2});
    add_parameters(c.parameters);
    const ProgramResult r = run_program(MSIRFIT_BINARY, {"-s", "1", "-fitinc", "0", "-e", START},
                                        work_.path());
    ASSERT_EQ(r.exit_status, 0) << c.parameters << r.err;
    if (c.said != nullptr)
      EXPECT_NE(r.err.find(c.said), std::string::npos) << c.parameters << r.err;
    else
      EXPECT_EQ(r.err.find("every likelihood of this chain was 0"), std::string::npos)
          << c.parameters;
  }
}

// The trace's log10 likelihood where the product is 0 (a multinomial of the
// age distribution lies far below the extended range): -inf under the default
// rule, which decides on the product; under the exact rule the log likelihood
// it decides on, which a single run's importance weight is read from.
TEST_F(Fit, ExactRuleTracesTheLogLikelihoodWhereTheProductUnderflows) {
  for (const bool exact : {false, true}) {
    write_start_dir(work_ / START, {.nsim = 1});
    add_parameters(std::string("DISTRIBUTION_LIKELIHOOD\tmultinomial\n") +
                   (exact ? "EXACT_METROPOLIS\t1\n" : ""));
    const ProgramResult r = run_program(MSIRFIT_BINARY, {"-s", "1", "-fitinc", "0", "-e", START},
                                        work_.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto rows = trace();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][5], "0.000000e+00") << exact;
    if (!exact) {
      EXPECT_EQ(rows[0][6], "-inf");
    } else {
      const double log10_l = std::stod(rows[0][6]);
      EXPECT_TRUE(std::isfinite(log10_l)) << rows[0][6];
      EXPECT_LT(log10_l, -4951.0) << rows[0][6];
    }
  }
}

// LOG_LIKELIHOOD_TERMS 1 writes the start's pointwise log likelihood, a line
// per fitted year, whose sum is the trace's first log likelihood; without
// the key there is no such file.
TEST_F(Fit, LogLikelihoodTermsOfTheStart) {
  for (const char *key : {"", "LOG_LIKELIHOOD_TERMS\t0\n", "LOG_LIKELIHOOD_TERMS\t1\n"}) {
    SCOPED_TRACE(key);
    write_start_dir(work_ / START, {.nsim = 2});
    add_parameters(std::string("EXACT_METROPOLIS\t1\n") + key);
    const ProgramResult r = fit();
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const bool wanted = std::string(key).ends_with("1\n");
    ASSERT_EQ(fs::exists(output("log_likelihood_terms")), wanted);
    if (!wanted) continue;
    const std::vector<std::string> lines = lines_of(read_file(output("log_likelihood_terms")));
    ASSERT_FALSE(lines.empty());
    double sum = 0.0;
    for (const std::string &line : lines) {
      std::istringstream in(line);
      int n = 0;
      for (std::string f; std::getline(in, f, '\t'); ++n) sum += std::stod(f);
      EXPECT_EQ(n, 12) << line;
    }
    const double log10_l = std::stod(trace()[0][6]);
    EXPECT_NEAR(sum / std::log(10.0), log10_l, 5e-7 * std::fabs(log10_l));
  }
}

// A killed chain keeps every iteration it completed, each as a whole line.
TEST_F(Fit, KilledChainKeepsEveryCompletedIteration) {
  write_start_dir(work_ / START, {.nsim = 1000});
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(work_.path().c_str()) != 0) _exit(127);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(MSIRFIT_BINARY, MSIRFIT_BINARY, "-s", "1", "-e", START.c_str(), nullptr);
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (lines_of(read_file(output("mcmcprogress"))).size() < 2 && !child_has_ended(pid) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::string trace = read_file(output("mcmcprogress"));
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), '\n');
  const auto lines = lines_of(trace);
  EXPECT_GE(lines.size(), 2u);
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(0, lines[i].find('\t')), std::to_string(i));
}

// A trace that cannot be written (a full disk) ends the chain with a message
// and status 1, not with a success status and a truncated trace.
TEST_F(Fit, FullDiskEndsTheChainWithAnError) {
  write_start_dir(work_ / START, {.nsim = 1});
  fs::create_directories(work_ / (START + "/output_files"));
  fs::create_symlink("/dev/full", output("mcmcprogress"));
  const ProgramResult r = fit();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.err.find("Error writing file mcmcprogress\n"), std::string::npos) << r.err;
}

// An output directory that cannot hold files is reported before any run.
TEST_F(Fit, UnusableOutputDirectoryIsReported) {
  write_start_dir(work_ / START, {.nsim = 1});
  write_file(work_ / (START + "/output_files"), "a file where the directory should be\n");
  const ProgramResult r = fit();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(r.err.ends_with("Error opening file sigmas for writing\n")) << r.err;
  EXPECT_EQ(r.out.find("evaluating"), std::string::npos);
}

// A parameter started at a bound with a width of 0 is held there: the chain
// finishes (a redraw loop that took the bound for outside would spin) with
// that trace column constant.
TEST_F(Fit, ParameterHeldAtABoundStaysThere) {
  struct Case {
    const char *name;
    std::string lines;
    int column;  // of the trace, from 0
    const char *value;
  };
  const Case cases[] = {
      {"UNDERREP at 1", "UNDERREPSTART\t1\nSD_UNDERREP\t0\n", 4, "1.000000e+00"},
      {"no trend", "ALPHASTART\t0\nSD_ALPHA\t0\n", 2, "0.000000e+00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write_start_dir(work_ / START, {.nsim = 2});
    add_parameters(c.lines);
    const ProgramResult r = run_program(
        "/usr/bin/timeout", {"60", MSIRFIT_BINARY, "-s", "1", "-e", START}, work_.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto rows = trace();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto &row : rows) EXPECT_EQ(row[c.column], c.value);
    EXPECT_NE(r.out.find("evaluating isim=1\n"), std::string::npos);
  }
}

// The exact rule with adaptation: sigmas says how the chain was sampled, the
// proposal frozen at iteration 2 is written, and a further chain starts from
// it.
TEST_F(Fit, AdaptiveChainWritesItsFrozenProposal) {
  write_start_dir(work_ / START, {.nsim = 3});
  add_parameters("EXACT_METROPOLIS\t1\nADAPT_ITERATIONS\t2\n");
  ProgramResult r = fit();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(output("sigmas")),
            "2.000000e-03\t2.000000e-04\t1.000000e-01\t2.000000e-03\n"
            "EXACT_METROPOLIS\t1\nADAPT_ITERATIONS\t2\n");
  const std::string proposal = read_file(output("proposal"));
  EXPECT_TRUE(proposal.starts_with("frozen_at\t2\nparameter\tBETA\tALPHA\tOVERDISP\tUNDERREP\n"))
      << proposal;
  EXPECT_EQ(trace().size(), 3u);

  const std::string tuned = work_ / "tuned";
  write_file(tuned, proposal);
  write_start_dir(work_ / START, {.nsim = 1});
  fs::remove_all(work_ / (START + "/output_files"));
  add_parameters("EXACT_METROPOLIS\t1\nPROPOSAL_FILE\t" + tuned + "\n");
  r = fit();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(
      read_file(output("sigmas")).ends_with("EXACT_METROPOLIS\t1\nPROPOSAL_FILE\t" + tuned + "\n"));
  EXPECT_FALSE(fs::exists(output("proposal")));  // it adapts nothing
}

// A chain with priors names every parameter's in sigmas, the flat ones as
// such, and its start warns of the flat priors left on open ranges; so does
// a file that names the sampler. An exact chain without those keys warns of
// nothing, as it never did.
TEST_F(Fit, PriorsGoToSigmasAndTheStartWarnsOfTheFlatOnes) {
  const std::string widths = "2.000000e-03\t2.000000e-04\t1.000000e-01\t2.000000e-03\n";
  const std::string beta_alpha =
      "msirfit: warning: BETA moves with a flat prior on [0, inf), which has no finite upper "
      "end: the posterior may be improper; set PRIOR_BETA (e.g. "
      "PRIOR_BETA<tab>lognormal<tab>MEANLOG<tab>SDLOG)\nmsirfit: warning: ALPHA moves with a "
      "flat prior on [0, inf), which has no finite upper end: the posterior may be improper; "
      "set PRIOR_ALPHA (e.g. PRIOR_ALPHA<tab>lognormal<tab>MEANLOG<tab>SDLOG)\n";
  const struct {
    const char *name;
    std::string lines;
    std::string sigmas_after_widths;
    std::string warnings;  // each line of them from "msirfit: warning:"
  } cases[] = {
      {"priors", "EXACT_METROPOLIS\t1\nPRIOR_UNDERREP\tbeta\t2\t5\nPRIOR_OVERDISP\tgamma\t2\t0.1\n",
       "EXACT_METROPOLIS\t1\nPRIOR_BETA\tflat\nPRIOR_ALPHA\tflat\nPRIOR_OVERDISP\tgamma\t2\t0.1\n"
       "PRIOR_UNDERREP\tbeta\t2\t5\n",
       beta_alpha},
      {"the sampler named", "EXACT_METROPOLIS\t1\nSAMPLER\trandom-walk\n", "EXACT_METROPOLIS\t1\n",
       "msirfit: warning: OVERDISP moves with a flat prior on [0, inf): as it grows the negative "
       "binomial tends to a Poisson (the Dirichlet-multinomial to a multinomial) and the "
       "likelihood to a positive constant, so the posterior is improper and a long chain "
       "drifts off to large OVERDISP; set PRIOR_OVERDISP (e.g. "
       "PRIOR_OVERDISP<tab>gamma<tab>SHAPE<tab>RATE)\n" + beta_alpha},
      {"neither", "EXACT_METROPOLIS\t1\n", "EXACT_METROPOLIS\t1\n", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_start_dir(work_ / START, {.nsim = 1});
    fs::remove_all(work_ / (START + "/output_files"));
    add_parameters(c.lines);
    const ProgramResult r = fit();
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(output("sigmas")), widths + c.sigmas_after_widths);
    const size_t first = r.err.find("msirfit: warning:");
    const size_t last = r.err.rfind("msirfit: warning:");
    EXPECT_EQ(first == std::string::npos ? "" : r.err.substr(first, r.err.find('\n', last) + 1 - first),
              c.warnings);
    EXPECT_EQ(trace().size(), 1u);
  }
}

// A candidate where the prior is 0 is rejected without a run, as one outside
// the bounds is, and says so: here the logit steps of UNDERREP stay inside
// [0, 1] but leave the narrow uniform.
TEST_F(Fit, ExactRuleRejectsACandidateWhereThePriorIsZeroWithoutARun) {
  write_start_dir(work_ / START, {.nsim = 2});
  add_parameters("EXACT_METROPOLIS\t1\nPROPOSAL_SCALE\tlog\nSD_UNDERREP\t0.5\n"
                 "PRIOR_UNDERREP\tuniform\t0.399\t0.401\n");
  const ProgramResult r = fit();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.find("evaluating isim=1\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\twhere the prior is 0: rejected without a run\n")) << r.out;
  EXPECT_FALSE(fs::exists(output("CumInfByAge_1")));
  const auto rows = trace();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 1, rows[1].end()),
            std::vector<std::string>(rows[0].begin() + 1, rows[0].end()));
}

// A proposal file the chain cannot use is refused before anything is written.
TEST_F(Fit, UnusableProposalFileIsRefusedBeforeAnyOutput) {
  write_start_dir(work_ / START, {.nsim = 3});
  write_file(work_ / "tuned",
             "frozen_at\t2\nparameter\tBETA\tALPHA\tOVERDISP\tUNDERREP\nBETA\t1\t2\t0\t0\n"
             "ALPHA\t2\t1\t0\t0\nOVERDISP\t0\t0\t1\t0\nUNDERREP\t0\t0\t0\t1\n");
  add_parameters("PROPOSAL_FILE\t../tuned\n");  // from the start directory
  const ProgramResult r = fit();
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_TRUE(r.err.ends_with("read_proposal: the covariance in file " + START +
                              "//../tuned is not symmetric and positive definite\n"
                              "error in read_param\n"))
      << r.err;
  EXPECT_FALSE(fs::exists(work_ / (START + "/output_files")));
}

// The independence sampler's keys and t proposal file that a run cannot
// use are refused at start-up, before anything is written, naming the file
// and the line.
TEST_F(Fit, IndependenceSamplerSettingsRefusedBeforeAnyOutput) {
  const std::string t_file =
      "df\t5\nparameter\tlog(BETA)\tlog(ALPHA)\tlog(OVERDISP)\tlogit(UNDERREP)\n"
      "location\t-0.16\t-5.5\t2.1\t-0.4\nlog(BETA)\t1e-5\t0\t0\t0\nlog(ALPHA)\t0\t0.01\t0\t0\n"
      "log(OVERDISP)\t0\t0\t0.01\t0\nlogit(UNDERREP)\t0\t0\t0\t1e-3\n";
  const std::string keys = "EXACT_METROPOLIS\t1\nSAMPLER\tindependence\nPROPOSAL_FILE\tt\n";
  const std::string parameters = START + "//input_files/parameters";
  const struct {
    const char *name;
    std::string lines;  // after the fixture's ten
    std::string t;      // the file t of the start directory
    std::string message;
  } cases[] = {
      {"without the exact rule", "SAMPLER\tindependence\nPROPOSAL_FILE\tt\n", t_file,
       "read_param: line 11 of file " + parameters +
           ": SAMPLER independence needs EXACT_METROPOLIS 1 (the proposal density enters the "
           "exact rule only)\n"},
      {"with an adaptation", keys + "ADAPT_ITERATIONS\t5\n", t_file,
       "read_param: line 14 of file " + parameters +
           ": SAMPLER independence does not adapt: ADAPT_ITERATIONS must be 0\n"},
      {"on the parameters' own scale", keys + "PROPOSAL_SCALE\toriginal\n", t_file,
       "read_param: line 14 of file " + parameters +
           ": SAMPLER independence draws on the log / logit scale: PROPOSAL_SCALE, if given, "
           "must be log\n"},
      {"a start on a bound", "UNDERREPSTART\t1\n" + keys, t_file,
       "read_param: line 11 of file " + parameters +
           ": with SAMPLER independence, UNDERREPSTART = 1 must lie strictly inside its bounds "
           "(the t proposal moves it on the log / logit scale)\n"},
      {"df 0", keys, "df\t0\n" + t_file.substr(t_file.find('\n') + 1),
       "read_proposal: line 1 of file " + START +
           "//t holds degrees of freedom that are not a finite number above 0\n"},
      {"a wrong dimension", keys, t_file.substr(0, t_file.rfind("logit")),
       "read_proposal: file " + START + "//t has 6 lines, 7 expected\n"},
      {"a t mixture without a weight", keys, "components\t2\nweight\t1\n" + t_file + t_file,
       "read_proposal: line 10 of file " + START +
           "//t is not \"weight<TAB>the component's weight\"\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write_start_dir(work_ / START, {.nsim = 3});
    write_file(work_ / (START + "/t"), c.t);
    add_parameters(c.lines);
    const ProgramResult r = fit();
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(r.err.ends_with(c.message + "error in read_param\n")) << r.err;
    EXPECT_EQ(r.out.find("evaluating"), std::string::npos);
    EXPECT_FALSE(fs::exists(work_ / (START + "/output_files")));
  }
  // As they are, the keys and the file run a chain that says how it sampled.
  write_start_dir(work_ / START, {.nsim = 2});
  write_file(work_ / (START + "/t"), t_file);
  add_parameters(keys);
  const ProgramResult r = fit();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(read_file(output("sigmas"))
                  .ends_with("EXACT_METROPOLIS\t1\nPROPOSAL_FILE\tt\nSAMPLER\tindependence\n"
                             "PROPOSAL_SCALE\tlog\n"))
      << read_file(output("sigmas"));
  EXPECT_EQ(trace().size(), 2u);
}

// With the exact rule a candidate outside the bounds is an iteration of its
// own: no model run and no result files, the candidate shown with likelihood
// 0, and the trace line repeating the current state.
TEST_F(Fit, ExactRuleRejectsACandidateOutsideTheBoundsWithoutARun) {
  write_start_dir(work_ / START, {.nsim = 2});
  add_parameters("EXACT_METROPOLIS\t1\nSD_UNDERREP\t1e6\n");  // UNDERREP lands outside [0, 1]
  const ProgramResult r = fit();
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out.find("evaluating isim=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tLKH=0.000e+00\tLOGLKHCURRENT=-inf\n\ncurrent IDCURRENT=0\t"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\toutside the bounds: rejected without a run\n")) << r.out;
  EXPECT_FALSE(fs::exists(output("CumInfByAge_1")));
  EXPECT_FALSE(fs::exists(output("seropos2003_1")));
  const auto rows = trace();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][0], "1");
  EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 1, rows[1].end()),
            std::vector<std::string>(rows[0].begin() + 1, rows[0].end()));
}

}  // namespace
