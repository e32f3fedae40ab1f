#pragma once
// The Voronoi cell of an N-dimensional lattice (N = 2..6) given by the rows of
// a basis: basis reduction, the Voronoi-relevant vectors, the vertices of the
// cell, its covering radius and its volume. In extended precision (the cell,
// where that does not suffice, in quadruple), in the Euclidean metric of the
// coordinates the basis is written in. The unsuffixed names (Reduction,
// RelevantVector, Cell, the limits) are those of four dimensions.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "lattice/Small4.h"

namespace covergrid::voronoi {

template <std::size_t N>
using IntVec = std::array<std::int64_t, N>;
using Coefficients = IntVec<4>;

// A reduced basis of the lattice of `generator`'s rows and the unimodular
// integer matrix that gives it: row i of basis = sum_j transform[i][j] *
// row j of generator (recomputed from the transform, not accumulated).
template <std::size_t N>
struct ReductionOf {
  Mat<N> basis;
  std::array<IntVec<N>, N> transform;
};
using Reduction = ReductionOf<4>;

// The work of the lattice's reduction and search, bounded so that a basis
// too badly conditioned is refused in milliseconds: reduceBasis takes at most
// reducePassLimitIn<N> passes (each a Gram-Schmidt decomposition),
// relevantVectors at most searchVisitLimitIn<N> search steps. latticeWork
// counts both for this thread, all calls together.
//
// The passes LLL needs grow like N² (swaps, each undoing a factor of the
// potential), so the limit scales with N²; the search visits about the same
// number of nodes for each of the 2^N - 1 classes modulo 2 (a reduced basis
// keeps each level narrow), so its limit scales with 2^N. At N = 4: 20000
// passes and 50000 steps, some 10 ms and 30 ms, a few hundred times what
// grids need (up to about 100 steps there, 250 at N = 5, 800 at N = 6).
template <std::size_t N>
inline constexpr int reducePassLimitIn = static_cast<int>(20000 * N * N / 16);
template <std::size_t N>
inline constexpr long searchVisitLimitIn = static_cast<long>(50000 * (std::size_t{1} << N) / 16);
inline constexpr int reducePassLimit = reducePassLimitIn<4>;
inline constexpr long searchVisitLimit = searchVisitLimitIn<4>;
static_assert(reducePassLimit == 20000 && searchVisitLimit == 50000);
struct LatticeWork {
  std::uint64_t passes = 0, visits = 0;
};
inline thread_local LatticeWork latticeWork;

// LLL reduction (delta = 0.99) with size reduction, in extended precision.
// Throws std::runtime_error when the rows are not linearly independent, or so
// badly conditioned that a coefficient of the transform would exceed 2^53 or
// the reduction takes more than reducePassLimitIn<N> passes (rounding, not
// progress).
template <std::size_t N>
ReductionOf<N> reduceBasis(const Mat<N>& generator);

// The scale of the numerical decisions about a lattice's Voronoi cell, from a
// basis of it. A genuine vertex x lies on the facets of N independent
// lattice vectors w_i with |x - w_i| = |x|, so |w_i| <= 2ρ and |det W| >=
// det Λ; with unit normals the determinant is at least det Λ/(2ρ)^N >=
// det Λ/(Σ|b*_i|²)^(N/2), since ρ² <= Σ|b*_i|²/4 (b* the Gram-Schmidt vectors).
struct CellScale {
  Extended floor;        // half that bound: intersections below it are not vertices
  Extended radiusBound;  // sqrt(Σ|b*_i|²)/2 >= ρ
  // Relative difference of squared lengths below which they count as equal:
  // 10^4 times the accuracy of a vertex, (1000 + N³/floor)·ε, in the widest
  // format the cell is computed in (ε = 2^-112 in quadruple precision).
  Extended tie;
};
template <std::size_t N>
CellScale cellScale(const Mat<N>& basis);

// One of the pair ±v of Voronoi-relevant vectors.
template <std::size_t N>
struct RelevantVectorOf {
  Vec<N> vector;             // v, in the coordinates of the basis rows
  IntVec<N> coefficients;    // v = sum_i coefficients[i] * basis row i
  Extended length2;          // |v|^2
};
using RelevantVector = RelevantVectorOf<4>;

// The Voronoi-relevant vectors, one of each ± pair, shortest first. A vector
// is relevant when ± it are the only shortest vectors of its class modulo 2
// (Voronoi); squared lengths within the relative cellScale(basis).tie of the
// class minimum count as equally short, so a facet thinner than the vertices'
// accuracy is left out (the cell grows by as little). Exact otherwise: every
// lattice vector that can be shortest in its class is examined (see the bound
// in Voronoi.cpp). Works for any basis, the search is small for a reduced
// one. Throws std::runtime_error when the basis is too badly conditioned for
// the search (more than searchVisitLimitIn<N> search steps).
template <std::size_t N>
std::vector<RelevantVectorOf<N>> relevantVectors(const Mat<N>& basis);

// A set of the cell's 2(2^N - 1) possible facets, one bit each: a plain
// integer up to N = 5, two words beyond.
struct FacetBits128 {
  std::uint64_t low = 0, high = 0;
  friend bool operator==(const FacetBits128&, const FacetBits128&) = default;
  friend bool operator<(const FacetBits128& a, const FacetBits128& b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
  }
};
template <std::size_t N>
using FacetMask = std::conditional_t<N <= 4, std::uint32_t, std::conditional_t<N == 5, std::uint64_t, FacetBits128>>;
static_assert(std::is_same_v<FacetMask<4>, std::uint32_t>);

// Whether facet f is in the set.
inline bool hasFacet(std::uint32_t m, int f) { return (m >> f & 1) != 0; }
inline bool hasFacet(std::uint64_t m, int f) { return (m >> f & 1) != 0; }
inline bool hasFacet(const FacetBits128& m, int f) {
  return ((f < 64 ? m.low >> f : m.high >> (f - 64)) & 1) != 0;
}

// The Voronoi cell {x : v·x <= |v|^2/2 for every relevant ±v}. Facet 2p is
// the facet of +relevant[p], facet 2p+1 that of -relevant[p].
template <std::size_t N>
struct CellOf {
  std::vector<Vec<N>> vertices;           // each vertex once (± pairs both present)
  std::vector<FacetMask<N>> facets;       // per vertex: facet f in it when the vertex lies on f
  Extended coveringRadius2 = 0;           // largest squared vertex norm
  Vec<N> deepHole{};                      // a vertex of that norm
  Extended volume = 0;                    // sum of pyramids over the facets
};
using Cell = CellOf<4>;

// How the cell's vertices are sought. Every vertex is an end of the segment
// in which the line of N - 1 of its facets meets the cell: `everyLine` tries
// the lines of all N - 1 of the relevant pairs; `walk` only the lines of
// facets that meet at a vertex already found, from one vertex reached by
// moving across the cell (the cell's edges connect all its vertices), and
// falls back to every line where that would take longer. Both give the same
// cell, bit for bit, whenever the walk reaches every vertex; voronoiCell uses
// the walk from five dimensions on, where the lines are too many to try.
enum class VertexSearch { everyLine, walk };

// Enumerates the vertices (intersections of N facets that satisfy every facet
// inequality, to the accuracy of a vertex) and measures the cell. `basis` is
// a basis of the same lattice; its floor keeps nearly singular intersections
// from being mistaken for vertices. Where extended precision leaves the
// volume short of |det basis|, the cell is computed once more in quadruple
// precision. Throws std::runtime_error for fewer than N relevant pairs or more
// than 2^N - 1, or where even quadruple precision leaves the accuracy of a
// vertex no longer small beside the nearest facet (facets too thin to resolve).
template <std::size_t N>
CellOf<N> voronoiCell(const std::vector<RelevantVectorOf<N>>& relevant, const Mat<N>& basis);
template <std::size_t N>
CellOf<N> voronoiCell(const std::vector<RelevantVectorOf<N>>& relevant, const Mat<N>& basis, VertexSearch search);

// What voronoiCell, and those who check its cells, say of a cell they cannot resolve.
inline constexpr const char* unresolvableCell =
    "the grid generator is too badly conditioned: its Voronoi cell cannot be resolved";

// Whether the cell's volume agrees with |det basis| to a relative 1e-9, that
// is, no vertex is missing. Where the facets are too thin for its arithmetic
// a cell can come out short of vertices or empty, and gives no covering
// radius or deep hole to trust.
template <std::size_t N>
bool isComplete(const CellOf<N>& cell, const Mat<N>& basis) {
  const Extended det = std::fabs(determinant(basis));
  return std::fabs(cell.volume - det) <= Extended{1e-9} * det;
}

}  // namespace covergrid::voronoi
