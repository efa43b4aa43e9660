/*
 * Holds the arithmetic of the Prince-Dormand step: the state at which a stage is evaluated, the
 * new state with its error estimate, and the error ratio and shorter step that the step-size
 * control needs. The tableau rows are compile-time tables, and templates unroll them into sums
 * with a fixed order of additions, because the results must match GSL's to the last bit. One set
 * of inlined bodies is compiled twice, for AVX2 and for the baseline processor, and kernels()
 * picks the pair to use. The stage kernel has to run for stages 2 to 13 in turn, with the
 * derivatives evaluated in between, before the final sum can be formed.
 */
#include "numerics/rk8pd.hpp"

#include <cfloat>
#include <cstdint>
#include <iterator>
#include <utility>

#include "numerics/vec4.hpp"

namespace rk8pd {

namespace {

using vec4::abs4;
using vec4::load4;
using vec4::Mask4;
using vec4::store4;
using vec4::Vec4;

// One term weight * k_(stage + 1) of a stage sum.
struct Term {
  // Kept as a double that is multiplied in at run time, so a term rounds as the product of the
  // weight and the stage value.
  double weight;
  int stage;
};

// The Prince-Dormand tableau as GSL writes it, with only the terms GSL's sums
// contain, in its order. b21 stands alone: GSL forms y + b21 * h * k1.
constexpr double B21 = 1.0 / 18.0;
// The weights of a row add up to the fraction of the step at which the stage stands: 1/48 + 1/16 =
// 1/12. This gives a quick check after touching a row.
constexpr Term B3[] = {{1.0 / 48.0, 0}, {1.0 / 16.0, 1}};
// k2 (index 1) has no term from here on, and k3 (index 2) has none from B6 on.
constexpr Term B4[] = {{1.0 / 32.0, 0}, {3.0 / 32.0, 2}};
constexpr Term B5[] = {{5.0 / 16.0, 0}, {-75.0 / 64.0, 2}, {75.0 / 64.0, 3}};
constexpr Term B6[] = {{3.0 / 80.0, 0}, {3.0 / 16.0, 3}, {3.0 / 20.0, 4}};
constexpr Term B7[] = {{29443841.0 / 614563906.0, 0},
                       {77736538.0 / 692538347.0, 3},
                       {-28693883.0 / 1125000000.0, 4},
                       {23124283.0 / 1800000000.0, 5}};
constexpr Term B8[] = {{16016141.0 / 946692911.0, 0},
                       {61564180.0 / 158732637.0, 3},
                       {22789713.0 / 633445777.0, 4},
                       {545815736.0 / 2771057229.0, 5},
                       {-180193667.0 / 1043307555.0, 6}};
constexpr Term B9[] = {{39632708.0 / 573591083.0, 0},    {-433636366.0 / 683701615.0, 3},
                       {-421739975.0 / 2616292301.0, 4}, {100302831.0 / 723423059.0, 5},
                       {790204164.0 / 839813087.0, 6},   {800635310.0 / 3783071287.0, 7}};
constexpr Term B10[] = {{246121993.0 / 1340847787.0, 0},  {-37695042795.0 / 15268766246.0, 3},
                        {-309121744.0 / 1061227803.0, 4}, {-12992083.0 / 490766935.0, 5},
                        {6005943493.0 / 2108947869.0, 6}, {393006217.0 / 1396673457.0, 7},
                        {123872331.0 / 1001029789.0, 8}};
constexpr Term B11[] = {{-1028468189.0 / 846180014.0, 0},   {8478235783.0 / 508512852.0, 3},
                        {1311729495.0 / 1432422823.0, 4},   {-10304129995.0 / 1701304382.0, 5},
                        {-48777925059.0 / 3047939560.0, 6}, {15336726248.0 / 1032824649.0, 7},
                        {-45442868181.0 / 3398467696.0, 8}, {3065993473.0 / 597172653.0, 9}};
constexpr Term B12[] = {{185892177.0 / 718116043.0, 0},   {-3185094517.0 / 667107341.0, 3},
                        {-477755414.0 / 1098053517.0, 4}, {-703635378.0 / 230739211.0, 5},
                        {5731566787.0 / 1027545527.0, 6}, {5232866602.0 / 850066563.0, 7},
                        {-4093664535.0 / 808688257.0, 8}, {3962137247.0 / 1805957418.0, 9},
                        {65686358.0 / 487910083.0, 10}};
// The weight 0 of k12 stays: 0 * k12 is not 0 where k12 is infinite or not a
// number, nor +0 where the sum is -0.
constexpr Term B13[] = {{403863854.0 / 491063109.0, 0},   {-5068492393.0 / 434740067.0, 3},
                        {-411421997.0 / 543043805.0, 4},  {652783627.0 / 914296604.0, 5},
                        {11173962825.0 / 925320556.0, 6}, {-13158990841.0 / 6184727034.0, 7},
                        {3936647629.0 / 1978049680.0, 8}, {-160528059.0 / 685178525.0, 9},
                        {248638103.0 / 1413531060.0, 10}, {0.0, 11}};
// The 8th-order weights of the new state and the 7th-order ones of the error.
constexpr Term ABAR[] = {{14005451.0 / 335480064.0, 0},
                         {-59238493.0 / 1068277825.0, 5},
                         {181606767.0 / 758867731.0, 6},
                         {561292985.0 / 797845732.0, 7},
                         {-1041891430.0 / 1371343529.0, 8},
                         {760417239.0 / 1151165299.0, 9},
                         {118820643.0 / 751138087.0, 10},
                         {-528747749.0 / 2220607170.0, 11},
                         {1.0 / 4.0, 12}};
// There is no term for k13 (index 12), which enters the 8th-order sum alone.
constexpr Term A[] = {{13451932.0 / 455176623.0, 0},     {-808719846.0 / 976000145.0, 5},
                      {1757004468.0 / 5645159321.0, 6},  {656045339.0 / 265891186.0, 7},
                      {-3867574721.0 / 1518517206.0, 8}, {465885868.0 / 322736535.0, 9},
                      {53011238.0 / 667516719.0, 10},    {2.0 / 45.0, 11}};

// The weighted sum of the stages at offset i, added from the left as GSL's
// expression is. V is Vec4 or double.
template <class V>
__attribute__((always_inline)) inline V stage_at(const double *const *k, int stage, int i) {
  // A V the size of one double is the scalar case. Otherwise four neighbouring values are loaded,
  // so i + 3 must still lie within the stage.
  if constexpr (sizeof(V) == sizeof(double))
    return k[stage][i];
  else
    return load4(k[stage] + i);
}

template <class V, const auto &TERMS, size_t... J>
__attribute__((always_inline)) inline V weighted(const double *const *k, int i,
                                                 std::index_sequence<J...>) {
  // The sum starts from the first term rather than from 0, since 0 + -0 would lose the sign. The
  // comma fold then adds the rest strictly in table order; another grouping could change the last
  // bits.
  V sum = TERMS[0].weight * stage_at<V>(k, TERMS[0].stage, i);
  ((sum += TERMS[J + 1].weight * stage_at<V>(k, TERMS[J + 1].stage, i)), ...);
  return sum;
}

template <class V, const auto &TERMS>
__attribute__((always_inline)) inline V weighted(const double *const *k, int i) {
  return weighted<V, TERMS>(k, i, std::make_index_sequence<std::size(TERMS) - 1>());
}

// The stage pointers copied where no store can reach them: the stores of the
// loops (memcpy) may alias anything, and would make every pointer be loaded
// again at every value.
struct Stages {
  // All NSTAGES pointers are copied, including those of stages not computed yet, but a row reads
  // through just the ones its terms name.
  const double *k[NSTAGES];
  explicit Stages(const double *const *stages) {
    for (int s = 0; s < NSTAGES; ++s) k[s] = stages[s];
  }
};

template <const auto &TERMS>
__attribute__((always_inline)) inline void stage_state(Shape shape, double h, const double *y,
                                                       const double *const *stages, double *ytmp) {
  const Stages local(stages);
  const double *const *k = local.k;
  // A group gets its first four values and no more: with a group size of 5, group 2 starts at 10,
  // fills 10 to 13 and leaves 14 of ytmp as it was. Code that reads ytmp must not take such a
  // leftover value for this stage's state. A group size below 4 would make the stores overlap the
  // next group.
  for (int g = 0; g < shape.groups; ++g) {
    const int i = g * shape.group_size;
    store4(ytmp + i, load4(y + i) + h * weighted<Vec4, TERMS>(k, i));
  }
}

__attribute__((always_inline)) inline void any_stage_state(int stage, Shape shape, double h,
                                                           const double *y, const double *const *k,
                                                           double *ytmp) {
  // Stage 1 has no case because its derivatives are taken at y itself; a number outside 2 to 13
  // writes nothing.
  switch (stage) {
    case 2: {
      // The product B21 * h is formed first, whereas the other stages multiply h by the finished
      // sum. The two groupings can round differently, so this case cannot be folded into
      // stage_state.
      const double b21h = B21 * h;
      for (int g = 0; g < shape.groups; ++g) {
        const int i = g * shape.group_size;
        store4(ytmp + i, load4(y + i) + b21h * load4(k[0] + i));
      }
      return;
    }
    case 3:
      return stage_state<B3>(shape, h, y, k, ytmp);
    case 4:
      return stage_state<B4>(shape, h, y, k, ytmp);
    case 5:
      return stage_state<B5>(shape, h, y, k, ytmp);
    case 6:
      return stage_state<B6>(shape, h, y, k, ytmp);
    case 7:
      return stage_state<B7>(shape, h, y, k, ytmp);
    case 8:
      return stage_state<B8>(shape, h, y, k, ytmp);
    case 9:
      return stage_state<B9>(shape, h, y, k, ytmp);
    case 10:
      return stage_state<B10>(shape, h, y, k, ytmp);
    case 11:
      return stage_state<B11>(shape, h, y, k, ytmp);
    case 12:
      return stage_state<B12>(shape, h, y, k, ytmp);
    case 13:
      return stage_state<B13>(shape, h, y, k, ytmp);
  }
}

// y_new and yerr at offset i, and the error that competes for the maximum:
// |yerr| where y_new is finite and yerr is a number, else 0.
template <class V>
__attribute__((always_inline)) inline V final_at(double h, const double *y, const double *const *k,
                                                 double *y_new, double *yerr, int i) {
  // Both sums are needed twice over: the 8th-order one advances the state, and its difference from
  // the 7th-order one is the error estimate.
  const V ksum8 = weighted<V, ABAR>(k, i);
  const V ksum7 = weighted<V, A>(k, i);
  if constexpr (sizeof(V) == sizeof(double)) {
    y_new[i] = y[i] + h * ksum8;
    yerr[i] = h * (ksum7 - ksum8);
    const double e = std::fabs(yerr[i]);
    // The comparison with DBL_MAX is false for infinity and for NaN alike, and e == e is false for
    // a NaN. Dropping the error where y_new is not finite matches the general max_error_ratio,
    // where eps_rel = 0 times an infinite y_new makes the tolerance a NaN and the ratio never
    // counts.
    return std::fabs(y_new[i]) <= DBL_MAX && e == e ? e : 0.0;
  } else {
    const V next = load4(y + i) + h * ksum8;
    const V error = h * (ksum7 - ksum8);
    store4(y_new + i, next);
    store4(yerr + i, error);
    const V e = abs4(error);
    // The comparisons and the choice work lane by lane, so one bad value zeroes its own lane and
    // leaves the other three.
    return abs4(next) <= DBL_MAX && e == e ? e : V{};
  }
}

__attribute__((always_inline)) inline double any_final_sum(int n, double h, const double *y,
                                                           const double *const *stages,
                                                           double *y_new, double *yerr) {
  const Stages local(stages);
  const double *const *k = local.k;
  Vec4 largest4{};
  int i = 0;
  // Unlike the stage states, this covers all n values and ignores group borders. With n = 10 the
  // vector loop takes 0 to 3 and 4 to 7, and the scalar loop below takes 8 and 9.
  for (; i + 4 <= n; i += 4) {
    const Vec4 e = final_at<Vec4>(h, y, k, y_new, yerr, i);
    // Keeps a running maximum per lane; final_at has already replaced NaNs by 0, so the comparison
    // is well defined.
    largest4 = e > largest4 ? e : largest4;
  }
  double largest = 0.0;
  for (int lane = 0; lane < 4; ++lane)
    if (largest4[lane] > largest) largest = largest4[lane];
  for (; i < n; ++i) {
    const double e = final_at<double>(h, y, k, y_new, yerr, i);
    if (e > largest) largest = e;
  }
  return largest;
}

// The bodies are forced inline so that they are compiled here, under this function's target; a
// helper left as a real call would keep its baseline code. The target names avx2 without fma, so
// it does not itself permit fused multiply-adds, which round differently from the baseline copy.
__attribute__((target("avx2"))) void stage_state_avx2(int stage, Shape shape, double h,
                                                      const double *y, const double *const *k,
                                                      double *ytmp) {
  any_stage_state(stage, shape, h, y, k, ytmp);
}
__attribute__((target("avx2"))) double final_sum_avx2(int n, double h, const double *y,
                                                      const double *const *k, double *y_new,
                                                      double *yerr) {
  return any_final_sum(n, h, y, k, y_new, yerr);
}
void stage_state_portable(int stage, Shape shape, double h, const double *y, const double *const *k,
                          double *ytmp) {
  any_stage_state(stage, shape, h, y, k, ytmp);
}
double final_sum_portable(int n, double h, const double *y, const double *const *k, double *y_new,
                          double *yerr) {
  return any_final_sum(n, h, y, k, y_new, yerr);
}

constexpr Kernels AVX2 = {stage_state_avx2, final_sum_avx2};
constexpr Kernels PORTABLE = {stage_state_portable, final_sum_portable};

// GSL's control keeps the largest ratio, starting from DBL_MIN; a ratio that
// is not a number never compares greater.
constexpr double RATIO_FLOOR = DBL_MIN;

}  // namespace

const Kernels &kernels(KernelChoice choice) {
  // A request for PORTABLE is settled without asking the processor, and FOR_THIS_CPU falls back to
  // the baseline pair where AVX2 is absent. Both tables have static lifetime, so the returned
  // reference stays valid.
  return choice == KernelChoice::PORTABLE || !cpu_has_avx2() ? PORTABLE : AVX2;
}

// Tells whether the tolerance is eps_abs alone, the condition under which the overload taking just
// the largest error applies.
bool absolute_only(const Control &control) {
  return control.eps_rel == 0.0 && control.a_y == 1.0 && control.a_dydt == 0.0;
}

// With every tolerance eps_abs the ratios are |yerr_i| / eps_abs, and a
// correctly rounded division by a positive number keeps their order, so the
// largest ratio is the largest error divided once.
double max_error_ratio(const Control &control, double largest_error) {
  // An error of 5e-7 against an eps_abs of 1e-6 gives 0.5, within tolerance; above 1 the tolerance
  // is exceeded. This relies on eps_abs being positive.
  const double r = largest_error / control.eps_abs;
  return r > RATIO_FLOOR ? r : RATIO_FLOOR;
}

double max_error_ratio(const Control &control, int n, double h, const double *y_new,
                       const double *yerr, const double *yp) {
  const double eps_abs = control.eps_abs, eps_rel = control.eps_rel;
  const double a_y = control.a_y, a_dydt = control.a_dydt;
  double rmax = RATIO_FLOOR;
  for (int i = 0; i < n; ++i) {
    // The tolerance of value i grows with the size of the new value and of its change over the
    // step, each by its own factor, on top of the fixed part.
    const double d0 =
        eps_rel * (a_y * std::fabs(y_new[i]) + a_dydt * std::fabs(h * yp[i])) + eps_abs;
    const double r = std::fabs(yerr[i]) / std::fabs(d0);
    rmax = r > rmax ? r : rmax;
  }
  return rmax;
}

double decreased_step(const Control &control, double h, double rmax) {
  // For example, a safety of 0.9, an order of 8 and an rmax of 256 give 0.9 / 2 = 0.45. Nothing
  // caps r at 1, so a small rmax would lengthen the step.
  double r = control.safety / std::pow(rmax, 1.0 / control.order);
  // Limits how far one call can shrink the step; an infinite rmax makes r 0, and this raises it to
  // max_decrease.
  if (r < control.max_decrease) r = control.max_decrease;
  return r * h;
}

}  // namespace rk8pd
