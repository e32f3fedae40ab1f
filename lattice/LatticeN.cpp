#include "lattice/LatticeN.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>

#include "config/FileNaming.h"
#include "lattice/LatticeGenerator.h"
#include "lattice/ThinLattice.h"

namespace covergrid {

namespace {

constexpr std::uint32_t largestOrder = 6;
using Row = std::array<Extended, largestOrder>;

void requireOrder(std::uint32_t n) {
  if (n < 2 || n > largestOrder)
    throw std::invalid_argument("lattice dimension must lie from 2 to 6, not " + std::to_string(n));
}

// Lower-triangular L with L·Lᵀ = A (n x n, row-major, extended).
std::array<Row, largestOrder> choleskyExtended(const std::array<Row, largestOrder>& a, std::uint32_t n) {
  std::array<Row, largestOrder> l{};
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j <= i; ++j) {
      Extended s = a[i][j];
      for (std::uint32_t k = 0; k < j; ++k) s -= l[i][k] * l[j][k];
      l[i][j] = i == j ? std::sqrt(s) : s / l[j][j];
    }
  return l;
}

// The Gram matrix of A_n* at covering radius 1: every pair of rows (and the
// completing vector -Σ b_i) meets at the same obtuse angle, so the non-negative
// combinations of the rows reach short vectors in every direction class.
std::array<Row, largestOrder> baseGram(std::uint32_t n) {
  const Extended diagonal = Extended(12) / Extended(n + 2), off = -Extended(12) / Extended(n * (n + 2));
  std::array<Row, largestOrder> g{};
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j) g[i][j] = i == j ? diagonal : off;
  return g;
}

}  // namespace

std::uint32_t matrixOrder(const Matrix& m) {
  std::uint32_t n = 0;
  while (static_cast<std::size_t>(n + 1) * (n + 1) <= m.size()) ++n;
  return static_cast<std::size_t>(n) * n == m.size() ? n : 0;
}

Matrix baseGeneratorIn(std::uint32_t n) {
  requireOrder(n);
  if (n == 4) return baseGenerator();
  const auto l = choleskyExtended(baseGram(n), n);
  Matrix b(n * n, 0.0);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j <= i; ++j) b[n * i + j] = toDouble(l[i][j]);
  return b;
}

Extended unitBallVolume(std::uint32_t n) {
  requireOrder(n);
  const Extended pi = 3.14159265358979323846264338327950288L;
  switch (n) {
    case 2: return pi;
    case 3: return 4 * pi / 3;
    case 4: return pi * pi / 2;
    case 5: return 8 * pi * pi / 15;
    default: return pi * pi * pi / 6;
  }
}

double optimalDensity(std::uint32_t n) { return densityOfGeneratorIn(baseGeneratorIn(n)); }

namespace {

// Shortest vector λ and the Selling weight w of A_n* at covering radius 1.
Extended shortestLength(std::uint32_t n) { return std::sqrt(Extended(12) / Extended(n + 2)); }
Extended sellingWeight(std::uint32_t n) { return Extended(12) / Extended(n * (n + 2)); }

// A candidate of the family no longer than r + λ exists (m·b0 + b1 grows by at
// most λ a step), and |Σ c_i b_i|² >= w·max c_i², so no coefficient of the
// shortest candidate exceeds (r + λ)/sqrt(w).
std::int64_t searchBoundIn(std::uint32_t n, Extended r) {
  return static_cast<std::int64_t>(std::ceil(toDouble((r + shortestLength(n)) / std::sqrt(sellingWeight(n)))));
}

}  // namespace

bool searchTooLargeIn(std::uint32_t n, double r) {
  requireOrder(n);
  if (!std::isfinite(r)) return false;
  const std::int64_t bound = searchBoundIn(n, r);
  if (bound > 65535) return true;
  // The lattice vectors within r + λ (the ball's volume over the cell's,
  // θ·(r + λ)^n at covering radius 1): a bound on the enumeration's work up to
  // a small factor.
  const Extended points = Extended(optimalDensity(n)) * std::pow(ext(r) + shortestLength(n), Extended(n));
  return points > Extended(4294967296.0);
}

