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
using LaneMask = decltype(SolveLanes{} < SolveLanes{});  // all bits set in a lane for true
#else
using SolveLanes = double;
using LaneMask = std::int64_t;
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

// The pivot rows of one lane's elimination: at step s (0..2) the row at
// position pivots[s] (>= s) of the rows as they stand is exchanged with the
// row at position s.
using PivotRows = std::array<std::uint8_t, 3>;

// What a solve gives per lane.
struct VertexNorms {
  std::array<double, solveLaneCount> norm2;    // |x|^2, where solvable
  std::array<bool, solveLaneCount> solvable;  // false where the normals are (nearly) dependent
  std::array<PivotRows, solveLaneCount> pivots;  // solveVertices only
  std::array<bool, solveLaneCount> ordered;      // solveInPivotOrder only
};

// Per lane: |x|^2 for the x on the lane's four hyperplanes, by Gaussian
// elimination with partial pivoting (the first largest |entry| of a column
// at or below the diagonal, rows exchanged pairwise) in double, then
// ((x0² + x1²) + x2²) + x3²; not solvable when a pivot p has
// p² <= 1e-18 max_j 2h_j (or is NaN).
VertexNorms solveVertices(LaneSystems a);

// Rows in the order in which solveVertices takes them as pivots (rows[s], an
// index into its systems, is the pivot of step s), and which comparisons of
// the pivot search must be strict for that order to hold, for each lane.
struct PivotOrder {
  std::array<std::array<int, 4>, solveLaneCount> rows;
  std::array<LaneMask, 6> strict;
};

// The pivot order of the lanes' eliminations with the given pivot rows.
PivotOrder pivotOrder(const std::array<PivotRows, solveLaneCount>& pivots);

// solveVertices of systems whose rows are given in pivot order (row s of lane
// l is row order.rows[l][s] of the systems that solveVertices saw), with no
// row exchanges: the same bits, in the lanes where the pivot search would
// still take the rows in that order (ordered true). Where it would not (the
// entries changed their order of size, or a NaN), the lane's norm and
// solvability mean nothing: solve those systems with solveVertices.
VertexNorms solveInPivotOrder(LaneSystems a, const PivotOrder& order);

namespace detail {

#if defined(__GNUC__) || defined(__clang__)
inline LaneMask laneGreater(SolveLanes x, SolveLanes y) { return x > y; }
inline LaneMask laneGreaterEqual(SolveLanes x, SolveLanes y) { return x >= y; }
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
inline void setLane(LaneMask& m, std::size_t i, bool b) { m[i] = b ? -1 : 0; }
#else
inline LaneMask laneGreater(SolveLanes x, SolveLanes y) { return x > y ? -1 : 0; }
inline LaneMask laneGreaterEqual(SolveLanes x, SolveLanes y) { return x >= y ? -1 : 0; }
inline SolveLanes laneSelect(LaneMask m, SolveLanes yes, SolveLanes no) { return m ? yes : no; }
inline void laneSwap(LaneMask m, SolveLanes& x, SolveLanes& y) {
  if (m) {
    const SolveLanes t = x;
    x = y, y = t;
  }
}
inline SolveLanes laneMagnitude(SolveLanes x) { return std::fabs(x); }
inline double lane(SolveLanes x, std::size_t) { return x; }
inline bool lane(LaneMask m, std::size_t) { return m != 0; }
inline void setLane(LaneMask& m, std::size_t, bool b) { m = b ? -1 : 0; }
#endif

// max_j 2h_j as std::max takes it row by row (a NaN never enters).
inline SolveLanes solveScale(const LaneSystems& a) {
  SolveLanes scale{};
  for (int j = 0; j < 4; ++j) {
    const SolveLanes twice = 2.0 * a[j][4];
    scale = laneSelect(laneGreater(twice, scale), twice, scale);
  }
  return scale;
}

// Whether the pivot of step col is large enough to solve with.
inline LaneMask pivotUsable(const LaneSystems& a, int col, SolveLanes scale) {
  return laneGreater(a[col][col] * a[col][col], 1e-18 * scale);
}

// Step col of the elimination, its pivot in place: rows col+1..3 less their
// multiple of row col in columns col+1..4. Column col is left as it stands
// (the solve no longer reads it; the check of the pivot order does).
inline void eliminate(LaneSystems& a, int col) {
  for (int r = col + 1; r < 4; ++r) {
    const SolveLanes m = a[r][col] / a[col][col];
    for (int k = col + 1; k < 5; ++k) a[r][k] -= m * a[col][k];
  }
}

// |x|^2 by back substitution in the eliminated systems.
inline SolveLanes backSubstitutedNorm2(const LaneSystems& a) {
  std::array<SolveLanes, 4> x{};
  for (int col = 3; col >= 0; --col) {
    SolveLanes sum = a[col][4];
    for (int k = col + 1; k < 4; ++k) sum -= a[col][k] * x[k];
    x[col] = sum / a[col][col];
  }
  return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
}

// Which of the six comparisons of the pivot searches: step s against row q > s.
constexpr int comparison(int s, int q) { return s == 0 ? q - 1 : s == 1 ? q + 1 : 5; }

}  // namespace detail

