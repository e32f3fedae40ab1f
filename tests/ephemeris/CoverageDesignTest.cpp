#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "ephemeris/CoverageDesign.h"
#include "ephemeris/ExactCovariance.h"
#include "ephemeris/Fisher.h"
#include "ephemeris/SearchGenerator.h"
#include "ephemeris/WorstCovariance.h"
#include "lattice/LatticeGenerator.h"
#include "numeric/Matrix.h"
#include "ephemeris/SyntheticSeries.h"

namespace covergrid::test {
namespace {

constexpr double pi2 = 9.869604401089358;

// Series shaped like the ephemeris ones: a slow orbit and two fast rotations.
struct Case {
  std::size_t n = 20001;
  std::uint32_t k = 15;
  Series y = Series(n), x = Series(n);
  PhaseSeries series;
  std::vector<double> moments;
  Case() {
    const Synthetic data(n, 2);
    y = data.y;
    x = data.x;
    series = phaseSeries(y, x);
    moments = timeMoments(y, x);
  }
};

const Case& theCase() {
  static const Case c;
  return c;
}

Matrix gridFor(double c, const Case& g, const Matrix& coordinates) {
  const auto v = searchGeneratorIn(latticeGenerator(c, std::uint32_t(g.n), g.k, 1e-12), 0, coordinates, c, 1e-12, 0);
  return Matrix(v.begin() + 1, v.end());
}

Matrix identity() {
  Matrix m(16, 0.0);
  for (int i = 0; i < 4; ++i) m[5 * i] = 1;
  return m;
}

// In the Fisher approximation the share has a closed form where the ball of
// loss 1 - c fits inside the cell: for the cubic lattice of side h, the 4-ball's
// volume π²r⁴/2 over h⁴. Any basis of the lattice, and any Fisher metric with
// the grid carried into it, gives the same share.
TEST(CoverageShare, FisherShareOfACubicLatticeIsTheBallsVolume) {
  struct Row {
    double h, r;       // side, ball radius (r < h/2)
    bool sheared;      // a unimodular basis of the same lattice
    bool metric;       // a non-Euclidean Fisher matrix
  } rows[] = {{1, 0.4, false, false}, {2, 0.9, true, false}, {1, 0.45, true, true}, {0.5, 0.1, false, true}};
  const std::vector<CellPoint> points = cellPoints(32768, 5);
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "h " << row.h << " r " << row.r << " sheared " << row.sheared);
    const double m[16] = {1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 2, 0, 1, 1};  // det 1
    Matrix p(16, 0.0);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) p[4 * i + j] = row.h * (row.sheared ? m[4 * i + j] : i == j);
    Matrix f = identity();
    if (row.metric) {
      // F = A·Aᵀ: the grid P·A⁻¹ has the same Fisher geometry as P for F = 1.
      const double a[16] = {2, 0, 0, 0, 0.5, 1, 0, 0, -1, 0.25, 3, 0, 0.1, 0.2, 0.3, 0.5};
      const Matrix am(a, a + 16);
      f = multiply(am, transpose(am, 4, 4), 4, 4, 4);
      p = multiply(p, inverse(am, 4), 4, 4, 4);
    }
    const double c = 1 - row.r * row.r;
    const CoverageShare s = coverageShare(p, f, 0, nullptr, c, points);
    const double expected = pi2 / 2 * std::pow(row.r / row.h, 4);
    EXPECT_EQ(s.points, points.size());
    EXPECT_FALSE(s.stopped);
    EXPECT_NEAR(s.standardError, std::sqrt(expected * (1 - expected) / double(points.size())), 2e-4);
    EXPECT_NEAR(s.share, expected, 4 * s.standardError);
    EXPECT_NEAR(s.fisherWorst, 1 - 4 * row.h * row.h / 4, 1e-9);  // ρ² = 4·(h/2)²
    EXPECT_GE(s.lowest, s.fisherWorst - 1e-9);
    EXPECT_LE(s.q01, s.q05);
    EXPECT_LE(s.q05, s.median);
  }
}

