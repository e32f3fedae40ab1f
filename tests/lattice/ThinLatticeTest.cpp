#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "lattice/DoC.h"
#include "lattice/LatticeGenerator.h"
#include "lattice/ThinLattice.h"
#include "lattice/Voronoi.h"

namespace covergrid {
namespace {

constexpr double tol = 1e-12;
const Extended target2 = (1 - ext(thinMargin)) * (1 - ext(thinMargin));

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

struct Case {
  double c;
  std::uint32_t l, k;
};

std::string name(const Case& x) {
  return "C " + std::to_string(x.c) + " N " + std::to_string(x.l) + " k " + std::to_string(x.k);
}

// The bin vector's length in covering radii runs from about 0.003 to 18 over
// these: long vectors barely compressed (L = 2^k, C near 1), the example's
// data length at the usual exponents, and short ones far below a lattice
// vector of A4* (every base row compressed, layers stacked closely).
const Case cases[] = {
    {0.70, 344656, 19}, {0.80, 344656, 19}, {0.95, 344656, 19}, {0.99, 344656, 19},
    {0.70, 344656, 20}, {0.83, 344656, 20}, {0.90, 344656, 20}, {0.99, 344656, 20},
    {0.70, 344656, 21}, {0.77, 344656, 21}, {0.92, 344656, 21}, {0.99, 344656, 21},
    {0.70, 344656, 22}, {0.86, 344656, 22}, {0.95, 344656, 22}, {0.99, 344656, 22},
    {0.50, 1024, 10},   {0.75, 1024, 10},   {0.99, 1024, 10},   {0.75, 1000, 10},
    {0.85, 962, 10},    {0.30, 50, 20},     {0.90, 1000, 20},
};

// What the Lattice key promises, for every case: the bin row untouched, the
// exact covering radius at most 1 (and reached, so the density is the true
// thickness), never denser than the standard lattice, never below the bound
// for lattices that contain the bin vector, and no worse than the plain fit.
TEST(ThinLattice, CoversWithTheSameBinRowAndNeverMorePoints) {
  for (const Case& x : cases) {
    SCOPED_TRACE(name(x));
    const Matrix standard = latticeGenerator(x.c, x.l, x.k, tol);
    const Matrix thin = latticeGenerator(x.c, x.l, x.k, tol, LatticeKind::thin);
    for (int j = 0; j < 4; ++j) EXPECT_TRUE(sameBits(thin[j], standard[j])) << "row 0, column " << j;

    const Extended radius2 = coveringRadius2(thin);
    EXPECT_LE(radius2, target2);
    const double density = densityOfCovering(x.c, x.l, x.k, tol, LatticeKind::thin);
    EXPECT_EQ(density, densityOfGenerator(thin));
    EXPECT_LE(density, densityOfGenerator(standard));
    if (thin != standard) {
      EXPECT_GT(radius2, target2 * (1 - 1e-11L)) << "not fitted";
    }
    EXPECT_GE(density, thinDensityBound(standard[0]) * (1 - 1e-9));
    EXPECT_LE(density, densityOfGenerator(fittedGenerator(standard)) * (1 + 1e-11));
  }
}

// The plain fit scales the three directions across the bin vector by one
// factor: row 0 and column 0 stay, every other entry keeps its ratio.
TEST(ThinLattice, FitScalesAcrossTheBinVectorOnly) {
  for (const Case& x : {cases[1], cases[9], cases[14], cases[17]}) {
    SCOPED_TRACE(name(x));
    const Matrix g = latticeGenerator(x.c, x.l, x.k, tol);
    const Matrix f = fittedGenerator(g);
    const double s = f[5] / g[5];
    EXPECT_GT(s, 1);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        if (i == 0 || j == 0) {
          EXPECT_TRUE(sameBits(f[4 * i + j], g[4 * i + j])) << i << j;
        } else {
          EXPECT_NEAR(f[4 * i + j], s * g[4 * i + j], 1e-15 * s * std::fabs(g[4 * i + j])) << i << j;
        }
      }
    const Extended r2 = coveringRadius2(f);
    EXPECT_LE(r2, target2);
    EXPECT_GT(r2, target2 * (1 - 1e-11L));
  }
}

// The covering radius measured without the Voronoi cell: no point, of many
// drawn in a fundamental cell, lies farther than 1 from every lattice point
// (nearest point by enumeration over a box of coefficients), and the deep
// hole of the cell lies at the covering radius, so the radius is attained.
TEST(ThinLattice, NoPointFartherThanOneByEnumeration) {
  for (const Case& x : {cases[5], cases[10], cases[13]}) {
    SCOPED_TRACE(name(x));
    const Matrix g = latticeGenerator(x.c, x.l, x.k, tol, LatticeKind::thin);
    const voronoi::Reduction reduced = voronoi::reduceBasis(voronoi::widen(g));
    const voronoi::Mat4& b = reduced.basis;
    const auto nearest2 = [&](const voronoi::Vec4& p) {
      Extended best = 1e30L;
      for (int a0 = -3; a0 <= 3; ++a0)
        for (int a1 = -3; a1 <= 3; ++a1)
          for (int a2 = -3; a2 <= 3; ++a2)
            for (int a3 = -3; a3 <= 3; ++a3) {
              voronoi::Vec4 d = p;
              for (int j = 0; j < 4; ++j) d[j] -= a0 * b[0][j] + a1 * b[1][j] + a2 * b[2][j] + a3 * b[3][j];
              best = std::min(best, voronoi::norm2(d));
            }
      return best;
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    Extended farthest = 0;
    for (int n = 0; n < 3000; ++n) {
      voronoi::Vec4 p{};
      for (int i = 0; i < 4; ++i) {
        const Extended t = u(rng);
        for (int j = 0; j < 4; ++j) p[j] += t * b[i][j];
      }
      farthest = std::max(farthest, nearest2(p));
    }
    EXPECT_LE(farthest, 1);
    EXPECT_GT(farthest, 0.8L);  // the drawn points do reach into the deep holes

    const auto relevant = voronoi::relevantVectors(b);
    const voronoi::Cell cell = voronoi::voronoiCell(relevant, b);
    EXPECT_NEAR(static_cast<double>(nearest2(cell.deepHole)), static_cast<double>(coveringRadius2(g)), 1e-12);
  }
}

// The Lattice key reaches the lattice of the runs through DoC.
TEST(ThinLattice, DoCFollowsTheLatticeKey) {
  for (const std::string& value : {std::string("Standard"), std::string("Thin")}) {
    const DoC doc(std::make_unique<const GridSettings>(
        std::vector<std::string>{"[Grid.Settings]", "PathSave=out", "PathSSB=a", "PathDet=b", "PathDetSSB=c",
                                 "Lattice=" + value}));
    const LatticeKind kind = value == "Thin" ? LatticeKind::thin : LatticeKind::standard;
    EXPECT_EQ(doc.latticeKind(), kind);
    EXPECT_EQ(doc.latticeGenerator(0.8, 344656, 20), latticeGenerator(0.8, 344656, 20, tol, kind));
    EXPECT_EQ(doc.densityOfCovering(0.8, 344656, 20), densityOfCovering(0.8, 344656, 20, tol, kind));
  }
}

}  // namespace
}  // namespace covergrid
