#include "lattice/Givens.h"

#include <cmath>

#include "numeric/Extended.h"

namespace covergrid {

namespace {

// Columns (p, q) of each plane.
bool planeColumns(std::uint32_t plane, std::uint32_t& p, std::uint32_t& q) {
  if (plane > 2) return false;
  p = 2 - plane;
  q = p + 1;
  return true;
}

// The rotation of the plane, or its transpose: the element s above the
// diagonal is s itself, the one below it -s (a negation: a NaN s has its sign
// flipped there), and the transpose swaps the two.
Matrix rotation(const std::vector<double>& pair, std::uint32_t plane, double tolerance,
                bool transposed) {
  Matrix q(16, 0.0);
  std::uint32_t a, b;
  if (!planeColumns(plane, a, b)) return q;
  const std::vector<double> sc = givensPair(pair, tolerance);
  for (std::uint32_t i = 0; i < 4; ++i) q[5 * i] = 1.0;
  q[4 * a + a] = sc[1];
  const double s = sc[0];
  q[4 * a + b] = transposed ? -s : s;
  q[4 * b + a] = transposed ? s : -s;
  q[4 * b + b] = sc[1];
  return q;
}

}  // namespace

std::vector<double> givensPair(const std::vector<double>& pair, double tolerance) {
  const double x = pair[0], y = pair[1];
  if (std::fabs(y) < tolerance) return {0.0, 1.0};
  const Extended r = std::sqrt(ext(y) * ext(y) + ext(x) * ext(x));
  return {toDouble(std::fabs(ext(y)) / r), toDouble(std::fabs(ext(x)) / r)};
}

Matrix givensRotation(const std::vector<double>& pair, std::uint32_t plane, double tolerance) {
  return rotation(pair, plane, tolerance, false);
}

Matrix givensRotationTransposed(const std::vector<double>& pair, std::uint32_t plane,
                                double tolerance) {
  return rotation(pair, plane, tolerance, true);
}

Matrix givensStep(const Matrix& m, std::int32_t row, std::int32_t plane, std::int32_t column,
                  double tolerance) {
  const std::size_t idx = static_cast<std::size_t>(4 * row + column);
  const std::vector<double> pair{m[idx - 1], m[idx]};
  const auto p = static_cast<std::uint32_t>(plane);
  Matrix r = multiply(m, transpose(givensRotation(pair, p, tolerance), 4, 4), 4, 4, 4);
  // The rotation is built from magnitudes only; when this sense did not clear
  // the element, the opposite sense does.
  if (std::fabs(r[idx]) > tolerance)
    r = multiply(m, transpose(givensRotationTransposed(pair, p, tolerance), 4, 4), 4, 4, 4);
  return r;
}

Matrix reduceToLowerTriangular(const Matrix& m, double tolerance) {
  static constexpr std::int32_t steps[6][3] = {{0, 0, 3}, {0, 1, 2}, {0, 2, 1},
                                               {1, 0, 3}, {1, 1, 2}, {2, 0, 3}};
  Matrix r = m;
  for (const auto& s : steps) r = givensStep(r, s[0], s[1], s[2], tolerance);
  return r;
}

}  // namespace covergrid
