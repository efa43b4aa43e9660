// Cost of the model's right-hand side, of the stepper's own arithmetic and of
// one complete simulation run, for the program (fast diff_mod, own stepper),
// the fast diff_mod under GSL's stepper and the straightforward build, on the
// example data.
//
//   build/bench/bench_model --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <gsl/gsl_rng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/global.hpp"
#include "common/model_inputs.hpp"
#include "input/read_data.hpp"
#include "input/read_param.hpp"
#include "model/compute_c_matrix.hpp"
#include "model/diff_mod.hpp"
#include "model/model_run.hpp"
#include "model/seeding.hpp"
#include "model/strategy_0.hpp"
#include "numerics/parameters.hpp"
#include "numerics/rk8pd.hpp"
#include "reference/diff_mod_reference.hpp"
#include "reference/gsl_weeks.hpp"

namespace {

// Parameters near the truth of the example.
constexpr ChainPoint PARAMETERS = {0.919, 0.004, 10.0, 0.5};

// The example's inputs, the contacts of PARAMETERS' ALPHA and the state at
// the end of one run from the seeding of generator seed 1: a realistic
// endemic population of 2015.
struct Example {
  std::shared_ptr<const ModelInputs> inputs;
  ContactTable contacts;
  std::vector<double> state;

  // The run's equations for PARAMETERS, at the rates of year index `year`.
  ModelEquations equations(int year) const {
    return {
        .inputs = inputs.get(), .contacts = &contacts, .beta = PARAMETERS[P_BETA], .year = year};
  }
};

struct RngDeleter {
  void operator()(gsl_rng *r) const { gsl_rng_free(r); }
};

// Loads the example (its reports on standard error go nowhere) and makes
// one run of it.
const Example &example() {
  static const Example example = [] {
    const std::string directory = std::string(MSIRFIT_EXAMPLE_DIR) + "/";
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    FitSettings settings;
    if (read_param(prefixed_path(directory, "input_files/parameters").c_str(), '\t', directory,
                   settings) != 0)
      std::abort();
    auto inputs = std::make_shared<ModelInputs>();
    inputs->calendar = settings.calendar;
    inputs->gamma = settings.gamma;
    inputs->observation.distribution = settings.distribution_likelihood;
    if (read_demo_data('\t', directory, inputs->calendar, inputs->demography) != 0 ||
        read_epi_data('\t', directory, inputs->calendar, inputs->observation.fit_inc,
                      inputs->cases) != 0)
      std::abort();
    Example e{inputs, ContactTable(inputs->calendar.nyears()), std::vector<double>(NSTATE, 0.0)};
    update_c_matrix(inputs->demography, inputs->calendar, PARAMETERS[P_ALPHA], e.contacts);
    std::unique_ptr<gsl_rng, RngDeleter> rng(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(rng.get(), 1);
    RunRecords records(inputs->calendar.nyears());
    seed_state(set_initial_conditions(0, rng.get()), e.state.data());
    ModelEquations equations = e.equations(0);
    integrate_run(e.state.data(), records, diff_mod, equations, inputs->calendar);
    (void)quiet;
    return e;
  }();
  return example;
}

template <RightHandSide rhs>
void BM_RightHandSide(benchmark::State &state) {
  const Example &e = example();
  const std::vector<double> &y = e.state;
  std::vector<double> f(NSTATE);
  ModelEquations equations = e.equations(NYEARS - 1);
  for (auto _ : state) {
    rhs(0.0, y.data(), f.data(), &equations);
    benchmark::DoNotOptimize(f.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RightHandSide<diff_mod>)->Name("rhs/fast");
BENCHMARK(BM_RightHandSide<diff_mod_reference>)->Name("rhs/reference");

// The floor of the force of infection: one read of a year's transposed
// contact matrix (90 rows of 92 doubles, 66 KB, more than a level-1 cache
// holds), each value multiplied and added once, as the sums do.
typedef double Vec4 __attribute__((vector_size(4 * sizeof(double))));
__attribute__((target("avx2"), noinline)) double stream_matrix(const double (*rows)[NAGES_PADDED]) {
  Vec4 acc[6] = {};
  const Vec4 p = {1e-3, 1e-3, 1e-3, 1e-3};
  for (int j = 0; j < NAGES; ++j)
    for (int v = 0; v < NAGES_PADDED / 4; v += 6)
      for (int k = 0; k < 6 && v + k < NAGES_PADDED / 4; ++k) {
        Vec4 c;
        std::memcpy(&c, rows[j] + 4 * (v + k), sizeof c);
        acc[k] += p * c;
      }
  double total = 0.0;
  for (const Vec4 &a : acc) total += a[0] + a[1] + a[2] + a[3];
  return total;
}

void BM_MatrixStream(benchmark::State &state) {
  const ContactTable &contacts = example().contacts;
  for (auto _ : state) benchmark::DoNotOptimize(stream_matrix(contacts.year(NYEARS - 1)));
}
BENCHMARK(BM_MatrixStream)->Name("rhs/matrix_read_floor");

// One complete run, integrated by the program's stepper or by GSL's, with the
// evaluations of the right-hand side and the accepted and rejected trials
// counted.
template <RightHandSide rhs, bool GSL>
void BM_Run(benchmark::State &state) {
  const Example &e = example();
  const Calendar &calendar = e.inputs->calendar;
  std::unique_ptr<gsl_rng, RngDeleter> rng(gsl_rng_alloc(gsl_rng_mt19937));
  rk8pd::StepCounts counts;
  for (auto _ : state) {
    gsl_rng_set(rng.get(), 1);
    std::vector<double> y(NSTATE, 0.0);
    RunRecords records(calendar.nyears());
    seed_state(set_initial_conditions(0, rng.get()), y.data());
    ModelEquations equations = e.equations(0);
    const std::unique_ptr<WeekIntegrator> weeks =
        GSL ? std::make_unique<GslWeeks>(rhs, equations) : program_weeks(rhs, equations);
    integrate_run(y.data(), records, *weeks, equations, calendar);
    counts = weeks->counts();
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["rhs_evaluations"] = static_cast<double>(counts.evaluations);
  state.counters["accepted_trials"] = static_cast<double>(counts.accepted);
  state.counters["rejected_trials"] = static_cast<double>(counts.rejected);
}
BENCHMARK(BM_Run<diff_mod, false>)->Name("run/fast")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Run<diff_mod, true>)->Name("run/fast_rhs_gsl_stepper")->Unit(benchmark::kMillisecond);
// The straightforward build: the straightforward right-hand side and GSL's stepper.
BENCHMARK(BM_Run<diff_mod_reference, true>)->Name("run/reference")->Unit(benchmark::kMillisecond);

// The stepper's own arithmetic in one trial step, the right-hand side left
// out: the twelve stage states and the final sum with its error estimate, on
// stages filled from the example's state.
void BM_TrialKernels(benchmark::State &state) {
  const Example &e = example();
  const std::vector<double> &y = e.state;
  ModelEquations equations = e.equations(NYEARS - 1);
  const rk8pd::Shape shape{NAGES, NEPICLASSES};
  std::vector<double> work(static_cast<size_t>(NSTATE) * (rk8pd::NSTAGES + 3));
  const double *k[rk8pd::NSTAGES];
  for (int s = 0; s < rk8pd::NSTAGES; ++s) {
    double *stage = work.data() + static_cast<size_t>(s) * NSTATE;
    diff_mod(0.0, y.data(), stage, &equations);
    k[s] = stage;
  }
  double *ytmp = work.data() + static_cast<size_t>(rk8pd::NSTAGES) * NSTATE;
  double *y_new = ytmp + NSTATE, *yerr = y_new + NSTATE;
  const rk8pd::Kernels &kernels = rk8pd::kernels(KernelChoice::FOR_THIS_CPU);
  for (auto _ : state) {
    for (int s = 2; s <= rk8pd::NSTAGES; ++s) kernels.stage_state(s, shape, 0.5, y.data(), k, ytmp);
    benchmark::DoNotOptimize(kernels.final_sum(NSTATE, 0.5, y.data(), k, y_new, yerr));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TrialKernels)->Name("stepper/trial_kernels");

}  // namespace

BENCHMARK_MAIN();
