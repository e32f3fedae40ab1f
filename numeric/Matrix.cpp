#include "numeric/Matrix.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "numeric/Extended.h"

namespace covergrid {

namespace {

// s * x for a sign s of +1 or -1. It is a product, not a negation: a NaN
// operand comes out as it went in, sign bit included, where -x would flip that
// bit (and the written file would read "nan" for "-nan"). Spelled out because
// the compiler may turn x * -1.0 into -x.
double signTimes(bool negative, double x) { return (negative && !std::isnan(x)) ? -x : x; }

}  // namespace

Matrix cholesky(const Matrix& a, std::uint32_t n) {
  Matrix l(static_cast<std::size_t>(n) * n, 0.0);
  for (std::uint32_t j = 0; j < n; ++j) {
    for (std::uint32_t k = j; k < n; ++k) {
      Extended s = 0;
      for (std::uint32_t m = 0; m < j; ++m) s += ext(l[k * n + m]) * ext(l[j * n + m]);
      const Extended d = ext(a[k * n + j]) - s;
      l[k * n + j] = (k == j) ? toDouble(std::sqrt(d)) : toDouble(d / ext(l[j * n + j]));
    }
  }
  return l;
}

Matrix scaledIdentity(double x, std::uint32_t n) {
  Matrix r(static_cast<std::size_t>(n) * n, 0.0);
  if (n == 0) return r;
  r[0] = x;
  for (std::uint32_t i = 1; i < n; ++i) r[i * n + i] = 1.0;
  return r;
}

Matrix transpose(const Matrix& a, std::uint32_t rows, std::uint32_t cols) {
  Matrix r;
  r.reserve(static_cast<std::size_t>(rows) * cols);
  for (std::uint32_t i = 0; i < cols; ++i)
    for (std::uint32_t j = 0; j < rows; ++j) r.push_back(a[j * cols + i]);
  return r;
}

namespace {

// The n x n matrix at a (row-major) without row p and column q, into out
// ((n - 1)² entries, row-major).
void copyMinor(const double* a, std::uint32_t p, std::uint32_t q, std::uint32_t n, double* out) {
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j)
      if (i != p && j != q) *out++ = a[i * n + j];
}

// determinant of the n x n matrix at a (row-major). The minors of the small
// matrices it is asked for are held on the stack: the density of covering
// takes one for every trial lattice of the thin lattice's search.
double cofactorDeterminant(const double* a, std::uint32_t n) {
  if (n == 0) return 0.0;
  if (n == 1) return a[0];
  if (n == 2) return toDouble(ext(a[0]) * ext(a[3]) - ext(a[1]) * ext(a[2]));
  const std::uint32_t m = n - 1;
  std::array<double, 36> onStack;
  std::vector<double> onHeap;
  if (std::size_t{m} * m > onStack.size()) onHeap.resize(std::size_t{m} * m);
  double* minor = onHeap.empty() ? onStack.data() : onHeap.data();
  double sum = 0.0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double coefficient = signTimes(i % 2 != 0, a[i]);
    copyMinor(a, 0, i, n, minor);
    const double minorDet = cofactorDeterminant(minor, m);
    sum = toDouble(ext(sum) + ext(coefficient) * ext(minorDet));
  }
  return sum;
}

}  // namespace

Matrix minorMatrix(const Matrix& a, std::uint32_t p, std::uint32_t q, std::uint32_t n) {
  Matrix r(n > 0 ? static_cast<std::size_t>(n - 1) * (n - 1) : 0);
  copyMinor(a.data(), p, q, n, r.data());
  return r;
}

double determinant(const Matrix& a, std::uint32_t n) { return cofactorDeterminant(a.data(), n); }

Matrix multiply(const Matrix& a, const Matrix& b, std::uint32_t r, std::uint32_t m,
                std::uint32_t c) {
  Matrix out;
  out.reserve(static_cast<std::size_t>(r) * c);
  for (std::uint32_t i = 0; i < r; ++i)
    for (std::uint32_t j = 0; j < c; ++j) {
      Extended s = 0;
      for (std::uint32_t k = 0; k < m; ++k) s += ext(a[i * m + k]) * ext(b[k * c + j]);
      out.push_back(toDouble(s));
    }
  return out;
}

Matrix cofactorMatrix(const Matrix& a, std::uint32_t n) {
  if (n == 1) return Matrix{1.0};
  Matrix out;
  out.reserve(static_cast<std::size_t>(n) * n);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j) {
      const double d = determinant(minorMatrix(a, i, j, n), n - 1);
      out.push_back(signTimes((i + j) % 2 != 0, d));
    }
  return out;
}

Matrix inverse(const Matrix& a, std::uint32_t n) {
  Matrix adj = transpose(cofactorMatrix(a, n), n, n);
  Extended d = 0;
  for (std::uint32_t k = 0; k < n; ++k) d += ext(a[k]) * ext(adj[k * n]);
  for (double& x : adj) x = toDouble(ext(x) / d);
  return adj;
}

}  // namespace covergrid
