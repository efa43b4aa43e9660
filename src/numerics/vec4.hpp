// Vectors of four doubles for the model's kernels. Every lane rounds each
// operation exactly as the scalar code would and no fused multiply-add is
// ever formed (-ffp-contract=off), so a kernel gives the same bytes whether
// its AVX2 copy or its baseline copy carries it out.
#pragma once

#include <cstdint>
#include <cstring>

namespace vec4 {

typedef double Vec4 __attribute__((vector_size(4 * sizeof(double))));
typedef int64_t Mask4 __attribute__((vector_size(4 * sizeof(int64_t))));

// The helpers, and the kernels' own vector functions, are always inlined: no
// vector is passed across a call, so the calling-convention note GCC gives
// for vector arguments does not apply to any file that includes this one.
#pragma GCC diagnostic ignored "-Wpsabi"
__attribute__((always_inline)) inline Vec4 load4(const double *p) {
  Vec4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
__attribute__((always_inline)) inline void store4(double *p, Vec4 v) {
  std::memcpy(p, &v, sizeof v);
}
__attribute__((always_inline)) inline Vec4 abs4(Vec4 v) {
  return reinterpret_cast<Vec4>(reinterpret_cast<Mask4>(v) & INT64_MAX);
}
// x - Vec4{} is x in every lane: GCC broadcasts a scalar operand.
__attribute__((always_inline)) inline Vec4 broadcast4(double x) { return x - Vec4{}; }

}  // namespace vec4
