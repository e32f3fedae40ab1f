/*
 * Fixed-size extended-precision matrix helpers for orders 2 to 6: a row-major double Matrix is
 * widened into Mat<N>, then multiplied, transposed, Cholesky-factored, whitened in Wide precision,
 * inverted, or reduced to its sorted eigenvalues if symmetric. The factoring, whitening and
 * inversion routines return nullopt instead of a result when a pivot is not positive, zero or not
 * finite, so callers must test the optional. No state is kept between calls.
 */
#include "lattice/Small4.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace covergrid::voronoi {

template <std::size_t N>
Mat<N> widen(const Matrix& m) {
  // Element (i, j) is read from m[N*i + j], so m must hold at least N*N elements.
  Mat<N> r{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) r[i][j] = ext(m[N * i + j]);
  return r;
}

template <std::size_t N>
Vec<N> rowTimes(const Vec<N>& x, const Mat<N>& m) {
  // Row vector times matrix: r[j] is the sum over i of x[i]*m[i][j].
  Vec<N> r{};
  for (std::size_t j = 0; j < N; ++j)
    for (std::size_t i = 0; i < N; ++i) r[j] += x[i] * m[i][j];
  return r;
}

template <std::size_t N>
Mat<N> product(const Mat<N>& a, const Mat<N>& b) {
  Mat<N> r{};
  // Row i of a·b is row i of a taken as a row vector times b.
  for (std::size_t i = 0; i < N; ++i) r[i] = rowTimes(a[i], b);
  return r;
}

template <std::size_t N>
Mat<N> transposed(const Mat<N>& a) {
  Mat<N> r{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) r[i][j] = a[j][i];
  return r;
}

template <std::size_t N>
std::optional<Mat<N>> choleskyFactor(const Mat<N>& a) {
  Mat<N> l{};
  // Column by column: the diagonal entry first, then the entries below it in the same column, each
  // using only columns already finished.
  for (std::size_t j = 0; j < N; ++j) {
    Extended d = a[j][j];
    for (std::size_t m = 0; m < j; ++m) d -= l[j][m] * l[j][m];
    // The negated test also rejects NaN, so a matrix that is not positive definite, or holds NaN,
    // gives nullopt.
    if (!(d > 0) || !std::isfinite(d)) return std::nullopt;
    l[j][j] = std::sqrt(d);
    for (std::size_t k = j + 1; k < N; ++k) {
      Extended s = a[k][j];
      for (std::size_t m = 0; m < j; ++m) s -= l[k][m] * l[j][m];
      l[k][j] = s / l[j][j];
    }
  }
  return l;
}

Wide wideSqrt(Wide x) {
  // Zero returns 0 exactly; a negative or NaN x goes through std::sqrt and yields NaN.
  if (!(x > 0)) return x == 0 ? Wide(0) : static_cast<Wide>(std::sqrt(static_cast<Extended>(x)));
  Wide s = static_cast<Wide>(std::sqrt(static_cast<Extended>(x)));
  // Two Newton steps refine the extended-precision estimate to Wide precision.
  for (int i = 0; i < 2; ++i) s = (s + x / s) / 2;  // each step doubles the correct digits
  return s;
}

template <std::size_t N>
std::optional<Mat<N>> whitened(const Mat<N>& p, const Mat<N>& f) {
  // f = L·Lᵀ is factored in Wide with the same rejection rule as choleskyFactor, and the result is
  // p·L.
  Wide l[N][N] = {};
  for (std::size_t j = 0; j < N; ++j) {
    Wide d = f[j][j];
    for (std::size_t m = 0; m < j; ++m) d -= l[j][m] * l[j][m];
    if (!(d > 0) || !std::isfinite(static_cast<Extended>(d))) return std::nullopt;
    l[j][j] = wideSqrt(d);
    for (std::size_t k = j + 1; k < N; ++k) {
      Wide s = f[k][j];
      for (std::size_t m = 0; m < j; ++m) s -= l[k][m] * l[j][m];
      l[k][j] = s / l[j][j];
    }
  }
  Mat<N> y{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) {
      Wide s = 0;
      // The sum starts at k = j because l[k][j] is zero above the diagonal.
      for (std::size_t k = j; k < N; ++k) s += static_cast<Wide>(p[i][k]) * l[k][j];
      y[i][j] = static_cast<Extended>(s);
    }
  return y;
}

