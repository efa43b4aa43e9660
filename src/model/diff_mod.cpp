#include "model/diff_mod.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "model/population_state.hpp"
#include "numerics/cpu_features.hpp"
#include "numerics/vec4.hpp"

namespace {

using vec4::abs4;
using vec4::broadcast4;
using vec4::load4;
using vec4::Mask4;
using vec4::Vec4;

constexpr int NVECTORS = NAGES_PADDED / 4;
static_assert(NAGES_PADDED % 4 == 0, "padded rows hold whole vectors");

// One block of the force-of-infection sums: exposed ages 4 * FIRST onwards,
// 4 * COUNT of them, kept in registers for the whole pass over the contact
// ages. Each sum adds its terms (I_j / N_j) * C[a][j] over j in increasing
// order, as a plain loop over j would. The contact ages are active[0..nactive)
// or, with EVERY_ROW, 0..nactive-1. With each row n the block calls
// on_row(4 * FIRST, n): work that needs no sum, which the processor
// does while it waits for the contacts. Returns false when a sum is no number.
template <int FIRST, int COUNT, bool EVERY_ROW, class OnRow>
__attribute__((always_inline)) inline bool pressure_block(const double (*contacts)[NAGES_PADDED],
                                                          const int *active,
                                                          const double *prevalence, int nactive,
                                                          double *sum, OnRow &on_row) {
  Vec4 acc[COUNT];
  for (int k = 0; k < COUNT; ++k) acc[k] = Vec4{};
  for (int n = 0; n < nactive; ++n) {
    const double *row = contacts[EVERY_ROW ? n : active[n]] + 4 * FIRST;
    const Vec4 p = broadcast4(prevalence[n]);
    for (int k = 0; k < COUNT; ++k) acc[k] += p * load4(row + 4 * k);
    on_row(4 * FIRST, n);
  }
  Mask4 no_number{};
  for (int k = 0; k < COUNT; ++k) {
    no_number |= acc[k] != acc[k];
    std::memcpy(sum + 4 * (FIRST + k), &acc[k], sizeof acc[k]);
  }
  return !(no_number[0] | no_number[1] | no_number[2] | no_number[3]);
}

// Blocks of six vectors (24 ages) measured fastest: the loads of a block
// stream through few cache lines per row, and the sums fit in registers.
constexpr int BLOCK_VECTORS = 6;

// All blocks in turn; false when a sum is no number.
template <bool EVERY_ROW, int FIRST = 0, class OnRow>
__attribute__((always_inline)) inline bool pressure_blocks(const double (*contacts)[NAGES_PADDED],
                                                           const int *active,
                                                           const double *prevalence, int nactive,
                                                           double *sum, OnRow &on_row) {
  constexpr int COUNT = NVECTORS - FIRST < BLOCK_VECTORS ? NVECTORS - FIRST : BLOCK_VECTORS;
  const bool number =
      pressure_block<FIRST, COUNT, EVERY_ROW>(contacts, active, prevalence, nactive, sum, on_row);
  if constexpr (FIRST + COUNT < NVECTORS)
    return pressure_blocks<EVERY_ROW, FIRST + COUNT>(contacts, active, prevalence, nactive, sum,
                                                     on_row) &&
           number;
  else
    return number;
}

// The whole equations, inlined into one copy per instruction set.
__attribute__((always_inline)) inline void equations(const double *y, double *f,
                                                     ModelEquations &e) {
  const int year = e.year;
  const Demography &demography = e.inputs->demography;
  alignas(32) double population[NAGES_PADDED];
  alignas(32) double infected[NAGES_PADDED];
  alignas(32) double prevalence_by_age[NAGES_PADDED];
  double prevalence[NAGES];
  int active[NAGES];
  alignas(32) double sum[NAGES_PADDED];

  // Populations, and prevalences four ages at a time (the padding divides 0
  // by 1). An empty group exerts no pressure: its prevalence is 0, whose
  // products +0 or -0 leave every sum as it is (a sum that starts at +0 is
  // never -0). Only where a contact with an empty group is not finite is 0 * C
  // no number; then some sum is no number, and the sums are formed again over
  // the groups with people alone.
  for (int a = 0; a < NAGES; ++a) {
    const double *age = y + a * NEPICLASSES;
    population[a] = group_population(age);
    infected[a] = age[INFECTED];
  }
  for (int a = NAGES; a < NAGES_PADDED; ++a) {
    population[a] = 1.0;
    infected[a] = 0.0;
  }
  for (int a = 0; a < NAGES_PADDED; a += 4) {
    const Vec4 n = load4(population + a);
    const Vec4 quotient = n > 0.0 ? load4(infected + a) / n : Vec4{};
    std::memcpy(prevalence_by_age + a, &quotient, sizeof quotient);
  }

  // The total population, added in order of age, is added with the first
  // pass over the contacts: their loads leave the adder time, and the chain
  // of 90 additions then no longer waits on its own.
  double total = 0.0;
  auto add_population = [&](int first_age, int n) {
    if (first_age == 0) total += population[n];
  };
  auto nothing = [](int, int) {};
  const double(*contacts)[NAGES_PADDED] = e.contacts->year(year);
  if (!pressure_blocks<true>(contacts, nullptr, prevalence_by_age, NAGES, sum, add_population)) {
    int nactive = 0;
    for (int a = 0; a < NAGES; ++a)
      if (population[a] > 0.0) {
        prevalence[nactive] = prevalence_by_age[a];
        active[nactive++] = a;
      }
    pressure_blocks<false>(contacts, active, prevalence, nactive, sum, nothing);
  }
  e.population = total;

  // Mortality of classes 0..3 of an age at once: the yearly rate times the
  // class value, divided by -52 to make it weekly.
  const double omega = e.waning;
  const double gamma = e.inputs->gamma;
  const double beta = e.beta;
  for (int a = 0; a < NAGES; ++a) {
    const double *age = y + a * NEPICLASSES;
    double *rate = f + a * NEPICLASSES;
    const Vec4 died = broadcast4(demography.mortality[a][year]) * load4(age) / -52.0;
    const double lambda = beta * sum[a];
    const double m = age[MATERNAL], s = age[SUSCEPTIBLE], i = age[INFECTED];
    const double waned = omega * m, infected = lambda * s, removed = gamma * i;
    rate[MATERNAL] = died[MATERNAL] - waned;
    rate[SUSCEPTIBLE] = waned - infected + died[SUSCEPTIBLE];
    rate[INFECTED] = infected - removed + died[INFECTED];
    rate[REMOVED] = removed + died[REMOVED];
    rate[NEW_INFECTIONS] = infected;
  }
  f[MATERNAL] += total * demography.crude_birth_rate[year] / 52.0;  // births enter age 0
}

__attribute__((target("avx2"))) int diff_mod_avx2(double, const double y[], double f[],
                                                  void *params) {
  equations(y, f, *static_cast<ModelEquations *>(params));
  return 0;
}

}  // namespace

