#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "ephemeris/ExactCovariance.h"
#include "ephemeris/ExactDesign.h"
#include "ephemeris/Fisher.h"
#include "ephemeris/SearchGenerator.h"
#include "ephemeris/WorstCovariance.h"
#include "lattice/LatticeGenerator.h"
#include "ephemeris/SyntheticSeries.h"

namespace covergrid::test {
namespace {

constexpr double twoPi = 6.283185307179586;

// The grid generator (rows) for covariance c, built as the run builds it.
Matrix gridFor(double c, std::size_t n, std::uint32_t k, const Matrix& coordinates) {
  const auto v = searchGeneratorIn(latticeGenerator(c, std::uint32_t(n), k, 1e-12), 0, coordinates, c, 1e-12, 0);
  return Matrix(v.begin() + 1, v.end());
}

Offset combination(const Matrix& p, const std::array<double, 4>& n) {
  Offset w{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) w[j] += n[i] * p[4 * i + j];
  return w;
}

// max of covariance(at - q) over the grid points q with every coefficient in
// [-width, width]: the best template at `at`, by brute force.
template <class Covariance>
double bestTemplate(const Matrix& p, const std::vector<double>& at, int width, const Covariance& covariance) {
  double best = 0;
  for (int a = -width; a <= width; ++a)
    for (int b = -width; b <= width; ++b)
      for (int d = -width; d <= width; ++d)
        for (int e = -width; e <= width; ++e) {
          Offset v{at[0], at[1], at[2], at[3]};
          const Offset q = combination(p, {double(a), double(b), double(d), double(e)});
          for (int i = 0; i < 4; ++i) v[i] -= q[i];
          best = std::max(best, covariance(v));
        }
  return best;
}

double fisherLoss(const Matrix& f, const Offset& w) {
  double q = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) q += w[i] * f[4 * i + j] * w[j];
  return q;
}

// Stretches short enough that 60001 samples with 37 rotations are split
// several times, so fitting, splitting and the node sum are all exercised.
PhaseFitOptions splitting() {
  PhaseFitOptions o;
  o.maxSamples = 8192;
  o.wholeBelow = 1024;
  return o;
}

TEST(ExactCovariance, FittedSeriesGiveTheFullSum) {
  const std::size_t n = 60001;
  const Synthetic s(n, 37);
  const PhaseSeries fitted = phaseSeries(s.y, s.x, splitting());
  EXPECT_GT(fitted.stretches, 8u);  // split below the longest stretch
  EXPECT_LT(fitted.nodeCount(), n / 20);
  EXPECT_LT(fitted.errorY, 1e-12);
  EXPECT_LT(fitted.errorX, 1e-12);

  const auto m = timeMoments(s.y, s.x);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> spread(-2, 2);
  // Initial times within the data, where the grids' vectors turn the phase
  // by a few radians over a stretch (at far initial times the terms in t and
  // (t + x)² turn it faster, and the Gauss-Legendre sum of a stretch loses
  // digits).
  for (double t : {-0.5, 0.0, 0.5}) {
    const Matrix f = fisherReduced(m, t);
    const Matrix p = gridFor(0.7, n, 16, searchCoordinates(f));
    for (int k = 0; k < 12; ++k) {
      const Offset w = combination(p, {spread(random), spread(random), spread(random), spread(random)});
      // Far below 1e-7. What is left is mostly the Simpson rule's own error
      // (of order (h·Φ')⁴): with 1600 samples a turn it reaches 1e-8 for the
      // farthest of these offsets; at 0.5 s sampling it vanishes.
      const double difference = std::fabs(exactCovariance(fitted, t, w) - exactCovarianceFull(s.y, s.x, t, w));
      EXPECT_LE(difference, 2e-8) << "T " << t;
      EXPECT_LE(difference, 1e-7) << "T " << t;
    }
  }
}

TEST(ExactCovariance, FeedingInBlocksChangesNothing) {
  const std::size_t n = 30001;
  const Synthetic s(n, 11);
  const PhaseSeries whole = phaseSeries(s.y, s.x, splitting());
  for (std::size_t block : {1000u, 7777u, 10922u}) {
    PhaseSeriesBuilder b(n, splitting());
    for (std::size_t i = 0; i < n; i += block) b.add(&s.y[i], &s.x[i], std::min(block, n - i));
    const PhaseSeries fed = b.finish();
    EXPECT_EQ(fed.t, whole.t);
    EXPECT_EQ(fed.y, whole.y);
    EXPECT_EQ(fed.x, whole.x);
    EXPECT_EQ(fed.weight, whole.weight);
  }
}

// Y = 0.3 + 1.7 t and X = -0.2 - 0.9 t: an offset without w1 has the linear
// phase k·t + const, k = w0 + 1.7·w2 - 0.9·w3, and C = (sin(k/2) / (k/2))².
TEST(ExactCovariance, LinearSeriesGiveSincSquared) {
  for (std::size_t n : {2001u, 20001u}) {
    Series y(n), x(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double t = double(i) / double(n - 1) - 0.5;
      y[i] = 0.3 + 1.7 * t;
      x[i] = -0.2 - 0.9 * t;
    }
    PhaseFitOptions o;
    o.wholeBelow = 4096;  // 2001 samples kept whole, 20001 fitted
    const PhaseSeries s = phaseSeries(y, x, o);
    // The last case has phases near 3e6 rad, beyond the polynomial's range:
    // its terms of 1.7e7·t leave about 1e-9 of rounding in the phase.
    const struct {
      Offset w;
      double k, tolerance;
    } cases[] = {{{3.0, 0, 0, 0}, 3.0, 1e-12},   {{twoPi, 0, 0, 0}, twoPi, 1e-12},    {{0, 0, 4.0, 0}, 6.8, 1e-12},
                 {{0, 0, 0, -10.0}, 9.0, 1e-12}, {{1.0, 0, 2.0, 1.0}, 3.5, 1e-12},    {{0.01, 0, 0, 0}, 0.01, 1e-12},
                 {{-1.7e7 + 3, 0, 1e7, 0}, 3.0, 1e-8}};
    for (const auto& c : cases) {
      const double half = c.k / 2, sinc = std::sin(half) / half;
      EXPECT_NEAR(exactCovariance(s, 0.25, c.w), sinc * sinc, c.tolerance) << "N " << n << " k " << c.k;
      EXPECT_NEAR(exactCovarianceFull(y, x, 0.25, c.w), sinc * sinc, c.tolerance) << "N " << n << " k " << c.k;
    }
  }
}

TEST(ExactCovariance, SmallOffsetsAgreeWithFisherToFourthOrder) {
  const std::size_t n = 4001;
  const Synthetic s(n, 3);
  const auto m = timeMoments(s.y, s.x);
  const PhaseSeries whole = phaseSeries(s.y, s.x);
  const double t = 0.5;
  const Matrix f = fisherReduced(m, t);
  const Matrix p = gridFor(0.8, n, 12, searchCoordinates(f));
  for (const std::array<double, 4> direction :
       {std::array<double, 4>{1, 0, 0, 0}, {0.3, -0.7, 0.5, 0.4}, {0, 0, 1, -1}, {0.5, 0.5, 0.5, 0.5}}) {
    const Offset unit = combination(p, direction);
    std::vector<double> remainders;
    for (double scale = 0.25; scale > 1.0 / 200; scale /= 2) {
      Offset w = unit;
      for (double& v : w) v *= scale;
      const double q = fisherLoss(f, w);
      const double c = exactCovarianceFull(s.y, s.x, t, w);
      EXPECT_NEAR((1 - c) / q, 1, 2 * q) << "scale " << scale;
      EXPECT_NEAR(exactCovariance(whole, t, w), c, 1e-13);
      remainders.push_back((1 - c - q) / std::pow(scale, 4));
    }
    // Successive differences shrink by about four (the next term is O(s^6)).
    for (std::size_t i = 2; i < remainders.size(); ++i) {
      const double before = std::fabs(remainders[i - 1] - remainders[i - 2]);
      const double now = std::fabs(remainders[i] - remainders[i - 1]);
      EXPECT_LT(now, 0.35 * before + 1e-9) << "step " << i;
    }
  }
}

// Every search family's exact covariance: the classic family is
// exactCovariance bit for bit, small offsets lose 1 - w·F·wᵀ to third order
// with F the family's Fisher matrix, and a directed offset is the integral of
// exp(iΦ) over the observation, whatever the sky series.
TEST(ExactCovariance, EveryFamilyAgreesWithItsFisherMatrix) {
  const std::size_t n = 4001;
  const Synthetic s(n, 3);
  MomentSums sums(n, true);
  sums.add(s.y.data(), s.x.data(), n);
  const std::vector<double> m = sums.moments();
  const PhaseSeries whole = phaseSeries(s.y, s.x);
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (const double t : {0.0, 0.4}) {
    const FamilyNodes classic = familyNodes(whole, t, {false, 1});
    for (int i = 0; i < 20; ++i) {
      const Offset w = {40 * uniform(random), 80 * uniform(random), 0.05 * uniform(random), 0.05 * uniform(random)};
      EXPECT_EQ(familyCovariance(classic, {w.begin(), w.end()}), exactCovariance(whole, t, w));
    }
    for (const GridShape shape :
         {GridShape{true, 1}, GridShape{true, 2}, GridShape{true, 3}, GridShape{false, 2}, GridShape{false, 3}}) {
      SCOPED_TRACE(familyText(shape));
      const int d = shape.dimension();
      const Matrix f = fisherMatrix(m, t, shape);
      const FamilyNodes nodes = familyNodes(whole, t, shape);
      // Offsets of Fisher length 0.1: each coordinate scaled by its own diagonal.
      for (int trial = 0; trial < 4; ++trial) {
        std::vector<double> w(static_cast<std::size_t>(d));
        for (int k = 0; k < d; ++k) w[k] = uniform(random) / std::sqrt(f[(d + 1) * k] * d);
        double q = 0;
        for (int a = 0; a < d; ++a)
          for (int b = 0; b < d; ++b) q += w[a] * f[d * a + b] * w[b];
        for (double& v : w) v *= 0.1 / std::sqrt(q);
        const double loss = 1 - familyCovariance(nodes, w);
        EXPECT_NEAR(loss / 0.01, 1, 0.02) << "trial " << trial;
      }
      if (shape.directed) {
        // Φ = w0·t + Σ w_j (t + x)^(j+1): the integral by a fine Simpson rule.
        std::vector<double> w(static_cast<std::size_t>(d));
        for (int k = 0; k < d; ++k) w[k] = 3 * uniform(random);
        const int steps = 20000;
        long double re = 0, im = 0;
        for (int i = 0; i <= steps; ++i) {
          const long double u = -0.5L + static_cast<long double>(i) / steps;
          long double phase = w[0] * u;
          for (int j = 1; j < d; ++j) phase += w[j] * std::pow(u + t, static_cast<long double>(j + 1));
          const long double weight = (i == 0 || i == steps ? 1 : i % 2 ? 4 : 2) / (3.0L * steps);
          re += weight * std::cos(phase);
          im += weight * std::sin(phase);
        }
        EXPECT_NEAR(familyCovariance(nodes, w), static_cast<double>(re * re + im * im), 1e-9);
      }
    }
  }
  EXPECT_THROW(familyCovariance(familyNodes(whole, 0, {true, 2}), {1, 2}), std::invalid_argument);
}

// The initial time shifts w0 by 2x·w1, which the Cholesky factor absorbs:
// the grid built for any initial time is the same lattice of the phase model,
// point for point (the run designs Covering=Exact grids once per covariance
// on this).
TEST(ExactCovariance, GridsOfAllInitialTimesAreOneLattice) {
  const std::size_t n = 4001;
  const Synthetic s(n, 3);
  const auto m = timeMoments(s.y, s.x);
  const PhaseSeries whole = phaseSeries(s.y, s.x);
  std::mt19937_64 random(3);
  std::uniform_real_distribution<double> spread(-1.5, 1.5);
  for (int k = 0; k < 20; ++k) {
    const std::array<double, 4> u{spread(random), spread(random), spread(random), spread(random)};
    const auto at = [&](double t) {
      const Matrix p = gridFor(0.75, n, 12, searchCoordinates(fisherReduced(m, t)));
      return exactCovariance(whole, t, combination(p, u));
    };
    const double reference = at(0.0);
    for (double t : {-0.5, 0.5, 3.0}) EXPECT_NEAR(at(t), reference, 1e-10) << "T " << t;
  }
}

struct GridCase {
  std::size_t n = 20001;
  std::uint32_t k = 15;
  Synthetic s{n, 2};
  PhaseSeries series = phaseSeries(s.y, s.x);
  std::vector<double> moments = timeMoments(s.y, s.x);
};

const GridCase& gridCase() {
  static const GridCase g;
  return g;
}

// The point reported as the worst is where the worst is: no grid point near
// it (enumerated here by brute force over coefficient combinations) gives it
// a higher covariance than reported, and the best of them gives exactly that.
TEST(WorstCovariance, WorstIsTheBestTemplateAtTheReportedPoint) {
  const GridCase& g = gridCase();
  for (double c : {0.7, 0.9}) {
    const double t = -0.5;
    const Matrix f = fisherReduced(g.moments, t);
    const Matrix p = gridFor(c, g.n, g.k, searchCoordinates(f));
    const WorstCovariance w = worstCovariance(p, f, t, g.series);
    const double best =
        bestTemplate(p, w.at, 3, [&](const Offset& v) { return exactCovariance(g.series, t, v); });
    EXPECT_NEAR(best, w.worst, 1e-12) << "C " << c;
    EXPECT_LE(w.worst, w.q01);
    EXPECT_LE(w.q01, w.q05);
    EXPECT_LE(w.q05, w.mean);
    // The exact covariance of this phase model lies above its quadratic
    // approximation, so the grid built for C holds at least C, and a little more.
    EXPECT_GT(w.worst, c);
    EXPECT_GE(w.worst, w.fisherWorst);
    EXPECT_GE(w.vertexClasses, 1u);
  }
}

// Five samples: the sum is nearly periodic, and templates far outside the
// search's neighbourhood compare better than the near ones. The worst
// reported still bounds the covariance of the reported point with its best
// template among all of them (brute force over wide coefficients here; where
// better ones keep coming, only the bound 1 does).
TEST(WorstCovariance, FarTemplatesOfShortDataAreCompared) {
  struct {
    Series y{0.3, -1.2, 0.8, 2.0, -0.5}, x{1.1, 0.4, -0.9, 0.2, 1.5};
  } s;
  const PhaseSeries series = phaseSeries(s.y, s.x);
  const std::vector<double> moments = timeMoments(s.y, s.x);
  for (double c : {0.5, 0.7, 0.9}) {
    const double t = 0.25;
    const Matrix f = fisherReduced(moments, t);
    const Matrix p = gridFor(c, 5, 3, searchCoordinates(f));
    WorstCovarianceOptions quick;
    quick.samplePoints = 500;
    const WorstCovariance w = worstCovariance(p, f, t, series, quick);
    const double best =
        bestTemplate(p, w.at, 8, [&](const Offset& v) { return exactCovarianceFull(s.y, s.x, t, v); });
    EXPECT_LE(best, w.worst + 1e-12) << "C " << c;
  }
}

// A search from other random points, with more starts, finds no worse point.
TEST(WorstCovariance, IndependentSearchAgrees) {
  const GridCase& g = gridCase();
  const double t = 0.5, c = 0.75;
  const Matrix f = fisherReduced(g.moments, t);
  const Matrix p = gridFor(c, g.n, g.k, searchCoordinates(f));
  const WorstCovariance first = worstCovariance(p, f, t, g.series);
  WorstCovarianceOptions other;
  other.seed = 77;
  other.randomStarts = 64;
  other.keepSamples = true;
  const WorstCovariance second = worstCovariance(p, f, t, g.series, other);
  EXPECT_NEAR(second.worst, first.worst, 2e-4);
  EXPECT_NEAR(second.mean, first.mean, 5e-3);
  ASSERT_EQ(second.samples.size(), other.samplePoints);
  EXPECT_GE(*std::min_element(second.fisherSamples.begin(), second.fisherSamples.end()),
            second.fisherWorst - 1e-9);
  EXPECT_GE(*std::min_element(second.samples.begin(), second.samples.end()), second.worst);
  EXPECT_GE(vertexCovariance(p, f, t, g.series), first.worst);  // a bound from above
}

// The covariances around a point agree with the direct sums whether the
// templates' phasors are all kept, some (the nearest by rank), or none.
TEST(ExactCovariance, CovariancesAroundAPointAreTheDirectSums) {
  const GridCase& g = gridCase();
  const double t = 0.25;
  const Matrix p = gridFor(0.8, g.n, g.k, searchCoordinates(fisherReduced(g.moments, t)));
  std::vector<Offset> fixed;
  std::vector<double> rank;
  for (double a : {-1.0, 0.0, 1.0})
    for (double b : {0.0, 1.0})
      for (double d : {0.0, 2.0}) {
        fixed.push_back(combination(p, {a, b, 1.0, d}));
        rank.push_back(-a - b - d);
      }
  const std::size_t slot = (g.series.nodeCount() + 3) / 4 * 4 * 2 * sizeof(double);
  struct Case {
    std::size_t bytes;
    bool ranked, all;
  };
  for (const Case& k : {Case{slot * fixed.size(), false, true}, Case{3 * slot, true, false},
                        Case{3 * slot, false, false}, Case{0, false, false}}) {
    CovarianceAround around(g.series, t, fixed, k.bytes, k.ranked ? rank : std::vector<double>{});
    EXPECT_EQ(around.tabled(), k.all);
    for (const Offset& w : {combination(p, {0.3, -0.2, 0.4, 0.1}), combination(p, {-0.5, 0.5, 0.25, -0.3})}) {
      EXPECT_EQ(around.at(w), exactCovariance(g.series, t, w));
      for (std::size_t j = 0; j < fixed.size(); ++j) {
        Offset minus = w, plus = w;
        for (int i = 0; i < 4; ++i) minus[i] -= fixed[j][i], plus[i] += fixed[j][i];
        const auto [cMinus, cPlus] = around.around(j);
        EXPECT_NEAR(cMinus, exactCovariance(g.series, t, minus), 1e-14) << k.bytes << " " << j;
        EXPECT_NEAR(cPlus, exactCovariance(g.series, t, plus), 1e-14) << k.bytes << " " << j;
      }
    }
  }
}

// A screen's shortcuts leave its answer as the full search's: without
// statistics the worst and its point are the same, and a search stopped
// below a requirement the full worst fails ends below it too (at a point the
// full search also measured), while one the full worst meets runs to its end.
TEST(WorstCovariance, ShortcutsOfAScreenKeepItsAnswer) {
  const GridCase& g = gridCase();
  const double t = 0.0;
  const Matrix f = fisherReduced(g.moments, t);
  const Matrix p = gridFor(0.75, g.n, g.k, searchCoordinates(f));
  WorstCovarianceOptions full;
  full.samplePoints = 1000;
  full.widerCheck = false;
  const WorstCovariance all = worstCovariance(p, f, t, g.series, full);
  WorstCovarianceOptions lean = full;
  lean.statistics = false;
  const WorstCovariance noStatistics = worstCovariance(p, f, t, g.series, lean);
  EXPECT_EQ(noStatistics.worst, all.worst);
  EXPECT_EQ(noStatistics.at, all.at);
  for (double above : {1e-3, 1e-7}) {
    lean.stopBelow = all.worst + above;
    const double stopped = worstCovariance(p, f, t, g.series, lean).worst;
    EXPECT_LT(stopped, lean.stopBelow);
    EXPECT_GE(stopped, all.worst);
  }
  lean.stopBelow = all.worst;
  EXPECT_EQ(worstCovariance(p, f, t, g.series, lean).worst, all.worst);
  // A full search after a screen of the same grid (which keeps its local
  // searches from the vertices) is the search made alone.
  WorstSearch shared(p, f, t, g.series);
  lean.stopBelow = all.worst - 1e-3;
  shared.worst(lean);
  const WorstCovariance again = shared.worst(full);
  EXPECT_EQ(again.worst, all.worst);
  EXPECT_EQ(again.at, all.at);
  EXPECT_EQ(again.mean, all.mean);
  EXPECT_EQ(again.evaluations, all.evaluations);
  EXPECT_EQ(again.starts, all.starts);
}

// A vertex bound shown without the cell is an upper bound on the cell's own,
// below the requirement; the pattern of the grid itself or of a nearby grid
// of the construction shows it, and none is shown where the cell's bound
// meets the requirement, whatever pattern is given.
TEST(WorstCovariance, VertexBoundsWithoutTheCellAreSound) {
  const GridCase& g = gridCase();
  const double t = 0.25;
  const Matrix f = fisherReduced(g.moments, t);
  const Matrix coordinates = searchCoordinates(f);
  struct Case {
    double c, from;  // the grid's C', and that of the grid whose pattern is used
    bool shows;      // the pattern shows a bound just above the cell's
  };
  for (const Case& k : {Case{0.7, 0.7, true}, Case{0.7, 0.702, true}, Case{0.66, 0.9, false}, Case{0.9, 0.5, false}}) {
    const Matrix p = gridFor(k.c, g.n, g.k, coordinates);
    const std::vector<VertexPattern> pattern{
        WorstSearch(gridFor(k.from, g.n, g.k, coordinates), f, t, g.series).pattern()};
    ASSERT_FALSE(pattern[0].vertices.empty());
    const double cell = vertexCovariance(p, f, t, g.series);
    for (double above : {1e-3, 1e-6, 0.0, -1e-6, -1e-3}) {
      const auto bound = vertexBelow(pattern, p, f, t, g.series, cell + above);
      if (above <= 0) {
        EXPECT_FALSE(bound) << k.c << " " << k.from << " " << above;
      }
      if (bound) {
        EXPECT_GE(*bound, cell);
        EXPECT_LT(*bound, cell + above);
      }
      if (k.shows && above == 1e-3) {
        EXPECT_TRUE(bound) << k.c << " " << k.from;
      }
    }
  }
  EXPECT_FALSE(vertexBelow(std::vector<VertexPattern>{}, gridFor(0.7, g.n, g.k, coordinates), f, t, g.series, 2.0));
  EXPECT_FALSE(vertexBelow(std::vector<VertexPattern>(2), gridFor(0.7, g.n, g.k, coordinates), f, t, g.series, 2.0));
}

// Series or an initial time whose phases leave the range of doubles give a NaN
// covariance, which would drop out of every comparison and leave a worst that
// bounds nothing: refused. The grid is a real one for the clean series.
TEST(WorstCovariance, PhasesBeyondDoublesAreRefused) {
  const std::size_t n = 61;
  const Synthetic clean(n, 2);
  const double t = -0.5;
  const Matrix f = fisherReduced(timeMoments(clean.y, clean.x), t);
  const Matrix p = gridFor(0.9, n, 6, searchCoordinates(f));
  WorstCovarianceOptions quick;
  quick.samplePoints = 64;
  quick.lowStarts = quick.randomStarts = 2;
  quick.evaluationsPerStart = 40;
  const double inf = std::numeric_limits<double>::infinity();
  // Found by fuzzing: the example's grid for C = 0.9 and its Fisher matrix,
  // both with a few entries changed, and one X sample of 2.65e306. Its phase
  // overflows; C was NaN at most sample points and the worst came out finite.
  const Matrix foundP = {4.13043501898,  5.77240674673e-16, 1.76665721828e-13,  -2.22151948258e-13,
                         10.3923048454,  10.3923048454,     4.10043785227e-14,  -5.25775404512e-14,
                         1366.04589784,  -9.76966011059,    14077.9557355,      4.35325220898e-13,
                         -609.613368994, -11.1510482167,    -4942.021094042768, 6336.86750942};
  const Matrix foundF = {0.0833333333333,   -0.0833333333333,  -0.00814403018806,  0.00154587302418,
                         -0.0833333333333,  0.0888888888889,   0.00814686029589,   -0.00153616744589,
                         -0.00814403018806, 0.00814686029589,  0.000795907012362,  -0.000151070583011,
                         0.00154587302418,  -0.00153616744589, -0.000151070583011, 2.86967538314e-05};
  const struct {
    const char* what;
    const Matrix &p, &f;
    std::size_t sample;
    double y, x, time;
    bool refused;
  } cases[] = {
      {"clean series", p, f, 0, clean.y[0], clean.x[0], t, false},
      {"fuzzing: X sample 2.65e306", foundP, foundF, 32, clean.y[32], 2.651109537549578e+306, t, true},
      {"Y sample infinite", p, f, 10, inf, clean.x[10], t, true},
      {"Y sample NaN", p, f, 60, std::nan(""), clean.x[60], t, true},
      {"initial time 1e160", p, f, 0, clean.y[0], clean.x[0], 1e160, true},
  };
  for (const auto& c : cases) {
    Series y = clean.y, x = clean.x;
    y[c.sample] = c.y;
    x[c.sample] = c.x;
    const PhaseSeries s = phaseSeries(y, x);
    if (!c.refused) {
      const WorstCovariance w = worstCovariance(c.p, c.f, c.time, s, quick);
      EXPECT_GT(w.worst, 0.5) << c.what;
      EXPECT_LE(w.worst, w.mean) << c.what;
      continue;
    }
    for (int which = 0; which < 2; ++which) {
      try {
        if (which == 0)
          worstCovariance(c.p, c.f, c.time, s, quick);
        else
          vertexCovariance(c.p, c.f, c.time, s);
        ADD_FAILURE() << c.what << ": no refusal";
      } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "Worst covariance: the phase of the series is not finite") << c.what;
      }
    }
  }
}

