#include "lattice/VertexSolve.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "numeric/WideKernel.h"

// The solves are built twice (numeric/WideKernel.h): the AVX2 build takes
// the four lanes in one SolveLanes, the baseline two at a time in a pair,
// with the same operations in each lane.

namespace covergrid {

namespace {

// The lane helpers go into each build of the solves (never called out of
// line, so the ABI of their vector arguments, which GCC warns of, is moot).
#if defined(__GNUC__) || defined(__clang__)
#define COVERGRID_LANE_INLINE [[gnu::always_inline]] inline
#pragma GCC diagnostic ignored "-Wpsabi"
// The loops over a system's rows and entries, short and of known length,
// unrolled: the steps of a solve then overlap.
#define COVERGRID_UNROLLED _Pragma("GCC unroll 5")
#else
#define COVERGRID_LANE_INLINE inline
#define COVERGRID_UNROLLED
#endif

#if defined(__GNUC__) || defined(__clang__)
// Two lanes, the baseline's register.
typedef double PairLanes __attribute__((vector_size(16)));
template <class V>
using MaskOf = decltype(V{} < V{});

template <class V>
COVERGRID_LANE_INLINE MaskOf<V> laneGreater(V x, V y) {
  return x > y;
}
template <class V>
COVERGRID_LANE_INLINE MaskOf<V> laneGreaterEqual(V x, V y) {
  return x >= y;
}
template <class V>
COVERGRID_LANE_INLINE V laneSelect(MaskOf<V> m, V yes, V no) {
  return reinterpret_cast<V>((m & reinterpret_cast<MaskOf<V>>(yes)) | (~m & reinterpret_cast<MaskOf<V>>(no)));
}
// Exchanges x and y in the lanes of m.
template <class V>
COVERGRID_LANE_INLINE void laneSwap(MaskOf<V> m, V& x, V& y) {
  const MaskOf<V> d = (reinterpret_cast<MaskOf<V>>(x) ^ reinterpret_cast<MaskOf<V>>(y)) & m;
  x = reinterpret_cast<V>(reinterpret_cast<MaskOf<V>>(x) ^ d);
  y = reinterpret_cast<V>(reinterpret_cast<MaskOf<V>>(y) ^ d);
}
// |x|: the sign bit cleared, as std::fabs does.
template <class V>
COVERGRID_LANE_INLINE V laneMagnitude(V x) {
  const MaskOf<V> sign = reinterpret_cast<MaskOf<V>>(-V{});
  return reinterpret_cast<V>(reinterpret_cast<MaskOf<V>>(x) & ~sign);
}
template <class V>
COVERGRID_LANE_INLINE double laneValue(V x, std::size_t i) {
  return x[i];
}
template <class V>
COVERGRID_LANE_INLINE void setLane(V& x, std::size_t i, double v) {
  x[i] = v;
}
template <class M>
COVERGRID_LANE_INLINE bool laneTrue(M m, std::size_t i) {
  return m[i] != 0;
}
COVERGRID_LANE_INLINE void setLaneTrue(LaneMask& m, std::size_t i, bool b) { m[i] = b ? -1 : 0; }
#else
template <class V>
using MaskOf = LaneMask;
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
COVERGRID_LANE_INLINE double laneValue(SolveLanes x, std::size_t) { return x; }
COVERGRID_LANE_INLINE void setLane(SolveLanes& x, std::size_t, double v) { x = v; }
COVERGRID_LANE_INLINE bool laneTrue(LaneMask m, std::size_t) { return m != 0; }
COVERGRID_LANE_INLINE void setLaneTrue(LaneMask& m, std::size_t, bool b) { m = b ? -1 : 0; }
#endif

template <class V>
inline constexpr std::size_t lanesOf = sizeof(V) / sizeof(double);

// Four hyperplanes per lane: row j, entry k holds entry k of row j of every
// lane's vertex. Aligned as PivotOrder is.
template <class V>
struct alignas(sizeof(V)) SystemsOf : std::array<std::array<V, 5>, 4> {};

#if defined(__GNUC__) && !defined(__clang__)
// Entries k.. of p, as many as V holds, in one load.
template <class V>
COVERGRID_LANE_INLINE V entries(const Hyperplane& p, int k) {
  typedef double Unaligned __attribute__((vector_size(sizeof(V)), aligned(alignof(double)), may_alias));
  return *reinterpret_cast<const Unaligned*>(&p[k]);
}
#endif

// The systems of the lanesOf<V> vertices from v, one per lane: the 2x2 or
// 4x4 block of entries 0..3 of the lanes' row j transposed by shuffles from
// whole rows (not put in entry by entry, nor copied by memcpy, which goes
// through the stack).
template <class V>
COVERGRID_LANE_INLINE SystemsOf<V> gathered(const Hyperplane* h, const VertexRows* v) {
  SystemsOf<V> a;
  for (int j = 0; j < 4; ++j) {
#if defined(__GNUC__) && !defined(__clang__)
    if constexpr (lanesOf<V> == 4) {
      const V r0 = entries<V>(h[v[0][j]], 0), r1 = entries<V>(h[v[1][j]], 0);
      const V r2 = entries<V>(h[v[2][j]], 0), r3 = entries<V>(h[v[3][j]], 0);
      // Entries 0 and 2, then 1 and 3, of lanes 0 and 1 (2 and 3) interleaved.
      const V even01 = __builtin_shuffle(r0, r1, MaskOf<V>{0, 4, 2, 6});
      const V odd01 = __builtin_shuffle(r0, r1, MaskOf<V>{1, 5, 3, 7});
      const V even23 = __builtin_shuffle(r2, r3, MaskOf<V>{0, 4, 2, 6});
      const V odd23 = __builtin_shuffle(r2, r3, MaskOf<V>{1, 5, 3, 7});
      a[j][0] = __builtin_shuffle(even01, even23, MaskOf<V>{0, 1, 4, 5});
      a[j][1] = __builtin_shuffle(odd01, odd23, MaskOf<V>{0, 1, 4, 5});
      a[j][2] = __builtin_shuffle(even01, even23, MaskOf<V>{2, 3, 6, 7});
      a[j][3] = __builtin_shuffle(odd01, odd23, MaskOf<V>{2, 3, 6, 7});
      a[j][4] = V{h[v[0][j]][4], h[v[1][j]][4], h[v[2][j]][4], h[v[3][j]][4]};
      continue;
    } else if constexpr (lanesOf<V> == 2) {
      for (int k = 0; k < 4; k += 2) {
        const V r0 = entries<V>(h[v[0][j]], k), r1 = entries<V>(h[v[1][j]], k);
        a[j][k] = __builtin_shuffle(r0, r1, MaskOf<V>{0, 2});
        a[j][k + 1] = __builtin_shuffle(r0, r1, MaskOf<V>{1, 3});
      }
      a[j][4] = V{h[v[0][j]][4], h[v[1][j]][4]};
      continue;
    }
#endif
    for (std::size_t l = 0; l < lanesOf<V>; ++l)
      for (int k = 0; k < 5; ++k) setLane(a[j][k], l, h[v[l][j]][k]);
  }
  return a;
}

// max_j 2h_j as std::max takes it row by row (a NaN never enters).
template <class V>
COVERGRID_LANE_INLINE V solveScale(const SystemsOf<V>& a) {
  V scale{};
  COVERGRID_UNROLLED
  for (int j = 0; j < 4; ++j) {
    const V twice = 2.0 * a[j][4];
    scale = laneSelect(laneGreater(twice, scale), twice, scale);
  }
  return scale;
}

// Whether the pivot of step col is large enough to solve with.
template <class V>
COVERGRID_LANE_INLINE MaskOf<V> pivotUsable(const SystemsOf<V>& a, int col, V scale) {
  return laneGreater(a[col][col] * a[col][col], 1e-18 * scale);
}

// Step col of the elimination, its pivot in place: rows col+1..3 less their
// multiple of row col in columns col+1..4. Column col is left as it stands
// (the solve no longer reads it; the check of the pivot order does).
template <class V>
COVERGRID_LANE_INLINE void eliminate(SystemsOf<V>& a, int col) {
  COVERGRID_UNROLLED
  for (int r = col + 1; r < 4; ++r) {
    const V m = a[r][col] / a[col][col];
    COVERGRID_UNROLLED
    for (int k = col + 1; k < 5; ++k) a[r][k] -= m * a[col][k];
  }
}

// |x|^2 by back substitution in the eliminated systems.
template <class V>
COVERGRID_LANE_INLINE V backSubstitutedNorm2(const SystemsOf<V>& a) {
  std::array<V, 4> x{};
  COVERGRID_UNROLLED
  for (int col = 3; col >= 0; --col) {
    V sum = a[col][4];
    COVERGRID_UNROLLED
    for (int k = col + 1; k < 4; ++k) sum -= a[col][k] * x[k];
    x[col] = sum / a[col][col];
  }
  return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
}

// Which of the six comparisons of the pivot searches: step s against row q > s.
constexpr int comparison(int s, int q) { return s == 0 ? q - 1 : s == 1 ? q + 1 : 5; }

// solveVertices for the lanes first.. of out, lanesOf<V> of them, from the
// vertices v of those lanes.
template <class V>
COVERGRID_LANE_INLINE void solveVerticesOf(const Hyperplane* h, const VertexRows* v, VertexNorms& out,
                                           std::size_t first) {
  SystemsOf<V> a = gathered<V>(h, v);
  const V scale = solveScale(a);
  MaskOf<V> solvable = ~MaskOf<V>{};
  for (int col = 0; col < 4; ++col) {
    // The pivot row: the last row whose entry beats every one above it, as
    // the strict comparison of a scan down the column picks it.
    std::array<MaskOf<V>, 4> isPivot{};
    V largest = laneMagnitude(a[col][col]);
    for (int r = col + 1; r < 4; ++r) {
      const V m = laneMagnitude(a[r][col]);
      isPivot[r] = laneGreater(m, largest);
      largest = laneSelect(isPivot[r], m, largest);
    }
    for (int r = 3; r > col + 1; --r)
      for (int above = col + 1; above < r; ++above) isPivot[above] &= ~isPivot[r];
    for (int r = col + 1; r < 4; ++r) {
      for (int k = col; k < 5; ++k) laneSwap(isPivot[r], a[col][k], a[r][k]);
      if (col < 3)
        for (std::size_t l = 0; l < lanesOf<V>; ++l)
          if (laneTrue(isPivot[r], l)) out.pivots[first + l][col] = static_cast<std::uint8_t>(r);
    }
    if (col < 3)
      for (std::size_t l = 0; l < lanesOf<V>; ++l)
        if (out.pivots[first + l][col] == 0) out.pivots[first + l][col] = static_cast<std::uint8_t>(col);
    solvable &= pivotUsable(a, col, scale);
    eliminate(a, col);
  }
  const V norm2 = backSubstitutedNorm2(a);
  for (std::size_t l = 0; l < lanesOf<V>; ++l) {
    out.norm2[first + l] = laneValue(norm2, l);
    out.solvable[first + l] = laneTrue(solvable, l);
  }
}

// solveInPivotOrder likewise.
template <class V>
COVERGRID_LANE_INLINE void solveInPivotOrderOf(const Hyperplane* h, const VertexRows* v, const PivotOrder& order,
                                               VertexNorms& out, std::size_t first) {
  SystemsOf<V> a = gathered<V>(h, v);
  const V scale = solveScale(a);
  MaskOf<V> solvable = ~MaskOf<V>{}, ordered = ~MaskOf<V>{};
  COVERGRID_UNROLLED
  for (int col = 0; col < 4; ++col) {
    solvable &= pivotUsable(a, col, scale);
    eliminate(a, col);
  }
  const V norm2 = backSubstitutedNorm2(a);
  // The pivot searches, checked afterwards (off the path of the divisions):
  // column col at and below the diagonal still holds what step col saw.
  COVERGRID_UNROLLED
  for (int col = 0; col < 3; ++col) {
    const V pivot = laneMagnitude(a[col][col]);
    COVERGRID_UNROLLED
    for (int q = col + 1; q < 4; ++q) {
      const V m = laneMagnitude(a[q][col]);
      MaskOf<V> strict;
      std::memcpy(&strict, reinterpret_cast<const char*>(&order.strict[comparison(col, q)]) + first * sizeof(double),
                  sizeof strict);
      ordered &= laneGreater(pivot, m) | (laneGreaterEqual(pivot, m) & ~strict);
    }
  }
  for (std::size_t l = 0; l < lanesOf<V>; ++l) {
    out.norm2[first + l] = laneValue(norm2, l);
    out.solvable[first + l] = laneTrue(solvable, l);
    out.ordered[first + l] = laneTrue(ordered, l);
  }
}

COVERGRID_AVX2_KERNEL VertexNorms solveVerticesWide(const Hyperplane* h, const VertexRows* v) {
  VertexNorms out{};
  solveVerticesOf<SolveLanes>(h, v, out, 0);
  return out;
}

COVERGRID_AVX2_KERNEL VertexNorms solveInPivotOrderWide(const Hyperplane* h, const VertexRows* v,
                                                        const PivotOrder& order) {
  VertexNorms out{};
  solveInPivotOrderOf<SolveLanes>(h, v, order, out, 0);
  return out;
}

}  // namespace

VertexNorms solveVertices(const Hyperplane* hyperplanes, const VertexRows* vertices) {
  return avx2Processor() ? solveVerticesWide(hyperplanes, vertices) : solveVerticesInPairs(hyperplanes, vertices);
}

VertexNorms solveVerticesInPairs(const Hyperplane* hyperplanes, const VertexRows* vertices) {
#if defined(__GNUC__) || defined(__clang__)
  VertexNorms out{};
  for (std::size_t first = 0; first < solveLaneCount; first += lanesOf<PairLanes>)
    solveVerticesOf<PairLanes>(hyperplanes, vertices + first, out, first);
  return out;
#else
  return solveVerticesWide(hyperplanes, vertices);
#endif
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
        setLaneTrue(order.strict[comparison(s, q)], l, at < p);
      }
      std::swap(standing[s], standing[p]);
    }
  }
  return order;
}

VertexNorms solveInPivotOrder(const Hyperplane* hyperplanes, const VertexRows* vertices, const PivotOrder& order) {
  return avx2Processor() ? solveInPivotOrderWide(hyperplanes, vertices, order)
                         : solveInPivotOrderInPairs(hyperplanes, vertices, order);
}

VertexNorms solveInPivotOrderInPairs(const Hyperplane* hyperplanes, const VertexRows* vertices,
                                     const PivotOrder& order) {
#if defined(__GNUC__) || defined(__clang__)
  VertexNorms out{};
  for (std::size_t first = 0; first < solveLaneCount; first += lanesOf<PairLanes>)
    solveInPivotOrderOf<PairLanes>(hyperplanes, vertices + first, order, out, first);
  return out;
#else
  return solveInPivotOrderWide(hyperplanes, vertices, order);
#endif
}

}  // namespace covergrid
