#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "config/ResultFile.h"
#include "ephemeris/EphemerisFixture.h"
#include "ephemeris/Fisher.h"
#include "lattice/LatticeGenerator.h"
#include "ephemeris/SearchGenerator.h"
#include "numeric/Matrix.h"

namespace covergrid {
namespace {

// With F = I the factor L is I, so the generator is sqrt(1 - c) * G itself.
TEST(SearchGenerator, ChopActsOnTheFinalValues) {
  const Matrix identity = scaledIdentity(1.0, 4);
  const Matrix g = {2.0, -3e-13, 1e-12, 1e-17,  //
                    0.5, 1.0,    -1e-17, 5e-13, //
                    0.25, 0.5,   1.0,    -2e-12, //
                    0.125, 0.25, 0.5,    1.0};
  struct Case { double density, c; std::int32_t chop; } cases[] = {
      {1.5, 0.0, 1}, {1.5, 0.0, 0}, {1.5, 0.0, 2}, {5e-13, 0.0, 1}, {5e-13, 0.0, 0}, {1.5, 0.75, 1},
  };
  for (const auto& k : cases) {
    const auto r = searchGenerator(g, k.density, identity, k.c, 1e-12, k.chop);
    ASSERT_EQ(r.size(), 17u);
    const long double s = std::sqrt(1.0L - k.c);
    for (std::size_t i = 0; i < 17; ++i) {
      const double raw = i == 0 ? k.density : static_cast<double>(s * g[i - 1]);
      const bool cleared = k.chop == 1 && std::fabs(raw) < 1e-12;
      if (cleared) {
        EXPECT_EQ(r[i], 0.0) << i;
        EXPECT_FALSE(std::signbit(r[i])) << i;
      } else {
        EXPECT_EQ(r[i], raw) << i;
      }
    }
  }
  // An entry of exactly the tolerance stays; one just below it goes.
  EXPECT_EQ(searchGenerator(g, 1.0, identity, 0.0, 1e-12, 1)[3], 1e-12);
  EXPECT_EQ(searchGenerator(g, 1.0, identity, 0.0, 1e-12, 1)[2], 0.0);
}

// Each row r of the result satisfies r F r^T = (1 - c) |g|^2 for its row g of G.
TEST(SearchGenerator, RowsKeepTheirLengthInTheFisherMetric) {
  const Matrix f = {4.0, 1.0, 0.5, 0.0,  //
                    1.0, 3.0, 0.25, 0.1, //
                    0.5, 0.25, 2.0, 0.3, //
                    0.0, 0.1, 0.3, 1.5};
  const Matrix g = {1.7, 0, 0, 0, 0.4, 1.3, 0, 0, 0.4, -0.5, 1.2, 0, 0.4, -0.5, -0.6, 1.1};
  for (double c : {0.0, 0.5, 0.9}) {
    for (const auto& row : test::fisherLengths(g, searchGenerator(g, 1.0, f, c, 1e-12, 0), f))
      EXPECT_NEAR(static_cast<double>(row.metric), static_cast<double>((1 - c) * row.lengthSquared),
                  1e-13 * static_cast<double>(row.lengthSquared));
  }
}

// Chop leaves NaN alone: it is no small magnitude.
TEST(SearchGenerator, FisherMatrixNotPositiveDefiniteGivesNaN) {
  Matrix f = scaledIdentity(1.0, 4);
  f[15] = -1.0;
  const auto r = searchGenerator(scaledIdentity(2.0, 4), 1.0, f, 0.0, 1e-12, 1);
  EXPECT_TRUE(std::isnan(r[16]));
  EXPECT_EQ(r[0], 1.0);
}

// The coordinates of a usable Fisher matrix are those of searchCoordinates, bit
// for bit; every matrix that would put NaN or infinity into a grid is refused
// with the initial time in its shortest form.
TEST(SearchGenerator, CheckedCoordinatesRefuseWhatIsNotPositiveDefinite) {
  const Matrix spd = {4.0, 1.0, 0.5, 0.0, 1.0, 3.0, 0.25, 0.1, 0.5, 0.25, 2.0, 0.3, 0.0, 0.1, 0.3, 1.5};
  EXPECT_EQ(checkedSearchCoordinates(spd, 0.5), searchCoordinates(spd));
  const auto with = [&](std::size_t i, double v) {
    Matrix m = spd;
    m[i] = v;
    if (i / 4 != i % 4) m[4 * (i % 4) + i / 4] = v;
    return m;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { const char* what; Matrix f; double t; const char* message; } cases[] = {
      {"NaN element", with(6, nan), 0.1, "Fisher matrix not positive definite at initial time 0.1"},
      {"infinite element", with(3, inf), -2, "Fisher matrix not positive definite at initial time -2"},
      {"negative first pivot", with(0, -1), 1e-7, "Fisher matrix not positive definite at initial time 1e-07"},
      {"zero last pivot: L finite, singular", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 0,
       "Fisher matrix not positive definite at initial time 0"},
      {"constant series", fisherReduced({2.0, 3.0, 0.0, 0.0, 2.0 / 12, 3.0 / 12, 4.0, 6.0, 9.0}, 0.5), 0.5,
       "Fisher matrix not positive definite at initial time 0.5"},
      // Positive definite, but the minors of L underflow: L^-1 would be NaN.
      {"inverse not finite", {1e-300, 0, 0, 0, 0, 1e-300, 0, 0, 0, 0, 1e-300, 0, 0, 0, 0, 1e-300}, 3,
       "Fisher matrix not positive definite at initial time 3"},
  };
  for (const auto& c : cases) {
    try {
      checkedSearchCoordinates(c.f, c.t);
      ADD_FAILURE() << c.what;
    } catch (const std::domain_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

// Constant series make rows and columns 2 and 3 of the Fisher matrix zero: the
// factor meets a zero pivot, 0/0 gives the processor's NaN, whose sign bit is
// set, and it spreads through the adjugate, whose signs are products by +1 and
// -1 that keep it (a negation would flip it, and the file would read "nan").
// The grid file's bytes, signs of NaN included.
TEST(SearchGenerator, DegenerateFisherMatrixBytes) {
  const Matrix f = fisherReduced({2.0, 3.0, 0.0, 0.0, 2.0 / 12, 3.0 / 12, 4.0, 6.0, 9.0}, 0.5);
  const Matrix g = latticeGenerator(0.75, 1000, 10, 1e-12);
  const auto values = searchGenerator(g, densityOfGenerator(g), f, 0.75, 1e-12, 0);
  EXPECT_EQ(fieldsText(values), std::string("1.79691331316    ") + [] {
    std::string nan;
    for (int i = 0; i < 16; ++i) nan += "-nan             ";
    return nan;
  }());
}

}  // namespace
}  // namespace covergrid
