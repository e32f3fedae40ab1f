#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "numeric/Matrix.h"

namespace covergrid {
namespace {

const Matrix spd = {4, 2, 0.4, -1, 2, 5, 1, 0.5, 0.4, 1, 3, 0.2, -1, 0.5, 0.2, 2};

TEST(Matrix, CholeskyReproducesAndReadsOnlyTheLowerTriangle) {
  const Matrix l = cholesky(spd, 4);
  const Matrix back = multiply(l, transpose(l, 4, 4), 4, 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(back[i], spd[i], 1e-14);
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_EQ(l[4 * i + j], 0.0);
  Matrix upperChanged = spd;
  upperChanged[1] = upperChanged[7] = 99;
  EXPECT_EQ(cholesky(upperChanged, 4), l);
}

TEST(Matrix, CholeskyOfNegativePivotIsNaNBelowAndZeroAbove) {
  Matrix a = spd;
  a[0] = -1;
  const Matrix l = cholesky(a, 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      if (j <= i) EXPECT_TRUE(std::isnan(l[4 * i + j])) << i << j;
      else EXPECT_EQ(l[4 * i + j], 0.0);
    }
}

TEST(Matrix, SmallShapes) {
  EXPECT_EQ(scaledIdentity(2.5, 4), (Matrix{2.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(scaledIdentity(7, 1), Matrix{7});
  EXPECT_EQ(transpose({1, 2, 3, 4, 5, 6}, 2, 3), (Matrix{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(minorMatrix({1, 2, 3, 4, 5, 6, 7, 8, 9}, 1, 2, 3), (Matrix{1, 2, 7, 8}));
  EXPECT_EQ(multiply({1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}, 2, 3, 2), (Matrix{58, 64, 139, 154}));
  EXPECT_EQ(multiply({}, {}, 2, 0, 2), (Matrix{0, 0, 0, 0}));
}

TEST(Matrix, Determinants) {
  EXPECT_EQ(determinant({3, 8, 4, 6}, 2), -14);
  EXPECT_EQ(determinant({}, 0), 0);
  EXPECT_EQ(determinant(scaledIdentity(1, 4), 4), 1);
  EXPECT_EQ(determinant({0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3}, 4), 0);
  EXPECT_EQ(determinant({2, 0, 0, 0, 1, 3, 0, 0, 4, 5, 6, 0, 7, 8, 9, 0.5}, 4), 18);
  EXPECT_NEAR(determinant(spd, 4), 67.04, 1e-12);
  // Larger orders, whose minors no longer fit the small buffer from 8 on:
  // lower-triangular with diagonal 1..n, so n!.
  for (const std::uint32_t n : {5u, 7u, 8u}) {
    Matrix lower(n * n, 0.0);
    double factorial = 1;
    for (std::uint32_t i = 0; i < n; ++i) {
      for (std::uint32_t j = 0; j < i; ++j) lower[i * n + j] = 0.5 * (i + j);
      lower[i * n + i] = i + 1, factorial *= i + 1;
    }
    EXPECT_EQ(determinant(lower, n), factorial) << n;
  }
}

TEST(Matrix, CofactorsAndInverse) {
  const Matrix c = cofactorMatrix(scaledIdentity(1, 3), 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(c[3 * i + j], i == j ? 1.0 : 0.0);
      EXPECT_EQ(std::signbit(c[3 * i + j]), (i + j) % 2 == 1) << i << j;
    }
  const Matrix lower = {2, 0, 0, 0, 1, 3, 0, 0, 4, 5, 6, 0, 7, 8, 9, 0.5};
  const Matrix inv = inverse(lower, 4);
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_EQ(inv[4 * i + j], 0.0);
  const Matrix id = multiply(lower, inv, 4, 4, 4);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(id[i], i % 5 == 0 ? 1.0 : 0.0, 1e-14);
  const Matrix twoEqualRows = {1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 1, 2, 0, 1, 1};
  for (double x : inverse(twoEqualRows, 4)) EXPECT_FALSE(std::isfinite(x));
}

// The cofactor sign and the determinant's row-0 coefficients are products with
// +1 or -1: a NaN passes through them with its sign bit unchanged, so a NaN
// minor gives a NaN cofactor of the same sign at every position, odd or even.
TEST(Matrix, SignsAreProductsThatKeepTheSignOfANaN) {
  for (const double nan : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()}) {
    const bool negative = std::signbit(nan);
    // The NaN at (2, 2) reaches the minors of (0, 0), (0, 1), (1, 0), (1, 1).
    const Matrix c = cofactorMatrix({2, 3, 5, 7, 11, 13, 17, 19, nan}, 3);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        if (i < 2 && j < 2) {
          EXPECT_TRUE(std::isnan(c[3 * i + j])) << i << j;
          EXPECT_EQ(std::signbit(c[3 * i + j]), negative) << i << j;
        } else {
          EXPECT_TRUE(std::isfinite(c[3 * i + j])) << i << j;
        }
      }
    // A NaN at (0, 1): its coefficient is -1 times it.
    const double d = determinant({2, nan, 5, 7, 11, 13, 17, 19, 23}, 3);
    EXPECT_TRUE(std::isnan(d));
    EXPECT_EQ(std::signbit(d), negative);
  }
}

TEST(Matrix, SumsAreAccumulatedInExtendedPrecision) {
  const double e = std::ldexp(1.0, -53);  // half an ulp of 1
  // In double arithmetic 1 + e + e stays 1; in extended it reaches 1 + 2e.
  EXPECT_EQ(multiply({1, e, e}, {1, 1, 1}, 1, 3, 1)[0], 1 + 2 * e);
  // Cholesky's dot product: A[1][1] = 1 + 2e with L row 1 = (1, sqrt(2e))-ish.
  const Matrix a = {1, 1, 1, 1 + 4 * e};
  EXPECT_EQ(cholesky(a, 2)[3], std::sqrt(4 * e));
  // The 2x2 determinant is one extended expression rounded once: 1*1 - e*e is
  // rounded to 1 only at the end.
  EXPECT_EQ(determinant({1 + 2 * e, e, e, 1}, 2), 1 + 2 * e);
}

}  // namespace
}  // namespace covergrid
