#pragma once
// Covering lattices in 2 to 6 dimensions for the grids of other search
// families (directed searches, more spin-downs), built as the four-dimensional
// one: A_n* at covering radius 1, one of its vectors put on coordinate axis 0
// and the lattice compressed along it to the length the Fourier transform's
// bin asks for. In four dimensions every operation here is the classic one of
// LatticeGenerator.h, bit for bit.
//
// Outside four dimensions the candidate vectors are the non-negative integer
// combinations of the base rows with some coefficient 1; the shortest one at
// least R long is taken (equal lengths: the smallest coefficients, compared
// from the first). Vectors, lengths and the reduction are formed in extended
// precision; the generator's elements are rounded to double once.
#include <cstdint>
#include "lattice/LatticeGenerator.h"
#include "numeric/Extended.h"
#include "numeric/Matrix.h"

namespace covergrid {

// The order n of a square Matrix of n*n elements; 0 when the size is no square.
std::uint32_t matrixOrder(const Matrix& m);

// The rows b0..b(n-1) of A_n* scaled to covering radius 1 (Gram matrix
// 12/(n+2) on the diagonal, -12/(n(n+2)) off it), lower-triangular, each element
// the Cholesky factor's in extended rounded to double. n = 4 gives
// baseGenerator(), the classic rows. Throws std::invalid_argument outside 2..6.
Matrix baseGeneratorIn(std::uint32_t n);

// The volume of the unit ball in n dimensions, n in 2..6, in extended.
Extended unitBallVolume(std::uint32_t n);

// The density of covering of A_n*, the lattice before compression:
// V_n / |det B|, rounded to double.
double optimalDensity(std::uint32_t n);

// The largest coefficient the n-dimensional search can need for the target
// length r: ceil((r + λ)/sqrt(w)) with λ the shortest vector's length and w
// = 12/(n(n+2)); every candidate no longer than the first one found lies
// within it. A work above 2^32 vectors, or a bound above 65535, is refused as
// too close to 1.
bool searchTooLargeIn(std::uint32_t n, double r);

// The generator of the compressed A_n* for covariance c, data length l and
// Fourier-transform length 2^k: n = 4 is latticeGenerator(c, l, k, tolerance);
// otherwise row 0 is (R, 0, ..., 0) and the matrix lower-triangular. Throws what
// latticeGenerator throws (length check first, a target length that is not
// finite, "Covariance too close to 1 for the lattice search: <c>"), and
// std::invalid_argument for n outside 2..6.
Matrix latticeGeneratorIn(std::uint32_t n, double c, std::uint32_t l, std::uint32_t k, double tolerance);
// The same lattice of the given kind: thin is thinGenerator of it (ThinLattice.h),
// row 0 bit for bit the same, covering radius at most 1, density never above
// standard's. n = 4 is latticeGenerator(c, l, k, tolerance, kind).
Matrix latticeGeneratorIn(std::uint32_t n, double c, std::uint32_t l, std::uint32_t k, double tolerance,
                          LatticeKind kind);

// The density of covering V_n / |det G| of the n x n generator g, rounded once;
// n = 4 is densityOfGenerator(g), bit for bit.
double densityOfGeneratorIn(const Matrix& g);

}  // namespace covergrid