// In the phase model the share agrees with an independent count: other
// points, uniform in the parallelepiped of the generator as given (no basis
// reduction), each taking the best of every grid point within two steps of
// each vector (no neighbourhood by Fisher distance). Stopping each point at
// its first template keeping c changes nothing; stopping at a number of
// misses stops there.
TEST(CoverageShare, ExactShareAgreesWithABruteForceCount) {
  const Case& g = theCase();
  const double t = -0.5, c = 0.7;
  const Matrix f = fisherReduced(g.moments, t);
  const Matrix p = gridFor(0.55, g, searchCoordinates(f));
  const std::vector<CellPoint> points = cellPoints(4096, 11);
  const CoverageShare full = coverageShare(p, f, t, &g.series, c, points);
  const CoverageShare quick = coverageShare(p, f, t, &g.series, c, points, {.statistics = false});
  EXPECT_EQ(quick.kept, full.kept);
  EXPECT_LT(quick.evaluations, full.evaluations + 1);
  EXPECT_GT(full.share, 0.5);
  EXPECT_LT(full.share, 0.999);
  EXPECT_LE(full.lowest, full.q01);
  EXPECT_LE(full.mean, 1.0);

  std::mt19937_64 random(99);
  std::uniform_real_distribution<double> unit(0, 1);
  const int count = 600;
  int kept = 0;
  for (int s = 0; s < count; ++s) {
    Offset z{};
    for (int i = 0; i < 4; ++i) {
      const double u = unit(random);
      for (int j = 0; j < 4; ++j) z[j] += u * p[4 * i + j];
    }
    double best = 0;
    for (int a = -2; a <= 2; ++a)
      for (int b = -2; b <= 2; ++b)
        for (int d = -2; d <= 2; ++d)
          for (int e = -2; e <= 2; ++e) {
            Offset v = z;
            const int n[4] = {a, b, d, e};
            for (int i = 0; i < 4; ++i)
              for (int j = 0; j < 4; ++j) v[j] -= n[i] * p[4 * i + j];
            best = std::max(best, exactCovariance(g.series, t, v));
          }
    kept += best >= c;
  }
  const double independent = double(kept) / count;
  EXPECT_NEAR(independent, full.share, 4 * std::sqrt(full.share * (1 - full.share) / count)) << independent;

  const CoverageShare stopped = coverageShare(p, f, t, &g.series, c, points, {.mostMisses = 10, .statistics = false});
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.points - stopped.kept, 11u);
}

// The design: a grid keeping its share (also on other points), with fewer
// templates than the worst-case grid and the fewer the smaller the share; the
// same design every time; in the Fisher approximation as well.
TEST(CoverageDesign, KeepsItsShareWithFewerTemplates) {
  const Case& g = theCase();
  const double t = 0.0;
  const Matrix f = fisherReduced(g.moments, t);
  const Matrix coordinates = searchCoordinates(f);
  const GridConstruction construct = [&](double cp) { return gridFor(cp, g, coordinates); };
  const std::vector<CellPoint> other = cellPoints(20000, 1234);
  for (const double c : {0.7, 0.9}) {
    double lastSaving = -1;
    for (const double eta : {0.99, 0.9}) {
      SCOPED_TRACE(::testing::Message() << "C " << c << " eta " << eta);
      const CoverageDesign d = designCoverage(c, eta, construct, f, t, &g.series);
      EXPECT_TRUE(d.exact);
      EXPECT_LT(d.effectiveCovariance, c);
      EXPECT_GE(d.share.share, eta);
      EXPECT_EQ(d.share.points, CoverageDesignOptions{}.points);
      EXPECT_GT(d.saving, lastSaving);
      EXPECT_NEAR(d.saving, 1 - d.metricDeterminant / d.determinant, 1e-15);
      EXPECT_LT(d.worst, c);   // the share is bought with a worst below C
      EXPECT_LE(d.worst, d.share.lowest);
      lastSaving = d.saving;
      const CoverageShare check = coverageShare(d.generator, f, t, &g.series, c, other, {.statistics = false});
      EXPECT_GE(check.share, eta - 4 * check.standardError);
      if (c == 0.7 && eta == 0.9) {
        const CoverageDesign again = designCoverage(c, eta, construct, f, t, &g.series);
        EXPECT_EQ(again.generator, d.generator);
        EXPECT_EQ(again.share.kept, d.share.kept);
      }
    }
    const CoverageDesign m = designCoverage(c, 0.95, construct, f, t, nullptr);
    EXPECT_FALSE(m.exact);
    EXPECT_GE(m.share.share, 0.95);
    EXPECT_GT(m.saving, 0.0);
    EXPECT_LT(m.worst, c);
    EXPECT_NEAR(m.worst, m.share.fisherWorst, 0);
  }
  EXPECT_THROW(designCoverage(0.7, 0, construct, f, t, nullptr), std::invalid_argument);
  EXPECT_THROW(designCoverage(0.7, 1.5, construct, f, t, nullptr), std::invalid_argument);
}

// The acceptance count: η plus the margin in standard errors, never more than
// every point, and exactly every point's share for η = 1.
TEST(CoverageDesign, RequiredKeptCounts) {
  struct Row {
    double eta;
    std::size_t points;
    double sigmas;
    std::size_t expected;
  } rows[] = {{0.5, 100, 0, 50},   {0.5, 100, 2, 60},         {0.99, 10000, 0, 9900},
              {0.99, 10000, 2, 9920}, {0.9999, 1000, 2, 1000}, {1, 32768, 2, 32768}};
  for (const Row& r : rows) EXPECT_EQ(requiredKept(r.eta, r.points, r.sigmas), r.expected) << r.eta;
}

}  // namespace
}  // namespace covergrid::test