Matrix latticeGeneratorIn(std::uint32_t n, double c, std::uint32_t l, std::uint32_t k, double tolerance) {
  requireOrder(n);
  if (n == 4) return latticeGenerator(c, l, k, tolerance);
  requireFourierLength(fourierLength(k), l);
  const Extended exactR = targetLength(c, l, fourierLength(k));
  if (!std::isfinite(exactR)) throwNoTargetLength(c);
  const double r = toDouble(exactR);
  if (searchTooLargeIn(n, r))
    throw std::domain_error("Covariance too close to 1 for the lattice search: " + shortestText(c));
  const Matrix b = baseGeneratorIn(n);

  // Coefficients are fixed from the last row down: with lower-triangular rows
  // the components from j on depend on c_j..c_(n-1) only, and their squared
  // sum bounds the length from below, so a branch longer than the best found
  // is left.
  struct Search {
    const Matrix& b;
    std::uint32_t n;
    Extended r2;
    std::int64_t bound;
    bool found = false;
    Extended best2 = 0;
    std::array<std::int64_t, largestOrder> best{}, c{};
    void level(std::uint32_t j, const Row& v, Extended tail, int ones) {
      for (std::int64_t m = 0; m <= bound; ++m) {
        Row w = v;
        for (std::uint32_t col = 0; col <= j; ++col) w[col] += Extended(m) * ext(b[n * j + col]);
        const Extended t = tail + w[j] * w[j];
        // Past the zero of component j the tail only grows with m.
        if (found && t > best2) {
          if (w[j] >= 0) break;
          continue;
        }
        c[j] = m;
        const int o = ones + (m == 1 ? 1 : 0);
        if (j > 0) {
          level(j - 1, w, t, o);
        } else if (o > 0 && t >= r2) {
          // Equal lengths: the smallest coefficients, compared from c_0 on.
          if (!found || t < best2 || (t == best2 && c < best)) {
            found = true;
            best2 = t;
            best = c;
          }
        }
      }
    }
  } search{b, n, ext(r) * ext(r), searchBoundIn(n, exactR)};
  search.level(n - 1, Row{}, 0, 0);
  if (!search.found)
    throw std::domain_error("Covariance too close to 1 for the lattice search: " + shortestText(c));

  // Row 0 is v; with its coefficient 1 at p, v and the other rows span the lattice.
  std::uint32_t p = 0;
  while (search.best[p] != 1) ++p;
  std::array<Row, largestOrder> m{};
  for (std::uint32_t r = 0; r < n; ++r)
    for (std::uint32_t col = 0; col < n; ++col) m[0][col] += Extended(search.best[r]) * ext(b[n * r + col]);
  for (std::uint32_t r = 0, row = 1; r < n; ++r)
    if (r != p) {
      for (std::uint32_t col = 0; col < n; ++col) m[row][col] = ext(b[n * r + col]);
      ++row;
    }
  // The lower-triangular form is the Cholesky factor of the Gram matrix: the same
  // lattice turned so that row 0 lies on axis 0.
  std::array<Row, largestOrder> gram{};
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j < n; ++j)
      for (std::uint32_t col = 0; col < n; ++col) gram[i][j] += m[i][col] * m[j][col];
  const auto low = choleskyExtended(gram, n);
  const Extended scale = ext(r) / low[0][0];
  Matrix g(n * n, 0.0);
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t j = 0; j <= i; ++j) g[n * i + j] = toDouble(j == 0 ? low[i][0] * scale : low[i][j]);
  (void)tolerance;  // the Cholesky form leaves no residue above the diagonal
  return g;
}

Matrix latticeGeneratorIn(std::uint32_t n, double c, std::uint32_t l, std::uint32_t k, double tolerance,
                          LatticeKind kind) {
  if (n == 4) return latticeGenerator(c, l, k, tolerance, kind);
  const Matrix g = latticeGeneratorIn(n, c, l, k, tolerance);
  return kind == LatticeKind::thin ? thinGenerator(g, tolerance) : g;
}

double densityOfGeneratorIn(const Matrix& g) {
  const std::uint32_t n = matrixOrder(g);
  requireOrder(n);
  if (n == 4) return densityOfGenerator(g);
  const Extended d = ext(determinant(g, n));
  return toDouble(std::fabs(unitBallVolume(n) / d));
}

}  // namespace covergrid
