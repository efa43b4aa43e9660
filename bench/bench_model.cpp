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
#include <vector>

#include "model/compute_c_matrix.hpp"
#include "model/diff_mod.hpp"
#include "reference/diff_mod_reference.hpp"
#include "common/global.hpp"
#include "input/read_data.hpp"
#include "input/read_param.hpp"
#include "numerics/rk8pd.hpp"
#include "model/model_run.hpp"
#include "model/strategy_0.hpp"
#include "reference/gsl_weeks.hpp"

namespace {

// Loads the example, sets parameters near the truth and returns the state at
// the end of one run: a realistic endemic population of 2015.
const std::vector<double> &example_state() {
  static const std::vector<double> state = [] {
    EXP_STRING = std::string(MSIRFIT_EXAMPLE_DIR) + "/";
    std::FILE *quiet = std::freopen("/dev/null", "w", stderr);
    if (read_param(prefixed_path("input_files/parameters").c_str(), '\t') != 0 ||
        read_demo_data('\t') != 0 || read_epi_data('\t') != 0)
      std::abort();
    R_GLOBAL = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(R_GLOBAL, 1);
    BETA = 0.919;
    ALPHA = 0.004;
    OVERDISP = 10.0;
    UNDERREP = 0.5;
    WANINGMATPROTECTION = 1.0 / DURATIONOFMATERNALPROTECTION;
    update_c_matrix();
    std::vector<double> y(NSTATE, 0.0);
    RunRecords records;
    set_initial_conditions(0, y.data());
    integrate_run(y.data(), records, diff_mod);
    (void)quiet;
    return y;
  }();
  return state;
}

template <RightHandSide rhs>
void BM_RightHandSide(benchmark::State &state) {
  const std::vector<double> &y = example_state();
  std::vector<double> f(NSTATE);
  ID_YEAR = NYEARS - 1;
  for (auto _ : state) {
    rhs(0.0, y.data(), f.data(), nullptr);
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
  example_state();
  for (auto _ : state) benchmark::DoNotOptimize(stream_matrix(C_MATRIX_T[NYEARS - 1]));
}
BENCHMARK(BM_MatrixStream)->Name("rhs/matrix_read_floor");

// One complete run, integrated by the program's stepper or by GSL's, with the
// evaluations of the right-hand side and the accepted and rejected trials
// counted.
template <RightHandSide rhs, bool GSL>
void BM_Run(benchmark::State &state) {
  example_state();
  rk8pd::StepCounts counts;
  for (auto _ : state) {
    gsl_rng_set(R_GLOBAL, 1);
    std::vector<double> y(NSTATE, 0.0);
    RunRecords records;
    set_initial_conditions(0, y.data());
    const std::unique_ptr<WeekIntegrator> weeks =
        GSL ? std::make_unique<GslWeeks>(rhs) : program_weeks(rhs);
    integrate_run(y.data(), records, *weeks);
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
  const std::vector<double> &y = example_state();
  const rk8pd::Shape shape{NAGES, NEPICLASSES};
  std::vector<double> work(static_cast<size_t>(NSTATE) * (rk8pd::NSTAGES + 3));
  const double *k[rk8pd::NSTAGES];
  for (int s = 0; s < rk8pd::NSTAGES; ++s) {
    double *stage = work.data() + static_cast<size_t>(s) * NSTATE;
    diff_mod(0.0, y.data(), stage, nullptr);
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
