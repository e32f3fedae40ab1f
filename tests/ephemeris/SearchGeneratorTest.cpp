#include <gtest/gtest.h>

#include <cmath>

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
