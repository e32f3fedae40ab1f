// The worst covariance, Covering=Exact and Coverage designs of the search
// families other than the all-sky one with one spin-down: grids of 2, 3 and 5
// parameters on short synthetic series.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "config/GridShape.h"
#include "ephemeris/CoverageDesign.h"
#include "ephemeris/ExactCovariance.h"
#include "ephemeris/ExactDesign.h"
#include "ephemeris/Fisher.h"
#include "ephemeris/SearchGenerator.h"
#include "ephemeris/WorstCovariance.h"
#include "lattice/LatticeN.h"
#include "ephemeris/SyntheticSeries.h"

namespace covergrid::test {
namespace {

// Series shaped like the ephemeris ones (scale 1000/N): a slow orbit and a
// small fast rotation of the detector, with the higher moments the all-sky
// families of more spin-downs need.
struct Data {
  std::size_t n;
  std::uint32_t k;
  Series y, x;
  PhaseSeries series;
  std::vector<double> moments;
  Data(std::size_t samples, std::uint32_t exponent) : n(samples), k(exponent), y(samples), x(samples) {
    const Synthetic data(n, 2);
    y = data.y;
    x = data.x;
    series = phaseSeries(y, x);
    MomentSums sums(n, true);
    sums.add(y.data(), x.data(), n);
    moments = sums.moments();
  }
};

const Data& data() {
  static const Data d(20001, 15);
  return d;
}

// The family's grid generator (rows, search coordinates) for covariance c, as a run builds it.
Matrix gridFor(const GridShape& shape, double c, const Data& g, const Matrix& coordinates) {
  const Matrix lattice =
      latticeGeneratorIn(static_cast<std::uint32_t>(shape.dimension()), c, std::uint32_t(g.n), g.k, 1e-12);
  const auto v = searchGeneratorIn(lattice, 0, coordinates, c, 1e-12, 0);
  return Matrix(v.begin() + 1, v.end());
}

// The offset Σ u_i·(row i of p).
std::vector<double> combination(const Matrix& p, const std::vector<double>& u) {
  const std::size_t d = u.size();
  std::vector<double> w(d, 0.0);
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t j = 0; j < d; ++j) w[j] += u[i] * p[d * i + j];
  return w;
}

// max over the templates q = a·p0 + b·p1 (|a|, |b| <= width) of C(w - q): the
// best template of a two-parameter grid at w, by brute force.
double bestOfPlane(const FamilyNodes& nodes, const Matrix& p, const std::vector<double>& w, int width) {
  double best = -1;
  for (int a = -width; a <= width; ++a)
    for (int b = -width; b <= width; ++b) {
      const std::vector<double> q = combination(p, {double(a), double(b)});
      best = std::max(best, familyCovariance(nodes, {w[0] - q[0], w[1] - q[1]}));
    }
  return best;
}

// The pairs C(w ∓ p) over a family's nodes are the direct sums, with the
// phasors tabled, ranked, or formed for each pair.
TEST(FamilyAround, PairsAreTheDirectSums) {
  const Data& g = data();
  std::mt19937_64 random(8);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (const GridShape shape : {GridShape{true, 1}, GridShape{true, 3}, GridShape{false, 2}}) {
    SCOPED_TRACE(familyText(shape));
    const auto d = static_cast<std::size_t>(shape.dimension());
    const Matrix f = fisherMatrix(g.moments, 0.3, shape);
    const FamilyNodes nodes = familyNodes(g.series, 0.3, shape);
    // Offsets of Fisher lengths about 0.3 to 1 along each axis.
    const auto offset = [&] {
      std::vector<double> w(d);
      for (std::size_t i = 0; i < d; ++i) w[i] = uniform(random) / std::sqrt(f[(d + 1) * i]);
      return w;
    };
    std::vector<std::vector<double>> fixed(5);
    for (auto& p : fixed) p = offset();
    const std::vector<double> rank{4, 3, 2, 1, 0};
    for (const std::size_t bytes : {std::size_t{8} << 20, std::size_t{0}, 2 * 16 * nodes.weight->size()}) {
      FamilyAround sums(nodes, fixed, bytes, rank);
      for (int trial = 0; trial < 3; ++trial) {
        const std::vector<double> w = offset();
        EXPECT_EQ(sums.at(w), familyCovariance(nodes, w));
        for (std::size_t k = 0; k < fixed.size(); ++k) {
          std::vector<double> minus = w, plus = w;
          for (std::size_t i = 0; i < d; ++i) minus[i] -= fixed[k][i], plus[i] += fixed[k][i];
          const auto [cMinus, cPlus] = sums.around(k);
          EXPECT_NEAR(cMinus, familyCovariance(nodes, minus), 1e-13) << "bytes " << bytes << " k " << k;
          EXPECT_NEAR(cPlus, familyCovariance(nodes, plus), 1e-13) << "bytes " << bytes << " k " << k;
        }
      }
    }
    EXPECT_THROW(FamilyAround(nodes, {std::vector<double>(d + 1, 0.0)}), std::invalid_argument);
  }
}

// The search's worst of a directed grid with one spin-down (two parameters)
// is the minimax of a fine sample of its cell by brute force: each point's
// best template among every grid point near, the lowest point refined on a
// finer sample around it. The search may find a lower point than the sample
// (it is an upper bound on the true worst), never one much higher; at the
// point it reports, the best template by brute force gives its worst.
TEST(FamilyWorstCovariance, SearchIsTheMinimaxOfTheCell) {
  const Data g(1001, 11);
  const GridShape shape{true, 1};
  for (const double t : {-0.5, 0.5}) {
    const Matrix f = fisherMatrix(g.moments, t, shape);
    const FamilyNodes nodes = familyNodes(g.series, t, shape);
    for (const double c : {t < 0 ? 0.7 : 0.85}) {
      SCOPED_TRACE(::testing::Message() << "C " << c << " T " << t);
      const Matrix p = gridFor(shape, c, g, searchCoordinates(f));
      const WorstCovariance w = worstCovariance(p, f, t, g.series, {}, shape);
      ASSERT_EQ(w.at.size(), 2u);
      EXPECT_NEAR(bestOfPlane(nodes, p, w.at, 3), w.worst, 1e-12);
      // The cell's points up to the lattice: the parallelogram of the rows.
      double lowest = 2;
      std::vector<double> lowestAt;
      const int steps = 32;
      for (int i = 0; i < steps; ++i)
        for (int j = 0; j < steps; ++j) {
          const std::vector<double> z = combination(p, {(i + 0.5) / steps, (j + 0.5) / steps});
          const double v = bestOfPlane(nodes, p, z, 2);
          if (v < lowest) lowest = v, lowestAt = z;
        }
      // Refined: a sample 16 times finer over the sample cells around it.
      const std::vector<double> e0 = combination(p, {1.0 / steps, 0}), e1 = combination(p, {0, 1.0 / steps});
      const std::vector<double> centre = lowestAt;
      for (int i = -16; i <= 16; ++i)
        for (int j = -16; j <= 16; ++j) {
          const double a = i / 16.0, b = j / 16.0;
          const std::vector<double> z{centre[0] + a * e0[0] + b * e1[0], centre[1] + a * e0[1] + b * e1[1]};
          lowest = std::min(lowest, bestOfPlane(nodes, p, z, 2));
        }
      EXPECT_LE(w.worst, lowest + 2e-5);
      EXPECT_GE(w.worst, lowest - 5e-4);
      EXPECT_GT(w.worst, c);  // the exact covariance lies above the Fisher one's 1 - ρ²
      EXPECT_GE(w.fisherWorst, c - 1e-9);  // the compressed lattice covers with radius at most 1
    }
  }
}

struct FamilyCase {
  GridShape shape;
  double c;
};

// Covering=Exact in other families: the design holds C + margin by its own
// search and in a search of another seed, with fewer templates than the grid
// for C; its density against C, V_n(1 - C)^(n/2)/(|det P|·√det F), is below
// the lattice's, which the grid for C itself has.
TEST(FamilyExactDesign, GridsHoldTheCovarianceWithFewerTemplates) {
  const Data& g = data();
  const double t = 0.5;
  for (const FamilyCase& k : {FamilyCase{{true, 2}, 0.8}, FamilyCase{{true, 1}, 0.7}, FamilyCase{{false, 2}, 0.8}}) {
    SCOPED_TRACE(::testing::Message() << familyText(k.shape) << " C " << k.c);
    const Matrix f = fisherMatrix(g.moments, t, k.shape);
    const Matrix coordinates = searchCoordinates(f);
    const GridConstruction construct = [&](double cp) { return gridFor(k.shape, cp, g, coordinates); };
    const Matrix metric = construct(k.c);
    const double lattice = densityOfGeneratorIn(
        latticeGeneratorIn(static_cast<std::uint32_t>(k.shape.dimension()), k.c, std::uint32_t(g.n), g.k, 1e-12));
    EXPECT_NEAR(exactDensity(k.c, metric, coordinates), lattice, 1e-9 * lattice);
    ScreenMemo memo;
    const ExactDesign d = designExact(k.c, construct, f, t, g.series, {}, &memo, k.shape);
    ASSERT_TRUE(d.holds);
    EXPECT_LT(d.effectiveCovariance, k.c);
    EXPECT_GE(d.worst.worst, k.c + exactMargin);
    EXPECT_EQ(d.worst.at.size(), static_cast<std::size_t>(k.shape.dimension()));
    EXPECT_EQ(d.metricDeterminant, absDeterminant(metric));
    EXPECT_GT(d.determinant, d.metricDeterminant);
    EXPECT_NEAR(d.saving, 1 - d.metricDeterminant / d.determinant, 1e-15);
    EXPECT_LT(exactDensity(k.c, d.generator, coordinates), lattice);
    WorstCovarianceOptions other;
    other.seed = 1234;
    other.randomStarts = 48;
    EXPECT_GE(worstCovariance(d.generator, f, t, g.series, other, k.shape).worst, k.c);
    // The screens kept change nothing: the same design once more from the memo.
    const ExactDesign again = designExact(k.c, construct, f, t, g.series, {}, &memo, k.shape);
    EXPECT_EQ(again.generator, d.generator);
    EXPECT_EQ(again.worst.worst, d.worst.worst);
  }
}

// Coverage below 1 in other families: the share kept on the design's points
// and on independent ones, with fewer templates than the grid for C, in the
// phase model and in the Fisher approximation.
TEST(FamilyCoverageDesign, KeepsItsShareWithFewerTemplates) {
  const Data& g = data();
  const double t = -0.5;
  for (const FamilyCase& k : {FamilyCase{{true, 2}, 0.8}, FamilyCase{{false, 2}, 0.75}}) {
    SCOPED_TRACE(::testing::Message() << familyText(k.shape) << " C " << k.c);
    const Matrix f = fisherMatrix(g.moments, t, k.shape);
    const Matrix coordinates = searchCoordinates(f);
    const GridConstruction construct = [&](double cp) { return gridFor(k.shape, cp, g, coordinates); };
    const std::vector<CellPoint> other = cellPoints(8000, 1234, k.shape.dimension());
    for (const bool exact : {true, false}) {
      const CoverageDesign d = designCoverage(k.c, 0.9, construct, f, t, exact ? &g.series : nullptr,
                                              {.points = 8192, .screenPoints = {2048, 4096}}, k.shape);
      EXPECT_EQ(d.exact, exact);
      EXPECT_LT(d.effectiveCovariance, k.c);
      EXPECT_GE(d.share.share, 0.9);
      EXPECT_GT(d.saving, 0.0);
      EXPECT_LT(d.worst, k.c);
      const CoverageShare check = coverageShare(d.generator, f, t, exact ? &g.series : nullptr, k.c, other,
                                                {.statistics = false}, k.shape);
      EXPECT_EQ(check.points, other.size());
      EXPECT_GE(check.share, 0.9 - 4 * check.standardError) << "exact " << exact;
    }
  }
}

// Matrices of another order than the family's are refused, not read in part.
TEST(FamilyWorstCovariance, MatricesOfAnotherOrderAreRefused) {
  const Data& g = data();
  const GridShape directed{true, 2};
  const Matrix f = fisherMatrix(g.moments, 0, directed);
  const Matrix p = gridFor(directed, 0.8, g, searchCoordinates(f));
  const Matrix four = gridFor({false, 1}, 0.8, g, searchCoordinates(fisherReduced(g.moments, 0)));
  EXPECT_THROW(worstCovariance(p, f, 0, g.series), std::invalid_argument);  // the classic family's 4x4
  EXPECT_THROW(worstCovariance(four, f, 0, g.series, {}, directed), std::invalid_argument);
  EXPECT_THROW(checkComparable(p, f, 0.5, {true, 3}), std::invalid_argument);
  EXPECT_NO_THROW(checkComparable(p, f, 0.5, directed));
  EXPECT_THROW(cellPoints(4, 1, 7), std::invalid_argument);
  // The points of a dimension are the first numbers of the random sequence, the rest 0.
  const std::vector<CellPoint> three = cellPoints(2, 9, 3), four4 = cellPoints(2, 9, 4);
  EXPECT_EQ(three[0][3], 0.0);
  EXPECT_EQ(three[0][0], four4[0][0]);
  EXPECT_EQ(three[1][0], four4[0][3]);
}

}  // namespace
}  // namespace covergrid::test