// A grid whose whitened basis is too badly conditioned to reduce ends with the
// Voronoi cell's refusal, in bounded time, never a hang or a wrong number.
TEST(WorstCovariance, BadlyConditionedGridsAreRefused) {
  const Synthetic clean(61, 2);
  const PhaseSeries s = phaseSeries(clean.y, clean.x);
  WorstCovarianceOptions quick;
  quick.samplePoints = 64;
  quick.lowStarts = quick.randomStarts = 2;
  quick.evaluationsPerStart = 40;
  const struct {
    const char* what;
    Matrix p, f;
  } cases[] = {
      // fuzzing: the example's grid for C = 0.9 with a few entries changed, and
      // a Fisher matrix whose last row is 2.8e-202: basis reduction ran on
      // without end (bounded in the basis reduction itself)
      {"Fisher matrix nearly singular",
       {4.13043501898, 5.77240674673e-16, 1.76665721828e-13, -2.22151948258e-13, 10.3923048454, 10.3923048454,
        4.10043785227e-14, -5.25775404512e-14, 1366.04589784, -9.76966011059, 14077.9557355, 4.35325220898e-13,
        -609.613368994, -11.1510482167, -4942.021094042768, 6336.86750942},
       {0.0833333333333, -0.0833333333333, -0.00814403018806, 0.00154587302418, -0.0833333333333,
        0.08888888888889995, 0.00814686029589, -0.00153616744589, -0.00814403018806, 0.00814686029589,
        0.000795907012362, -0.000151070583011, 2.817769008418268e-202, 2.8177690084182086e-202,
        2.8177690084182086e-202, 2.8177690084182086e-202}},
      // fuzzing: the same grid with row 1 almost along axis 1 and the Fisher
      // matrix's entry (2, 2) 78 times the example's: the cell reaches so far
      // that every evaluation compared ever more templates
      {"cell elongated in the Fisher metric",
       {4.13043501898, 5.77240674673e-16, 1.76665721828e-13, -2.22151948258e-13, 4.884178731685503e-15,
        10.3923048454, 4.10043785227e-14, -5.257756755625431e-14, 1375.81555795, -9.76966011059, 14077.9557355,
        4.35325220898e-13, -598.462320778, -11.1510482167, -4942.02109446, 6336.86750942},
       {0.0833333333333, 0.0, -0.00814403018806, 0.00154587302418, 0.0, 0.00555555555556, 2.83010783114e-06,
        9.70557829252e-06, -0.00814403018806, 2.83010783114e-06, 0.062343201292706395, -0.000151070583011,
        0.00154587302418, 9.70557829252e-06, -0.000151070583011, 2.86967538314e-05}},
      // one row shrunk by 1e-4, another stretched by 1e4: the cell's arithmetic
      // finds no vertex at all, and the search measured an empty cell
      // (covering radius 0, Fisher worst 1, no vertex classes)
      {"cell left empty",
       {3e-5, -7e-5, 2e-5, 5e-5, 9000, 1000, -4000, 3000, -0.2, 0.8, 0.5, -0.1, 0.6, -0.3, 0.7, 0.9},
       {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    try {
      worstCovariance(c.p, c.f, -0.5, s, quick);
      ADD_FAILURE() << c.what << ": no refusal";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("the grid generator is too badly conditioned", 0), 0u)
          << c.what << ": " << e.what();
    }
  }
}

TEST(ExactDesign, DensityOfTheConstructionForCIsTheLatticeDensity) {
  const GridCase& g = gridCase();
  for (double c : {0.7, 0.85}) {
    const Matrix coordinates = searchCoordinates(fisherReduced(g.moments, 0.0));
    const double expected = densityOfCovering(c, std::uint32_t(g.n), g.k, 1e-12);
    EXPECT_NEAR(exactDensity(c, gridFor(c, g.n, g.k, coordinates), coordinates), expected, 1e-9 * expected);
  }
}

// Designed grids hold C in a search of their own (other seed, more starts),
// need fewer templates than the grid for C, and the construction passed in is
// the one used.
TEST(ExactDesign, GridsHoldTheCovarianceWithFewerTemplates) {
  const GridCase& g = gridCase();
  const double t = 0.0;
  const Matrix f = fisherReduced(g.moments, t);
  const Matrix coordinates = searchCoordinates(f);
  for (double c : {0.7, 0.9}) {
    std::vector<double> asked;
    const GridConstruction construct = [&](double cp) {
      asked.push_back(cp);
      return gridFor(cp, g.n, g.k, coordinates);
    };
    const ExactDesign d = designExact(c, construct, f, t, g.series);
    ASSERT_TRUE(d.holds) << "C " << c;
    EXPECT_LE(d.effectiveCovariance, c);
    EXPECT_GT(d.saving, 0.0) << "C " << c;
    EXPECT_NEAR(d.saving, 1 - d.metricDeterminant / d.determinant, 1e-15);
    EXPECT_NE(std::find(asked.begin(), asked.end(), d.effectiveCovariance), asked.end());
    EXPECT_GE(d.worst.worst, c + 2e-4);
    WorstCovarianceOptions other;
    other.seed = 1234;
    other.randomStarts = 48;
    EXPECT_GE(worstCovariance(d.generator, f, t, g.series, other).worst, c) << "C " << c;
    EXPECT_LT(exactDensity(c, d.generator, coordinates), exactDensity(c, gridFor(c, g.n, g.k, coordinates), coordinates));
  }
}

// Screens kept over several covariances (their scans test the same
// candidates) give the designs made without them.
TEST(ExactDesign, ScreensKeptOverARunChangeNoDesign) {
  const GridCase& g = gridCase();
  const double t = 0.0;
  const Matrix f = fisherReduced(g.moments, t);
  const Matrix coordinates = searchCoordinates(f);
  const GridConstruction construct = [&](double cp) { return gridFor(cp, g.n, g.k, coordinates); };
  // The second memo holds a few records only, and starts afresh often.
  ScreenMemo memo, small(8);
  for (double c : {0.7, 0.72, 0.74}) {
    const ExactDesign alone = designExact(c, construct, f, t, g.series);
    for (ScreenMemo* m : {&memo, &small}) {
      const ExactDesign kept = designExact(c, construct, f, t, g.series, {}, m);
      EXPECT_EQ(kept.effectiveCovariance, alone.effectiveCovariance) << "C " << c;
      EXPECT_EQ(kept.worst.worst, alone.worst.worst) << "C " << c;
    }
  }
  EXPECT_GT(memo.size(), 8u);
  EXPECT_LE(small.size(), 8u);
}

// A scan whose span ends above the sparsest holding candidate goes on down:
// the design is the one a wide span finds.
TEST(ExactDesign, TheScanGoesOnWhileItsLowestCandidateHolds) {
  const GridCase& g = gridCase();
  const double t = 0.0, c = 0.7;
  const Matrix f = fisherReduced(g.moments, t);
  const Matrix coordinates = searchCoordinates(f);
  const GridConstruction construct = [&](double cp) { return gridFor(cp, g.n, g.k, coordinates); };
  const ExactDesign wide = designExact(c, construct, f, t, g.series);
  ExactDesignOptions narrow;
  narrow.span = 1.02;
  const ExactDesign d = designExact(c, construct, f, t, g.series, narrow);
  ASSERT_TRUE(wide.holds);
  EXPECT_LT(wide.effectiveCovariance, 1 - narrow.span * (1 - c));
  EXPECT_LT(d.lowestScanned, wide.effectiveCovariance);
  EXPECT_EQ(d.effectiveCovariance, wide.effectiveCovariance);
  EXPECT_EQ(d.generator, wide.generator);
}

}  // namespace
}  // namespace covergrid::test
