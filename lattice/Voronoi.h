#pragma once
// The Voronoi cell of a four-dimensional lattice given by the rows of a basis:
// basis reduction, the Voronoi-relevant vectors, the vertices of the cell,
// its covering radius and its volume. In extended precision (the cell, where
// that does not suffice, in quadruple), in the Euclidean metric of the
// coordinates the basis is written in.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "lattice/Small4.h"

namespace covergrid::voronoi {

using Coefficients = std::array<std::int64_t, 4>;

// A reduced basis of the lattice of `generator`'s rows and the unimodular
// integer matrix that gives it: row i of basis = sum_j transform[i][j] *
// row j of generator (recomputed from the transform, not accumulated).
struct Reduction {
  Mat4 basis;
  std::array<Coefficients, 4> transform;
};

// The work of the lattice's reduction and search, bounded so that a basis
// too badly conditioned is refused in milliseconds: reduceBasis takes at most
// reducePassLimit passes (each a Gram-Schmidt decomposition), relevantVectors
// at most searchVisitLimit search steps. latticeWork counts both for this
// thread, all calls together.
inline constexpr int reducePassLimit = 20000;
inline constexpr long searchVisitLimit = 50000;
struct LatticeWork {
  std::uint64_t passes = 0, visits = 0;
};
inline thread_local LatticeWork latticeWork;

// LLL reduction (delta = 0.99) with size reduction, in extended precision.
// Throws std::runtime_error when the rows are not linearly independent, or so
// badly conditioned that a coefficient of the transform would exceed 2^53 or
// the reduction takes more than 20000 passes (rounding, not progress).
Reduction reduceBasis(const Mat4& generator);

// The scale of the numerical decisions about a lattice's Voronoi cell, from a
// basis of it. A genuine vertex x lies on the facets of four independent
// lattice vectors w_i with |x - w_i| = |x|, so |w_i| <= 2ρ and |det W| >=
// det Λ; with unit normals the determinant is at least det Λ/(2ρ)^4 >=
// det Λ/(Σ|b*_i|²)², since ρ² <= Σ|b*_i|²/4 (b* the Gram-Schmidt vectors).
struct CellScale {
  Extended floor;        // half that bound: intersections below it are not vertices
  Extended radiusBound;  // sqrt(Σ|b*_i|²)/2 >= ρ
  // Relative difference of squared lengths below which they count as equal:
  // 10^4 times the accuracy of a vertex, (1000 + 64/floor)·ε, in the widest
  // format the cell is computed in (ε = 2^-112 in quadruple precision).
  Extended tie;
};
CellScale cellScale(const Mat4& basis);

// One of the pair ±v of Voronoi-relevant vectors.
struct RelevantVector {
  Vec4 vector;                // v, in the coordinates of the basis rows
  Coefficients coefficients;  // v = sum_i coefficients[i] * basis row i
  Extended length2;           // |v|^2
};

// The Voronoi-relevant vectors, one of each ± pair, shortest first. A vector
// is relevant when ± it are the only shortest vectors of its class modulo 2
// (Voronoi); squared lengths within the relative cellScale(basis).tie of the
// class minimum count as equally short, so a facet thinner than the vertices'
// accuracy is left out (the cell grows by as little). Exact otherwise: every
// lattice vector that can be shortest in its class is examined (see the bound
// in Voronoi.cpp). Works for any basis, the search is small for a reduced
// one. Throws std::runtime_error when the basis is too badly conditioned for
// the search (more than 50000 search steps).
std::vector<RelevantVector> relevantVectors(const Mat4& basis);

// The Voronoi cell {x : v·x <= |v|^2/2 for every relevant ±v}. Facet 2p is
// the facet of +relevant[p], facet 2p+1 that of -relevant[p].
struct Cell {
  std::vector<Vec4> vertices;            // each vertex once (± pairs both present)
  std::vector<std::uint32_t> facets;     // per vertex: bit f set when it lies on facet f
  Extended coveringRadius2 = 0;          // largest squared vertex norm
  Vec4 deepHole{};                       // a vertex of that norm
  Extended volume = 0;                   // sum of pyramids over the facets
};

// Enumerates the vertices (intersections of four facet hyperplanes that satisfy
// every facet inequality, to the accuracy of a vertex) and measures the cell.
// `basis` is a basis of the same lattice; its floor keeps nearly singular
// intersections from being mistaken for vertices. Where extended precision
// leaves the volume short of |det basis|, the cell is computed once more in
// quadruple precision. Throws std::runtime_error for fewer than four relevant
// pairs or more than 15 (facets too thin to resolve).
Cell voronoiCell(const std::vector<RelevantVector>& relevant, const Mat4& basis);

}  // namespace covergrid::voronoi
