#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "lattice/LatticeGenerator.h"
#include "lattice/LatticeN.h"
#include "lattice/ThinLattice.h"

namespace covergrid {
namespace {

constexpr double tol = 1e-12;

long double gram(const Matrix& b, std::uint32_t n, std::uint32_t i, std::uint32_t j) {
  long double s = 0;
  for (std::uint32_t k = 0; k < n; ++k) s += static_cast<long double>(b[n * i + k]) * b[n * j + k];
  return s;
}

// The base rows are A_n* at covering radius 1: Gram 12/(n+2) on the diagonal
// and -12/(n(n+2)) off it (four dimensions: the classic rows), and the
// density of covering is A_n*'s optimum.
TEST(LatticeN, BaseIsAnStarAtCoveringRadiusOne) {
  const std::array<double, 5> optimum = {1.2092, 1.4635, 1.7655, 2.1243, 2.5511};
  for (std::uint32_t n = 2; n <= 6; ++n) {
    const Matrix b = baseGeneratorIn(n);
    ASSERT_EQ(b.size(), n * n);
    EXPECT_NEAR(optimalDensity(n), optimum[n - 2], 5e-5) << n;
    if (n == 4) {
      EXPECT_EQ(b, baseGenerator());
      continue;
    }
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::uint32_t j = 0; j < n; ++j) {
        const long double expected = i == j ? 12.0L / (n + 2) : -12.0L / (n * (n + 2));
        EXPECT_NEAR(static_cast<double>(gram(b, n, i, j)), static_cast<double>(expected), 1e-15) << n;
        if (j > i) EXPECT_EQ(b[n * i + j], 0.0);
      }
  }
  EXPECT_THROW(baseGeneratorIn(1), std::invalid_argument);
  EXPECT_THROW(baseGeneratorIn(7), std::invalid_argument);
}

// The shortest candidate of the family, found by brute force over a generous
// box: non-negative coefficients, at least one of them 1, length at least r.
long double shortestCandidate(const Matrix& b, std::uint32_t n, long double r, int box) {
  long double best = INFINITY;
  std::vector<int> c(n, 0);
  for (;;) {
    bool one = false;
    for (int x : c) one = one || x == 1;
    if (one) {
      long double len2 = 0;
      for (std::uint32_t col = 0; col < n; ++col) {
        long double v = 0;
        for (std::uint32_t row = 0; row < n; ++row) v += c[row] * static_cast<long double>(b[n * row + col]);
        len2 += v * v;
      }
      if (len2 >= r * r && len2 < best) best = len2;
    }
    std::uint32_t i = 0;
    while (i < n && ++c[i] > box) c[i++] = 0;
    if (i == n) break;
  }
  return std::sqrt(best);
}

// Row 0 is the Fourier bin's length R on axis 0, the rest lower-triangular,
// and the compression is by the shortest candidate's length: the density is
// A_n*'s optimum times |v|/R, with |v| from an independent search over a box
// wider than the one the generator proves enough: (R + λ)/sqrt(w), λ the
// shortest vector, w = 12/(n(n+2)).
TEST(LatticeN, CompressedAlongTheShortestCandidate) {
  struct Case {
    std::uint32_t n;
    double c;
    std::uint32_t l, k;
  };
  const Case cases[] = {{2, 0.7, 344656, 19}, {2, 0.95, 1000, 10}, {3, 0.8, 962, 10}, {3, 0.5, 1024, 10},
                        {5, 0.75, 1000, 10},   {5, 0.9, 344656, 19}, {6, 0.7, 344656, 19}, {6, 0.85, 700, 10}};
  for (const Case& t : cases) {
    const Matrix g = latticeGeneratorIn(t.n, t.c, t.l, t.k, tol);
    const double r = toDouble(targetLength(t.c, t.l, fourierLength(t.k)));
    ASSERT_EQ(g.size(), t.n * t.n);
    EXPECT_NEAR(g[0], r, 1e-15 * r) << t.n << " " << t.c;
    for (std::uint32_t i = 0; i < t.n; ++i)
      for (std::uint32_t j = i + 1; j < t.n; ++j) EXPECT_EQ(g[t.n * i + j], 0.0);
    const double shortest = std::sqrt(12.0 / (t.n + 2));
    const int box = static_cast<int>(std::ceil((r + shortest) * std::sqrt(t.n * (t.n + 2) / 12.0))) + 2;
    const long double v = shortestCandidate(baseGeneratorIn(t.n), t.n, r, box);
    const double expected = static_cast<double>(optimalDensity(t.n) * v / r);
    EXPECT_NEAR(densityOfGeneratorIn(g), expected, 1e-12 * expected) << t.n << " " << t.c;
    EXPECT_GE(densityOfGeneratorIn(g), optimalDensity(t.n) * (1 - 1e-15));
  }
}

// Lattice=Thin in other dimensions: row 0 bit for bit, the other rows widened
// across the bin vector until the exact covering radius (its Voronoi cell) is
// just below 1, so the density falls below the standard lattice's.
TEST(LatticeN, ThinLatticesRefitToCoveringRadiusOne) {
  for (std::uint32_t n : {2u, 3u, 5u, 6u})
    for (double c : {0.7, 0.9}) {
      if (n == 6 && c == 0.7) continue;  // a six-dimensional cell takes a good part of a second
      SCOPED_TRACE(::testing::Message() << n << " " << c);
      const Matrix standard = latticeGeneratorIn(n, c, 344656, 19, tol);
      const Matrix thin = latticeGeneratorIn(n, c, 344656, 19, tol, LatticeKind::thin);
      for (std::uint32_t j = 0; j < n; ++j) EXPECT_EQ(thin[j], standard[j]);
      const double radius2 = static_cast<double>(coveringRadius2(thin));
      EXPECT_LE(radius2, 1.0);
      EXPECT_GT(radius2, 1 - 3 * thinMargin);
      EXPECT_LE(static_cast<double>(coveringRadius2(standard)), 1.0 + 1e-12);
      EXPECT_LT(densityOfGeneratorIn(thin), densityOfGeneratorIn(standard));
    }
}

// Four dimensions are the classic generator and density, bit for bit.
TEST(LatticeN, FourDimensionsAreTheClassicLattice) {
  for (double c : {0.5, 0.75, 0.85, 0.95}) {
    const Matrix g = latticeGeneratorIn(4, c, 1000, 10, tol);
    EXPECT_EQ(g, latticeGenerator(c, 1000, 10, tol));
    EXPECT_EQ(densityOfGeneratorIn(g), densityOfGenerator(g));
    EXPECT_EQ(latticeGeneratorIn(4, c, 1000, 10, tol, LatticeKind::thin),
              latticeGenerator(c, 1000, 10, tol, LatticeKind::thin));
  }
}

// The classic refusals, in the classic order: the length check before all
// else, a covariance without a target length, and one too close to 1.
TEST(LatticeN, RefusalsAsInFourDimensions) {
  const std::string lengthMessage = "Length of Fourier transform need to be equal\nor longer than  data length.\n";
  struct Case {
    std::uint32_t n;
    double c;
    std::uint32_t l, k;
    std::string message;
  };
  const Case cases[] = {
      {3, 0.8, 1025, 10, lengthMessage},
      {6, 1.5, 1025, 10, lengthMessage},
      {5, 1.0, 1000, 10, "Covariance must be below 1: 1"},
      {2, 0.5, 0, 32, "Data length and length of Fourier transform are both 0"},
      {6, 0.9999999, 1024, 10, "Covariance too close to 1 for the lattice search: 0.9999999"},
  };
  for (const Case& t : cases) {
    try {
      latticeGeneratorIn(t.n, t.c, t.l, t.k, tol);
      ADD_FAILURE() << "no refusal for " << t.n << " " << t.c;
    } catch (const std::domain_error& e) {
      EXPECT_EQ(std::string(e.what()), t.message);
    }
  }
  EXPECT_TRUE(searchTooLargeIn(6, 1e4));
  EXPECT_FALSE(searchTooLargeIn(6, 20));
  EXPECT_EQ(matrixOrder(Matrix(36)), 6u);
  EXPECT_EQ(matrixOrder(Matrix(17)), 0u);
}

}  // namespace
}  // namespace covergrid
