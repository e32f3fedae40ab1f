#pragma once
// The vertices of a four-dimensional Voronoi cell where four facet
// hyperplanes meet, solved several at a time: one system per lane of a short
// vector of doubles. Each lane goes through the same IEEE operations in the
// same order as a system solved alone (no fused multiply-add: the build has
// -ffp-contract=off), so every lane gives the bits of the one-system solve.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace covergrid {

// A facet hyperplane u.x = h: u in entries 0..3, h in entry 4.
using Hyperplane = std::array<double, 5>;

#if defined(__GNUC__) || defined(__clang__)
// Two systems in one SSE2 register (or its counterpart on other processors).
typedef double SolveLanes __attribute__((vector_size(16)));
#else
using SolveLanes = double;
#endif
inline constexpr std::size_t solveLaneCount = sizeof(SolveLanes) / sizeof(double);

// Four hyperplanes per lane: row j, entry k holds entry k of hyperplane j of
// every lane's system.
using LaneSystems = std::array<std::array<SolveLanes, 5>, 4>;

// Puts v into lane i of x.
inline void setLane(SolveLanes& x, std::size_t i, double v) {
#if defined(__GNUC__) || defined(__clang__)
  x[i] = v;
#else
  (void)i, x = v;
#endif
}

// What solveVertices gives per lane.
struct VertexNorms {
  std::array<double, solveLaneCount> norm2;    // |x|^2, where solvable
  std::array<bool, solveLaneCount> solvable;  // false where the normals are (nearly) dependent
};

// Per lane: |x|^2 for the x on the lane's four hyperplanes, by Gaussian
// elimination with partial pivoting (the first largest |entry| of a column
// below the diagonal, rows swapped pairwise) in double, ((x0² + x1²) + x2²) +
// x3²; not solvable when a pivot p has p² <= 1e-18 max_j 2h_j (or is NaN).
VertexNorms solveVertices(LaneSystems a);

namespace detail {

#if defined(__GNUC__) || defined(__clang__)
using LaneMask = decltype(SolveLanes{} < SolveLanes{});
inline SolveLanes laneSelect(LaneMask m, SolveLanes yes, SolveLanes no) {
  return reinterpret_cast<SolveLanes>((m & reinterpret_cast<LaneMask>(yes)) | (~m & reinterpret_cast<LaneMask>(no)));
}
// Exchanges x and y in the lanes of m.
inline void laneSwap(LaneMask m, SolveLanes& x, SolveLanes& y) {
  const LaneMask d = (reinterpret_cast<LaneMask>(x) ^ reinterpret_cast<LaneMask>(y)) & m;
  x = reinterpret_cast<SolveLanes>(reinterpret_cast<LaneMask>(x) ^ d);
  y = reinterpret_cast<SolveLanes>(reinterpret_cast<LaneMask>(y) ^ d);
}
// |x|: the sign bit cleared, as std::fabs does.
inline SolveLanes laneMagnitude(SolveLanes x) {
  const LaneMask sign = reinterpret_cast<LaneMask>(-SolveLanes{});
  return reinterpret_cast<SolveLanes>(reinterpret_cast<LaneMask>(x) & ~sign);
}
inline double lane(SolveLanes x, std::size_t i) { return x[i]; }
inline bool lane(LaneMask m, std::size_t i) { return m[i] != 0; }
#else
using LaneMask = bool;
inline SolveLanes laneSelect(LaneMask m, SolveLanes yes, SolveLanes no) { return m ? yes : no; }
inline SolveLanes laneMagnitude(SolveLanes x) { return std::fabs(x); }
inline void laneSwap(LaneMask m, SolveLanes& x, SolveLanes& y) {
  if (m) std::swap(x, y);
}
inline double lane(SolveLanes x, std::size_t) { return x; }
inline bool lane(LaneMask m, std::size_t) { return m; }
#endif

}  // namespace detail

inline VertexNorms solveVertices(LaneSystems a) {
  using detail::laneMagnitude;
  using detail::LaneMask;
  using detail::laneSelect;
  const SolveLanes zero{};
  SolveLanes scale = zero;
  for (int j = 0; j < 4; ++j) {
    const SolveLanes twice = 2.0 * a[j][4];
    scale = laneSelect(scale < twice, twice, scale);  // std::max(scale, twice), lane by lane
  }
  LaneMask solvable = zero == zero;
  for (int col = 0; col < 4; ++col) {
    // The pivot row: the last row whose entry beats every one above it, as
    // the strict comparison of a scan down the column picks it.
    std::array<LaneMask, 4> isPivot{};
    SolveLanes largest = laneMagnitude(a[col][col]);
    for (int r = col + 1; r < 4; ++r) {
      const SolveLanes m = laneMagnitude(a[r][col]);
      isPivot[r] = m > largest;
      largest = laneSelect(isPivot[r], m, largest);
    }
    for (int r = 3; r > col + 1; --r)
      for (int above = col + 1; above < r; ++above) isPivot[above] &= ~isPivot[r];
    // Swap rows col and pivot; entries left of col are no longer read.
    for (int r = col + 1; r < 4; ++r)
      for (int k = col; k < 5; ++k) detail::laneSwap(isPivot[r], a[col][k], a[r][k]);
    const SolveLanes pivot = a[col][col];
    solvable &= pivot * pivot > 1e-18 * scale;
    for (int r = col + 1; r < 4; ++r) {
      const SolveLanes m = a[r][col] / pivot;
      for (int k = col + 1; k < 5; ++k) a[r][k] -= m * a[col][k];
    }
  }
  std::array<SolveLanes, 4> x{};
  for (int col = 3; col >= 0; --col) {
    SolveLanes sum = a[col][4];
    for (int k = col + 1; k < 4; ++k) sum -= a[col][k] * x[k];
    x[col] = sum / a[col][col];
  }
  const SolveLanes norm2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
  VertexNorms out;
  for (std::size_t i = 0; i < solveLaneCount; ++i) {
    out.norm2[i] = detail::lane(norm2, i);
    out.solvable[i] = detail::lane(solvable, i);
  }
  return out;
}

}  // namespace covergrid
