#pragma once
// Fixed-size 4-vectors and 4x4 matrices in the extended format. Certification
// forms every intermediate value of its geometry (whitening, reduction, the
// Voronoi cell) in extended precision; values are rounded to double only where
// they are reported. Rows are vectors: a matrix is an array of four rows.
#include <array>
#include <optional>

#include "numeric/Extended.h"
#include "numeric/Matrix.h"

namespace covergrid::voronoi {

using Vec4 = std::array<Extended, 4>;
using Mat4 = std::array<Vec4, 4>;

// Quadruple precision where the compiler offers it (x86-64 GCC and Clang),
// else the extended format.
#ifdef __SIZEOF_FLOAT128__
using Wide = __float128;
#else
using Wide = Extended;
#endif

// Square root in the wide format: Newton steps from the extended root.
Wide wideSqrt(Wide x);

// The 16 elements of a row-major 4x4 Matrix, widened exactly.
Mat4 widen(const Matrix& m);

inline Extended dot(const Vec4& a, const Vec4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }
// a·a.
inline Extended norm2(const Vec4& a) { return dot(a, a); }
// The row vector x times M: sum of x[i] times row i of M.
Vec4 rowTimes(const Vec4& x, const Mat4& m);
// A·B.
Mat4 product(const Mat4& a, const Mat4& b);
Mat4 transposed(const Mat4& a);

// Lower-triangular L with A = L·Lᵀ, read from the lower triangle of A. Empty
// when a pivot is not a positive finite number, i.e. A is not positive definite.
std::optional<Mat4> choleskyFactor(const Mat4& a);

// Y = P·L with F = L·Lᵀ (L the lower-triangular Cholesky factor of F, read
// from its lower triangle): the rows of P in coordinates where the metric F is
// Euclidean. Formed in quadruple precision where the compiler offers it, since
// for an ill-conditioned F the product cancels many digits; each element is
// rounded to Extended once. Empty when F is not positive definite.
std::optional<Mat4> whitened(const Mat4& p, const Mat4& f);

// det A by Gaussian elimination with partial pivoting.
Extended determinant(const Mat4& a);

// A⁻¹ by Gauss-Jordan elimination with partial pivoting; empty when a pivot
// is zero or not finite.
std::optional<Mat4> inverse(const Mat4& a);

// Eigenvalues of the symmetric matrix A (cyclic Jacobi rotations), ascending.
Vec4 symmetricEigenvalues(Mat4 a);

}  // namespace covergrid::voronoi
