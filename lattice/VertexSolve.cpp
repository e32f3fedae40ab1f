#include "lattice/VertexSolve.h"

#include <cmath>
#include <utility>

#include "numeric/WideKernel.h"

// The solves are wide kernels: the AVX2 build takes the four lanes at once,
// the baseline two at a time, with the same operations in each lane.

namespace covergrid {

namespace {

// The lane helpers go into each build of the solves (never called out of
// line, so the ABI of their vector arguments, which GCC warns of, is moot).
#if defined(__GNUC__) || defined(__clang__)
#define COVERGRID_LANE_INLINE [[gnu::always_inline]] inline
#pragma GCC diagnostic ignored "-Wpsabi"
#else
#define COVERGRID_LANE_INLINE inline
#endif

#if defined(__GNUC__) || defined(__clang__)
COVERGRID_LANE_INLINE LaneMask laneGreater(SolveLanes x, SolveLanes y) { return x > y; }
COVERGRID_LANE_INLINE LaneMask laneGreaterEqual(SolveLanes x, SolveLanes y) { return x >= y; }
COVERGRID_LANE_INLINE SolveLanes laneSelect(LaneMask m, SolveLanes yes, SolveLanes no) {
  return reinterpret_cast<SolveLanes>((m & reinterpret_cast<LaneMask>(yes)) | (~m & reinterpret_cast<LaneMask>(no)));
}
// Exchanges x and y in the lanes of m.
COVERGRID_LANE_INLINE void laneSwap(LaneMask m, SolveLanes& x, SolveLanes& y) {
  const LaneMask d = (reinterpret_cast<LaneMask>(x) ^ reinterpret_cast<LaneMask>(y)) & m;
  x = reinterpret_cast<SolveLanes>(reinterpret_cast<LaneMask>(x) ^ d);
  y = reinterpret_cast<SolveLanes>(reinterpret_cast<LaneMask>(y) ^ d);
}
// |x|: the sign bit cleared, as std::fabs does.
COVERGRID_LANE_INLINE SolveLanes laneMagnitude(SolveLanes x) {
  const LaneMask sign = reinterpret_cast<LaneMask>(-SolveLanes{});
  return reinterpret_cast<SolveLanes>(reinterpret_cast<LaneMask>(x) & ~sign);
}
COVERGRID_LANE_INLINE double lane(SolveLanes x, std::size_t i) { return x[i]; }
COVERGRID_LANE_INLINE void setLane(SolveLanes& x, std::size_t i, double v) { x[i] = v; }
COVERGRID_LANE_INLINE bool lane(LaneMask m, std::size_t i) { return m[i] != 0; }
COVERGRID_LANE_INLINE void setLane(LaneMask& m, std::size_t i, bool b) { m[i] = b ? -1 : 0; }
#else
COVERGRID_LANE_INLINE LaneMask laneGreater(SolveLanes x, SolveLanes y) { return x > y ? -1 : 0; }
COVERGRID_LANE_INLINE LaneMask laneGreaterEqual(SolveLanes x, SolveLanes y) { return x >= y ? -1 : 0; }
COVERGRID_LANE_INLINE SolveLanes laneSelect(LaneMask m, SolveLanes yes, SolveLanes no) { return m ? yes : no; }
COVERGRID_LANE_INLINE void laneSwap(LaneMask m, SolveLanes& x, SolveLanes& y) {
  if (m) {
    const SolveLanes t = x;
    x = y, y = t;
  }
}
COVERGRID_LANE_INLINE SolveLanes laneMagnitude(SolveLanes x) { return std::fabs(x); }
COVERGRID_LANE_INLINE double lane(SolveLanes x, std::size_t) { return x; }
COVERGRID_LANE_INLINE void setLane(SolveLanes& x, std::size_t, double v) { x = v; }
COVERGRID_LANE_INLINE bool lane(LaneMask m, std::size_t) { return m != 0; }
COVERGRID_LANE_INLINE void setLane(LaneMask& m, std::size_t, bool b) { m = b ? -1 : 0; }
#endif

// Four hyperplanes per lane: row j, entry k holds entry k of row j of every
// lane's vertex. Aligned as PivotOrder is.
struct alignas(sizeof(SolveLanes)) LaneSystems : std::array<std::array<SolveLanes, 5>, 4> {};

// The systems of the solveLaneCount vertices from v, one per lane. With GCC's
// four lanes, entries 0..3 of the lanes' row j are read whole and the 4x4
// block transposed by shuffles, not put in one by one.
COVERGRID_LANE_INLINE LaneSystems gathered(const Hyperplane* h, const VertexRows* v) {
  LaneSystems a;
  for (int j = 0; j < 4; ++j) {
#if defined(__GNUC__) && !defined(__clang__)
    static_assert(solveLaneCount == 4);
    // One load per row (a copy by memcpy goes through the stack in halves).
    typedef double Row __attribute__((vector_size(sizeof(SolveLanes)), aligned(alignof(double)), may_alias));
    const std::array<SolveLanes, 4> r = {*reinterpret_cast<const Row*>(h[v[0][j]].data()),
                                         *reinterpret_cast<const Row*>(h[v[1][j]].data()),
                                         *reinterpret_cast<const Row*>(h[v[2][j]].data()),
                                         *reinterpret_cast<const Row*>(h[v[3][j]].data())};
    // Entries 0 and 2, then 1 and 3, of lanes 0 and 1 (2 and 3) interleaved.
    const SolveLanes even01 = __builtin_shuffle(r[0], r[1], LaneMask{0, 4, 2, 6});
    const SolveLanes odd01 = __builtin_shuffle(r[0], r[1], LaneMask{1, 5, 3, 7});
    const SolveLanes even23 = __builtin_shuffle(r[2], r[3], LaneMask{0, 4, 2, 6});
    const SolveLanes odd23 = __builtin_shuffle(r[2], r[3], LaneMask{1, 5, 3, 7});
    a[j][0] = __builtin_shuffle(even01, even23, LaneMask{0, 1, 4, 5});
    a[j][1] = __builtin_shuffle(odd01, odd23, LaneMask{0, 1, 4, 5});
    a[j][2] = __builtin_shuffle(even01, even23, LaneMask{2, 3, 6, 7});
    a[j][3] = __builtin_shuffle(odd01, odd23, LaneMask{2, 3, 6, 7});
    a[j][4] = SolveLanes{h[v[0][j]][4], h[v[1][j]][4], h[v[2][j]][4], h[v[3][j]][4]};
#else
    for (std::size_t l = 0; l < solveLaneCount; ++l)
      for (int k = 0; k < 5; ++k) setLane(a[j][k], l, h[v[l][j]][k]);
#endif
  }
  return a;
}

// max_j 2h_j as std::max takes it row by row (a NaN never enters).
COVERGRID_LANE_INLINE SolveLanes solveScale(const LaneSystems& a) {
  SolveLanes scale{};
  for (int j = 0; j < 4; ++j) {
    const SolveLanes twice = 2.0 * a[j][4];
    scale = laneSelect(laneGreater(twice, scale), twice, scale);
  }
  return scale;
}

// Whether the pivot of step col is large enough to solve with.
COVERGRID_LANE_INLINE LaneMask pivotUsable(const LaneSystems& a, int col, SolveLanes scale) {
  return laneGreater(a[col][col] * a[col][col], 1e-18 * scale);
}

// Step col of the elimination, its pivot in place: rows col+1..3 less their
// multiple of row col in columns col+1..4. Column col is left as it stands
// (the solve no longer reads it; the check of the pivot order does).
COVERGRID_LANE_INLINE void eliminate(LaneSystems& a, int col) {
  for (int r = col + 1; r < 4; ++r) {
    const SolveLanes m = a[r][col] / a[col][col];
    for (int k = col + 1; k < 5; ++k) a[r][k] -= m * a[col][k];
  }
}

// |x|^2 by back substitution in the eliminated systems.
COVERGRID_LANE_INLINE SolveLanes backSubstitutedNorm2(const LaneSystems& a) {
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

}  // namespace

COVERGRID_WIDE_KERNEL
VertexNorms solveVertices(const Hyperplane* hyperplanes, const VertexRows* vertices) {
  LaneSystems a = gathered(hyperplanes, vertices);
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

PivotOrder pivotOrder(const std::array<PivotRows, solveLaneCount>& pivots) {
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
        setLane(order.strict[comparison(s, q)], l, at < p);
      }
      std::swap(standing[s], standing[p]);
    }
  }
  return order;
}

COVERGRID_WIDE_KERNEL
VertexNorms solveInPivotOrder(const Hyperplane* hyperplanes, const VertexRows* vertices, const PivotOrder& order) {
  LaneSystems a = gathered(hyperplanes, vertices);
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