template <std::size_t N>
std::optional<Mat<N>> inverse(const Mat<N>& a) {
  Mat<N> m = a;
  Mat<N> inv{};
  for (std::size_t i = 0; i < N; ++i) inv[i][i] = 1;
  for (std::size_t c = 0; c < N; ++c) {
    // Partial pivoting: the row at or below c whose entry in column c is largest in magnitude.
    std::size_t p = c;
    for (std::size_t r = c + 1; r < N; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    // A zero or non-finite pivot means no inverse can be formed.
    if (m[p][c] == 0 || !std::isfinite(m[p][c])) return std::nullopt;
    std::swap(m[p], m[c]);
    std::swap(inv[p], inv[c]);
    const Extended pivot = m[c][c];
    // Gauss-Jordan: the pivot row is scaled to 1 and column c is cleared from every other row, so
    // m ends as the identity and inv as a⁻¹.
    for (std::size_t k = 0; k < N; ++k) m[c][k] /= pivot, inv[c][k] /= pivot;
    for (std::size_t r = 0; r < N; ++r) {
      if (r == c) continue;
      const Extended f = m[r][c];
      for (std::size_t k = 0; k < N; ++k) m[r][k] -= f * m[c][k], inv[r][k] -= f * inv[c][k];
    }
  }
  return inv;
}

template <std::size_t N>
Vec<N> symmetricEigenvalues(Mat<N> a) {
  // Cyclic Jacobi: each rotation zeroes one off-diagonal pair; a few sweeps
  // bring a matrix of these sizes to diagonal form to the last bit.
  for (int sweep = 0; sweep < 60; ++sweep) {
    Extended off = 0, diag = 0;
    for (std::size_t i = 0; i < N; ++i) {
      diag += a[i][i] * a[i][i];
      for (std::size_t j = i + 1; j < N; ++j) off += a[i][j] * a[i][j];
    }
    // Stops once the squared off-diagonal mass is at most 1e-40 of the diagonal's, or when it is
    // zero or NaN.
    if (!(off > diag * 1e-40L)) break;
    for (std::size_t p = 0; p < N; ++p)
      for (std::size_t q = p + 1; q < N; ++q) {
        if (a[p][q] == 0) continue;
        const Extended theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        // The smaller root of t² + 2θt − 1 = 0, so the rotation angle stays within π/4.
        const Extended t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const Extended c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (std::size_t k = 0; k < N; ++k) {
          const Extended akp = a[k][p], akq = a[k][q];
          // Columns p and q are rotated first, then rows p and q, which together form Jᵀ·a·J.
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (std::size_t k = 0; k < N; ++k) {
          const Extended apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
      }
  }
  Vec<N> e{};
  for (std::size_t i = 0; i < N; ++i) e[i] = a[i][i];
  // Eigenvalues are returned in ascending order.
  std::sort(e.begin(), e.end());
  return e;
}

// Explicit instantiations for orders 2 to 6 keep the template definitions in this file.
#define COVERGRID_SMALL_INSTANCES(N)                                            \
  template Mat<N> widen<N>(const Matrix&);                                      \
  template Vec<N> rowTimes<N>(const Vec<N>&, const Mat<N>&);                    \
  template Mat<N> product<N>(const Mat<N>&, const Mat<N>&);                     \
  template Mat<N> transposed<N>(const Mat<N>&);                                 \
  template std::optional<Mat<N>> choleskyFactor<N>(const Mat<N>&);              \
  template std::optional<Mat<N>> whitened<N>(const Mat<N>&, const Mat<N>&);     \
  template std::optional<Mat<N>> inverse<N>(const Mat<N>&);                     \
  template Vec<N> symmetricEigenvalues<N>(Mat<N>);
COVERGRID_SMALL_INSTANCES(2)
COVERGRID_SMALL_INSTANCES(3)
COVERGRID_SMALL_INSTANCES(4)
COVERGRID_SMALL_INSTANCES(5)
COVERGRID_SMALL_INSTANCES(6)
#undef COVERGRID_SMALL_INSTANCES

}  // namespace covergrid::voronoi