int diff_mod_portable(double, const double y[], double f[], void *params) {
  equations(y, f, *static_cast<ModelEquations *>(params));
  return 0;
}

int diff_mod(double t, const double y[], double f[], void *params) {
  return cpu_has_avx2() ? diff_mod_avx2(t, y, f, params) : diff_mod_portable(t, y, f, params);
}

namespace {

bool bounded(double x) { return std::fabs(x) <= RATE_BOUND; }

// All lanes set where a value is no number or of magnitude above RATE_BOUND.
// The lanes are or-ed without a branch, which keeps the checks a stream.
__attribute__((always_inline)) inline Mask4 unbounded4(Vec4 v) { return ~(abs4(v) <= RATE_BOUND); }

__attribute__((always_inline)) inline bool none(Mask4 m) { return !(m[0] | m[1] | m[2] | m[3]); }

__attribute__((always_inline)) inline bool inputs_bounded(const ModelEquations &e, int year) {
  const Demography &d = e.inputs->demography;
  bool ok = bounded(e.beta) && bounded(e.inputs->gamma) && bounded(e.waning) &&
            bounded(d.crude_birth_rate[year]);
  for (int a = 0; a < NAGES; ++a) ok = ok && bounded(d.mortality[a][year]);
  // The padding holds zeros.
  const double(*contacts)[NAGES_PADDED] = e.contacts->year(year);
  Mask4 out{};
  for (int j = 0; j < NAGES; ++j)
    for (int a = 0; a < NAGES_PADDED; a += 4) out |= unbounded4(load4(contacts[j] + a));
  return ok && none(out);
}

__attribute__((always_inline)) inline bool state_bounded(const double *y) {
  static_assert(MATERNAL == 0 && SUSCEPTIBLE == 1 && INFECTED == 2 && REMOVED == 3,
                "classes 0..3 are the first four values of a group");
  Mask4 out{};
  for (int a = 0; a < NAGES; ++a) out |= unbounded4(load4(y + a * NEPICLASSES));
  return none(out);
}

// The baseline copies of four-value vectors go through memory; the AVX2 ones
// read a group's four classes in one load.
__attribute__((target("avx2"))) bool inputs_bounded_avx2(const ModelEquations &e, int year) {
  return inputs_bounded(e, year);
}
__attribute__((target("avx2"))) bool state_bounded_avx2(const double y[]) {
  return state_bounded(y);
}

}  // namespace

bool diff_mod_inputs_bounded_portable(const ModelEquations &e, int year) {
  return inputs_bounded(e, year);
}
bool diff_mod_state_bounded_portable(const double y[]) { return state_bounded(y); }

bool diff_mod_inputs_bounded(const ModelEquations &e, int year) {
  return cpu_has_avx2() ? inputs_bounded_avx2(e, year) : diff_mod_inputs_bounded_portable(e, year);
}
bool diff_mod_state_bounded(const double y[]) {
  return cpu_has_avx2() ? state_bounded_avx2(y) : diff_mod_state_bounded_portable(y);
}

double diff_mod_population(const double y[]) {
  double total = 0.0;
  for (int a = 0; a < NAGES; ++a) total += group_population(y + a * NEPICLASSES);
  return total;
}
