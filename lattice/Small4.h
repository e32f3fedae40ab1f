#pragma once
// Fixed-size vectors and square matrices of dimension N = 2..6 in the extended
// format. Certification forms every intermediate value of its geometry
// (whitening, reduction, the Voronoi cell) in extended precision; values are
// rounded to double only where they are reported. Rows are vectors: a matrix
// is an array of N rows. Vec4 and Mat4 name the four-dimensional case, the
// all-sky grid with one spin-down.
#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "numeric/Extended.h"
#include "numeric/Matrix.h"

namespace covergrid::voronoi {

template <std::size_t N>
using Vec = std::array<Extended, N>;
template <std::size_t N>
using Mat = std::array<Vec<N>, N>;
using Vec4 = Vec<4>;
using Mat4 = Mat<4>;

// Quadruple precision where the compiler offers it (x86-64 GCC and Clang),
// else the extended format.
#ifdef __SIZEOF_FLOAT128__
using Wide = __float128;
#else
using Wide = Extended;
#endif

// Square root in the wide format: Newton steps from the extended root.
Wide wideSqrt(Wide x);

// The N*N elements of a row-major N x N Matrix (at least N*N long), widened exactly.
template <std::size_t N>
Mat<N> widen(const Matrix& m);
inline Mat4 widen(const Matrix& m) { return widen<4>(m); }

// a·b, summed in index order from the first product.
template <std::size_t N>
inline Extended dot(const Vec<N>& a, const Vec<N>& b) {
  Extended s = a[0] * b[0];
#pragma GCC unroll 8
  for (std::size_t i = 1; i < N; ++i) s += a[i] * b[i];
  return s;
}
// a·a.
template <std::size_t N>
inline Extended norm2(const Vec<N>& a) {
  return dot(a, a);
}
// The row vector x times M: sum of x[i] times row i of M.
template <std::size_t N>
Vec<N> rowTimes(const Vec<N>& x, const Mat<N>& m);
// A·B.
template <std::size_t N>
Mat<N> product(const Mat<N>& a, const Mat<N>& b);
template <std::size_t N>
Mat<N> transposed(const Mat<N>& a);

// Lower-triangular L with A = L·Lᵀ, read from the lower triangle of A. Empty
// when a pivot is not a positive finite number, i.e. A is not positive definite.
template <std::size_t N>
std::optional<Mat<N>> choleskyFactor(const Mat<N>& a);

// Y = P·L with F = L·Lᵀ (L the lower-triangular Cholesky factor of F, read
// from its lower triangle): the rows of P in coordinates where the metric F is
// Euclidean. Formed in quadruple precision where the compiler offers it, since
// for an ill-conditioned F the product cancels many digits; each element is
// rounded to Extended once. Empty when F is not positive definite.
template <std::size_t N>
std::optional<Mat<N>> whitened(const Mat<N>& p, const Mat<N>& f);

// det A by Gaussian elimination with partial pivoting, in the arithmetic of
// T (the extended format or the wide one).
template <class T, std::size_t N>
T eliminationDeterminant(std::array<std::array<T, N>, N> m) {
  const auto magnitude = [](T x) { return x < 0 ? -x : x; };
  T det = 1;
  for (std::size_t c = 0; c < N; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < N; ++r)
      if (magnitude(m[r][c]) > magnitude(m[p][c])) p = r;
    if (m[p][c] == 0) return 0;
    if (p != c) std::swap(m[p], m[c]), det = -det;
    det *= m[c][c];
    for (std::size_t r = c + 1; r < N; ++r) {
      const T f = m[r][c] / m[c][c];
      for (std::size_t k = c; k < N; ++k) m[r][k] -= f * m[c][k];
    }
  }
  return det;
}
template <std::size_t N>
Extended determinant(const Mat<N>& a) {
  return eliminationDeterminant<Extended, N>(a);
}

// A⁻¹ by Gauss-Jordan elimination with partial pivoting; empty when a pivot
// is zero or not finite.
template <std::size_t N>
std::optional<Mat<N>> inverse(const Mat<N>& a);

// Eigenvalues of the symmetric matrix A (cyclic Jacobi rotations), ascending.
template <std::size_t N>
Vec<N> symmetricEigenvalues(Mat<N> a);

// f(std::integral_constant<std::size_t, N>{}) for the dimension n, one of the
// instanced 2..6: the one place a run-time dimension picks its geometry.
// Throws std::invalid_argument for any other n.
template <class F>
decltype(auto) byDimension(std::size_t n, F&& f) {
  switch (n) {
    case 2: return f(std::integral_constant<std::size_t, 2>{});
    case 3: return f(std::integral_constant<std::size_t, 3>{});
    case 4: return f(std::integral_constant<std::size_t, 4>{});
    case 5: return f(std::integral_constant<std::size_t, 5>{});
    case 6: return f(std::integral_constant<std::size_t, 6>{});
    default: throw std::invalid_argument("lattice dimension must lie from 2 to 6");
  }
}

}  // namespace covergrid::voronoi
