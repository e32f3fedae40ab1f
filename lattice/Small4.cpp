#include "lattice/Small4.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace covergrid::voronoi {

Mat4 widen(const Matrix& m) {
  Mat4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = ext(m[4 * i + j]);
  return r;
}

Vec4 rowTimes(const Vec4& x, const Mat4& m) {
  Vec4 r{};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) r[j] += x[i] * m[i][j];
  return r;
}

Mat4 product(const Mat4& a, const Mat4& b) {
  Mat4 r{};
  for (int i = 0; i < 4; ++i) r[i] = rowTimes(a[i], b);
  return r;
}

Mat4 transposed(const Mat4& a) {
  Mat4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = a[j][i];
  return r;
}

std::optional<Mat4> choleskyFactor(const Mat4& a) {
  Mat4 l{};
  for (int j = 0; j < 4; ++j) {
    Extended d = a[j][j];
    for (int m = 0; m < j; ++m) d -= l[j][m] * l[j][m];
    if (!(d > 0) || !std::isfinite(d)) return std::nullopt;
    l[j][j] = std::sqrt(d);
    for (int k = j + 1; k < 4; ++k) {
      Extended s = a[k][j];
      for (int m = 0; m < j; ++m) s -= l[k][m] * l[j][m];
      l[k][j] = s / l[j][j];
    }
  }
  return l;
}

Wide wideSqrt(Wide x) {
  if (!(x > 0)) return x == 0 ? Wide(0) : static_cast<Wide>(std::sqrt(static_cast<Extended>(x)));
  Wide s = static_cast<Wide>(std::sqrt(static_cast<Extended>(x)));
  for (int i = 0; i < 2; ++i) s = (s + x / s) / 2;  // each step doubles the correct digits
  return s;
}

std::optional<Mat4> whitened(const Mat4& p, const Mat4& f) {
  Wide l[4][4] = {};
  for (int j = 0; j < 4; ++j) {
    Wide d = f[j][j];
    for (int m = 0; m < j; ++m) d -= l[j][m] * l[j][m];
    if (!(d > 0) || !std::isfinite(static_cast<Extended>(d))) return std::nullopt;
    l[j][j] = wideSqrt(d);
    for (int k = j + 1; k < 4; ++k) {
      Wide s = f[k][j];
      for (int m = 0; m < j; ++m) s -= l[k][m] * l[j][m];
      l[k][j] = s / l[j][j];
    }
  }
  Mat4 y{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      Wide s = 0;
      for (int k = j; k < 4; ++k) s += static_cast<Wide>(p[i][k]) * l[k][j];
      y[i][j] = static_cast<Extended>(s);
    }
  return y;
}

Extended determinant(const Mat4& a) {
  Mat4 m = a;
  Extended det = 1;
  for (int c = 0; c < 4; ++c) {
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    if (m[p][c] == 0) return 0;
    if (p != c) std::swap(m[p], m[c]), det = -det;
    det *= m[c][c];
    for (int r = c + 1; r < 4; ++r) {
      const Extended f = m[r][c] / m[c][c];
      for (int k = c; k < 4; ++k) m[r][k] -= f * m[c][k];
    }
  }
  return det;
}

std::optional<Mat4> inverse(const Mat4& a) {
  Mat4 m = a;
  Mat4 inv{};
  for (int i = 0; i < 4; ++i) inv[i][i] = 1;
  for (int c = 0; c < 4; ++c) {
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    if (m[p][c] == 0 || !std::isfinite(m[p][c])) return std::nullopt;
    std::swap(m[p], m[c]);
    std::swap(inv[p], inv[c]);
    const Extended pivot = m[c][c];
    for (int k = 0; k < 4; ++k) m[c][k] /= pivot, inv[c][k] /= pivot;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const Extended f = m[r][c];
      for (int k = 0; k < 4; ++k) m[r][k] -= f * m[c][k], inv[r][k] -= f * inv[c][k];
    }
  }
  return inv;
}

Vec4 symmetricEigenvalues(Mat4 a) {
  // Cyclic Jacobi: each rotation zeroes one off-diagonal pair; a few sweeps
  // bring a 4x4 matrix to diagonal form to the last bit.
  for (int sweep = 0; sweep < 60; ++sweep) {
    Extended off = 0, diag = 0;
    for (int i = 0; i < 4; ++i) {
      diag += a[i][i] * a[i][i];
      for (int j = i + 1; j < 4; ++j) off += a[i][j] * a[i][j];
    }
    if (!(off > diag * 1e-40L)) break;
    for (int p = 0; p < 4; ++p)
      for (int q = p + 1; q < 4; ++q) {
        if (a[p][q] == 0) continue;
        const Extended theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
        const Extended t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const Extended c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 4; ++k) {
          const Extended akp = a[k][p], akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 4; ++k) {
          const Extended apk = a[p][k], aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
      }
  }
  Vec4 e{a[0][0], a[1][1], a[2][2], a[3][3]};
  std::sort(e.begin(), e.end());
  return e;
}

}  // namespace covergrid::voronoi