inline VertexNorms solveVertices(LaneSystems a) {
  using namespace detail;
  const SolveLanes scale = solveScale(a);
  LaneMask solvable = ~LaneMask{};
  VertexNorms out{};
  for (int col = 0; col < 4; ++col) {
    // The pivot row: the last row whose entry beats every one above it, as
    // the strict comparison of a scan down the column picks it.
    std::array<LaneMask, 4> isPivot{};
    SolveLanes largest = laneMagnitude(a[col][col]);
    for (int r = col + 1; r < 4; ++r) {
      const SolveLanes m = laneMagnitude(a[r][col]);
      isPivot[r] = laneGreater(m, largest);
      largest = laneSelect(isPivot[r], m, largest);
    }
    for (int r = 3; r > col + 1; --r)
      for (int above = col + 1; above < r; ++above) isPivot[above] &= ~isPivot[r];
    for (int r = col + 1; r < 4; ++r) {
      for (int k = col; k < 5; ++k) laneSwap(isPivot[r], a[col][k], a[r][k]);
      if (col < 3)
        for (std::size_t l = 0; l < solveLaneCount; ++l)
          if (lane(isPivot[r], l)) out.pivots[l][col] = static_cast<std::uint8_t>(r);
    }
    if (col < 3)
      for (std::size_t l = 0; l < solveLaneCount; ++l)
        if (out.pivots[l][col] == 0) out.pivots[l][col] = static_cast<std::uint8_t>(col);
    solvable &= pivotUsable(a, col, scale);
    eliminate(a, col);
  }
  const SolveLanes norm2 = backSubstitutedNorm2(a);
  for (std::size_t l = 0; l < solveLaneCount; ++l) {
    out.norm2[l] = lane(norm2, l);
    out.solvable[l] = lane(solvable, l);
  }
  return out;
}

inline PivotOrder pivotOrder(const std::array<PivotRows, solveLaneCount>& pivots) {
  PivotOrder order{};
  for (std::size_t l = 0; l < solveLaneCount; ++l) {
    std::array<int, 4>& rows = order.rows[l];
    rows = {0, 1, 2, 3};
    for (int s = 0; s < 3; ++s) std::swap(rows[s], rows[pivots[l][s]]);
    // Replay the exchanges: a row standing above the pivot when it is
    // searched for must be strictly smaller, one below at most as large.
    std::array<int, 4> standing = {0, 1, 2, 3};
    for (int s = 0; s < 3; ++s) {
      const int p = pivots[l][s];
      for (int q = s + 1; q < 4; ++q) {
        int at = s;
        while (standing[at] != rows[q]) ++at;
        detail::setLane(order.strict[detail::comparison(s, q)], l, at < p);
      }
      std::swap(standing[s], standing[p]);
    }
  }
  return order;
}

inline VertexNorms solveInPivotOrder(LaneSystems a, const PivotOrder& order) {
  using namespace detail;
  const SolveLanes scale = solveScale(a);
  LaneMask solvable = ~LaneMask{}, ordered = ~LaneMask{};
  for (int col = 0; col < 4; ++col) {
    solvable &= pivotUsable(a, col, scale);
    eliminate(a, col);
  }
  const SolveLanes norm2 = backSubstitutedNorm2(a);
  // The pivot searches, checked afterwards (off the path of the divisions):
  // column col at and below the diagonal still holds what step col saw.
  for (int col = 0; col < 3; ++col) {
    const SolveLanes pivot = laneMagnitude(a[col][col]);
    for (int q = col + 1; q < 4; ++q) {
      const SolveLanes m = laneMagnitude(a[q][col]);
      const LaneMask strict = order.strict[comparison(col, q)];
      ordered &= laneGreater(pivot, m) | (laneGreaterEqual(pivot, m) & ~strict);
    }
  }
  VertexNorms out{};
  for (std::size_t l = 0; l < solveLaneCount; ++l) {
    out.norm2[l] = lane(norm2, l);
    out.solvable[l] = lane(solvable, l);
    out.ordered[l] = lane(ordered, l);
  }
  return out;
}

}  // namespace covergrid
