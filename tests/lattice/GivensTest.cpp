/*
 * Checks the Givens helpers on 4x4 row-major matrices, from one rotation to a whole reduction.
 * givensPair turns an element pair into (s, c), and givensRotation and its transpose place that
 * pair in one of three coordinate planes. givensStep applies such a rotation to clear one element
 * of a row, and reduceToLowerTriangular repeats it until the matrix is lower triangular. The last
 * test shows that DoC's members of the same names give the results of the free functions at tol.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "lattice/DoC.h"
#include "lattice/Givens.h"

namespace covergrid {
namespace {

// The last test shows that DoC's members behave exactly as the free functions called with this
// value.
constexpr double tol = 1e-12;

// Only row 0 varies between cases, and rows 1 to 3 are fixed nonzero values, so a test can see
// that every row is rotated, not just row 0.
Matrix withRow0(std::vector<double> row0) {
  Matrix m = {0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int j = 0; j < 4; ++j) m[j] = row0[j];
  return m;
}

// Rotations acting on columns keep each row's length, so the tests compare this before and after.
double rowLength(const Matrix& m, int i) {
  return std::sqrt(m[4 * i] * m[4 * i] + m[4 * i + 1] * m[4 * i + 1] + m[4 * i + 2] * m[4 * i + 2] +
                   m[4 * i + 3] * m[4 * i + 3]);
}

TEST(Givens, PairFromMagnitudesOnly) {
  // Only magnitudes count: (3, 4) with either sign gives s = 4/5 = 0.8 and c = 3/5 = 0.6. A y
  // whose magnitude is below tol, or a zero pair, gives the identity pair (0, 1).
  struct Case { double x, y, s, c; } cases[] = {
      {3, 4, 0.8, 0.6}, {-3, 4, 0.8, 0.6}, {3, -4, 0.8, 0.6}, {0, 2, 1, 0},
      {5, 1e-13, 0, 1},  // below the tolerance: no rotation
      {0, 0, 0, 1},      {5, -1e-13, 0, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(givensPair({c.x, c.y}, tol), (std::vector<double>{c.s, c.c})) << c.x << ", " << c.y;
  // Exactly at the tolerance the element is rotated away.
  EXPECT_NE(givensPair({1, tol}, tol)[0], 0.0);
  // A NaN input reaches both s and c.
  const auto nan = givensPair({NAN, 1}, tol);
  EXPECT_TRUE(std::isnan(nan[0]) && std::isnan(nan[1]));
}

// The element below the diagonal is -s, a negation: for a NaN s (from a NaN
// partner x) it carries the opposite sign bit of the one above; the transpose
// swaps the two.
TEST(Givens, MinusSIsANegation) {
  // Both signs of NaN are tried, because for a NaN only the sign bit shows whether -s was formed
  // by negation.
  for (const double x : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()}) {
    const double s = givensPair({x, 1}, tol)[0];
    ASSERT_TRUE(std::isnan(s));
    const Matrix q = givensRotation({x, 1}, 0, tol);
    const Matrix qt = givensRotationTransposed({x, 1}, 0, tol);
    EXPECT_EQ(std::signbit(q[4 * 2 + 3]), std::signbit(s));
    EXPECT_EQ(std::signbit(q[4 * 3 + 2]), !std::signbit(s));
    EXPECT_EQ(std::signbit(qt[4 * 2 + 3]), !std::signbit(s));
    EXPECT_EQ(std::signbit(qt[4 * 3 + 2]), std::signbit(s));
  }
}

TEST(Givens, RotationMatricesOfTheThreePlanes) {
  const double s = 0.8, c = 0.6;
  // Plane 0 rotates coordinates 2 and 3, plane 1 rotates 1 and 2, and plane 2 rotates 0 and 1,
  // with s above the diagonal and -s below it.
  const Matrix expected[3] = {
      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, c, s, 0, 0, -s, c},
      {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1},
      {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1},
  };
  for (std::uint32_t plane = 0; plane < 3; ++plane) {
    EXPECT_EQ(givensRotation({3, 4}, plane, tol), expected[plane]) << plane;
    EXPECT_EQ(givensRotationTransposed({3, 4}, plane, tol), transpose(expected[plane], 4, 4)) << plane;
  }
  // Any plane outside 0..2, including the largest uint32, gives an all-zero matrix rather than an
  // identity.
  for (std::uint32_t plane : {3u, 4u, 0xffffffffu}) {
    EXPECT_EQ(givensRotation({3, 4}, plane, tol), Matrix(16, 0.0));
    EXPECT_EQ(givensRotationTransposed({3, 4}, plane, tol), Matrix(16, 0.0));
  }
}

TEST(Givens, StepClearsTheElementWithTheRightSense) {
  // givensStep moves element (0,3) into (0,2) with magnitude hypot(x, y) = 5. The result takes the
  // partner x's sign, or y's sign when x is 0 (the third case gives -4).
  struct Case { std::vector<double> row0, expected; } cases[] = {
      {{1, 2, 3, 4}, {1, 2, 5, 0}},      // first sense
      {{1, 2, -3, 4}, {1, 2, -5, 0}},    // signs differ: second sense
      {{1, 2, 0, -4}, {1, 2, -4, 0}},    // partner 0: y itself moves over
      {{1, 2, -3, -4}, {1, 2, -5, 0}},
  };
  for (const auto& c : cases) {
    const Matrix m = withRow0(c.row0);
    const Matrix r = givensStep(m, 0, 0, 3, tol);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(r[j], c.expected[j], 1e-15) << j;
    EXPECT_LE(std::fabs(r[3]), tol);
    // Columns 0 and 1 untouched; the other rows rotated alike, lengths kept.
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r[4 * i], m[4 * i]);
      EXPECT_EQ(r[4 * i + 1], m[4 * i + 1]);
      EXPECT_NEAR(rowLength(r, i), rowLength(m, i), 1e-13);
    }
  }
  // A y below tol leaves the matrix bit for bit unchanged.
  const Matrix tiny = withRow0({1, 2, 3, 1e-13});
  EXPECT_EQ(givensStep(tiny, 0, 0, 3, tol), tiny);
}

TEST(Givens, ReductionToLowerTriangularForm) {
  // An input that is already lower triangular comes back exactly, so no rotation is applied there.
  const Matrix lower = {2, 0, 0, 0, 1, 3, 0, 0, -1, 2, 4, 0, 5, 6, 7, 8};
  EXPECT_EQ(reduceToLowerTriangular(lower, tol), lower);

  // The fixed seed makes the 200 random matrices the same on every run.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int trial = 0; trial < 200; ++trial) {
    Matrix m(16);
    for (double& x : m) x = u(rng);
    if (trial % 5 == 0) m[1] = 0;  // a zero partner somewhere on the way
    const Matrix r = reduceToLowerTriangular(m, tol);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(rowLength(r, i), rowLength(m, i), 1e-13);
      for (int j = i + 1; j < 4; ++j) EXPECT_LE(std::fabs(r[4 * i + j]), tol) << i << j;
    }
    // After the reduction, row 0's whole length sits in its first element, up to sign.
    EXPECT_NEAR(std::fabs(r[0]), rowLength(m, 0), 1e-13);
    // Inner products of the rows are kept.
    const Matrix g0 = multiply(m, transpose(m, 4, 4), 4, 4, 4);
    const Matrix g1 = multiply(r, transpose(r, 4, 4), 4, 4, 4);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(g1[i], g0[i], 1e-12);
  }
}

TEST(Givens, DoCMembersUseItsTolerance) {
  const DoC doc(std::make_unique<const GridSettings>(
      std::vector<std::string>{"PathSSB=a", "PathDet=b", "PathDetSSB=c", "PathSave=d"}));
  // A y of 1e-13 is not rotated, so DoC's tolerance is at least that large.
  EXPECT_EQ(doc.givensPair({5, 1e-13}), (std::vector<double>{0, 1}));
  EXPECT_EQ(doc.givensPair({3, 4}), givensPair({3, 4}, tol));
  EXPECT_EQ(doc.givensRotation({3, 4}, 1), givensRotation({3, 4}, 1, tol));
  EXPECT_EQ(doc.givensRotationTransposed({3, 4}, 2), givensRotationTransposed({3, 4}, 2, tol));
  const Matrix m = withRow0({1, 2, -3, 4});
  EXPECT_EQ(doc.givensStep(m, 0, 0, 3), givensStep(m, 0, 0, 3, tol));
}

}  // namespace
}  // namespace covergrid
