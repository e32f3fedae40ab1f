#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "lattice/Voronoi.h"

namespace covergrid::voronoi {
namespace {

// The lattice families with known cells, as bases of their Gram matrices.
enum class Family { cubic, dualRoot, root };

template <std::size_t N>
Mat<N> basisOf(Family family) {
  if (family == Family::cubic) {
    Mat<N> b{};
    for (std::size_t i = 0; i < N; ++i) b[i][i] = 1;
    return b;
  }
  // A_n*: n/(n+1) on the diagonal, -1/(n+1) off it; A_n: the Cartan matrix.
  Mat<N> g{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j)
      if (family == Family::dualRoot)
        g[i][j] = (i == j ? Extended(N) : Extended(-1)) / Extended(N + 1);
      else
        g[i][j] = i == j ? 2 : (i + 1 == j || j + 1 == i) ? -1 : 0;
  return *choleskyFactor(g);
}

// Squared covering radius of the family's lattice in dimension n.
Extended knownRadius2(Family family, std::size_t n) {
  const Extended d = static_cast<Extended>(n);
  switch (family) {
    case Family::cubic:
      return d / 4;
    case Family::dualRoot:
      return d * (d + 2) / (12 * (d + 1));
    case Family::root: {
      const Extended a = static_cast<Extended>((n + 1) / 2);
      return a * (d + 1 - a) / (d + 1);
    }
  }
  return 0;
}

// A unimodular integer matrix: elementary row additions drawn from a fixed
// generator (its raw outputs, the same on every platform).
template <std::size_t N>
Mat<N> unimodular(std::uint32_t seed) {
  std::mt19937 rng(seed);
  Mat<N> u{};
  for (std::size_t i = 0; i < N; ++i) u[i][i] = 1;
  for (std::size_t step = 0; step < 2 * N; ++step) {
    const std::size_t i = rng() % N, j = (i + 1 + rng() % (N - 1)) % N;
    const Extended c = static_cast<Extended>(static_cast<int>(rng() % 5) - 2);
    for (std::size_t k = 0; k < N; ++k) u[i][k] += c * u[j][k];
  }
  return u;
}

// A rotation: plane rotations of every pair of axes by drawn angles.
template <std::size_t N>
Mat<N> rotation(std::uint32_t seed) {
  std::mt19937 rng(seed);
  Mat<N> q{};
  for (std::size_t i = 0; i < N; ++i) q[i][i] = 1;
  for (std::size_t a = 0; a < N; ++a)
    for (std::size_t b = a + 1; b < N; ++b) {
      const Extended angle = static_cast<Extended>(rng() % 10000) / 10000 * 6.283185307179586476925L;
      Mat<N> r{};
      for (std::size_t i = 0; i < N; ++i) r[i][i] = 1;
      r[a][a] = r[b][b] = std::cos(angle);
      r[a][b] = std::sin(angle);
      r[b][a] = -r[a][b];
      q = product(q, r);
    }
  return q;
}

template <std::size_t N>
struct Measured {
  std::size_t pairs = 0, vertices = 0;
  Extended radius2 = 0, volumeMismatch = 0;
  CellOf<N> cell;
};

template <std::size_t N>
Measured<N> measure(const Mat<N>& generator, VertexSearch search) {
  const ReductionOf<N> reduced = reduceBasis(generator);
  const auto relevant = relevantVectors(reduced.basis);
  Measured<N> m;
  m.cell = voronoiCell(relevant, reduced.basis, search);
  const Extended det = std::fabs(determinant(generator));
  m.pairs = relevant.size();
  m.vertices = m.cell.vertices.size();
  m.radius2 = m.cell.coveringRadius2;
  m.volumeMismatch = std::fabs(m.cell.volume - det) / det;
  return m;
}

template <std::size_t N>
Measured<N> measure(const Mat<N>& generator) {
  return measure(generator, N <= 4 ? VertexSearch::everyLine : VertexSearch::walk);
}

struct Transform {
  const char* name;
  std::uint32_t shear;  // 0: the basis as it is
  std::uint32_t turn;   // 0: no rotation
  Extended scale;
};

// Known covering radii and volumes survive any basis of the lattice, any
// orientation and any scale. Where a lattice has ties (Z^n turned, A_n),
// rounding splits them into sliver facets that meet at the vertices; in six
// dimensions so many meet there (up to all 63 pairs) that the cell takes from
// seconds to minutes: A_6 and Z^6 turned are left out. A_n* has a unique shortest pair in each of its
// 2^n - 1 classes modulo 2: its cell, the permutohedron, has (n + 1)!
// vertices in every basis; Z^n's cube keeps its 2^n only where its ties are
// exact (the basis as it is).
template <std::size_t N>
void checkKnownCells() {
  const Transform transforms[] = {
      {"as it is", 0, 0, 1},
      {"sheared", 11, 0, 1},
      {"sheared and rotated, scaled by 0.37", 12, 5, 0.37L},
      {"sheared twice and rotated, scaled by 1e3", 13, 6, 1e3L},
  };
  for (const Family family : {Family::cubic, Family::dualRoot, Family::root}) {
    if (family == Family::root && N == 6) continue;
    for (const Transform& t : transforms) {
      if (family == Family::cubic && N == 6 && t.turn) continue;
      SCOPED_TRACE("n = " + std::to_string(N) + ", family " + std::to_string(static_cast<int>(family)) + ", " +
                   t.name);
      Mat<N> b = basisOf<N>(family);
      if (t.shear) b = product(unimodular<N>(t.shear), b);
      if (t.turn) b = product(b, rotation<N>(t.turn));
      for (auto& row : b)
        for (Extended& x : row) x *= t.scale;
      const Measured<N> m = measure(b);
      const Extended expected = knownRadius2(family, N) * t.scale * t.scale;
      EXPECT_NEAR(static_cast<double>(m.radius2 / expected), 1.0, 1e-12);
      EXPECT_LT(static_cast<double>(m.volumeMismatch), 1e-12);
      EXPECT_NEAR(static_cast<double>(norm2(m.cell.deepHole) / m.radius2), 1.0, 1e-15);
      if (family == Family::dualRoot) {
        std::size_t factorial = 1;
        for (std::size_t k = 2; k <= N + 1; ++k) factorial *= k;
        EXPECT_EQ(m.pairs, (std::size_t{1} << N) - 1);
        EXPECT_EQ(m.vertices, factorial);
      }
      if (family == Family::cubic && !t.shear && !t.turn) {
        EXPECT_EQ(m.pairs, N);
        EXPECT_EQ(m.vertices, std::size_t{1} << N);
        EXPECT_EQ(m.radius2, expected);
      }
    }
  }
}

TEST(Voronoi, KnownCoveringRadiiAndVolumesInTwoToSixDimensions) {
  checkKnownCells<2>();
  checkKnownCells<3>();
  checkKnownCells<4>();
  checkKnownCells<5>();
  checkKnownCells<6>();
}

// Independent of the cell: the deepest hole is at distance ρ from its
// nearest lattice point and no point of the space is farther than ρ from
// every lattice point. Nearest points by brute force over a box of
// coefficients around the rounded coordinates; the lattices are A_n*
// compressed along a lattice vector by 10^-3, as a grid along its bin.
template <std::size_t N>
void checkHolesByBruteForce(std::uint32_t seed) {
  SCOPED_TRACE("n = " + std::to_string(N));
  Mat<N> b = product(unimodular<N>(seed), basisOf<N>(Family::dualRoot));
  // Compress along row 0: components of every row along it shrink.
  const Vec<N> axis = b[0];
  const Extended axis2 = norm2(axis);
  for (auto& row : b) {
    const Extended along = dot(row, axis) / axis2 * (1 - 1e-3L);
    for (std::size_t k = 0; k < N; ++k) row[k] -= along * axis[k];
  }
  const ReductionOf<N> reduced = reduceBasis(b);
  const Mat<N>& basis = reduced.basis;
  const CellOf<N> cell = voronoiCell(relevantVectors(basis), basis);
  const Mat<N> inverse = *voronoi::inverse(basis);
  const auto nearest2 = [&](const Vec<N>& p) {
    const Vec<N> c = rowTimes(p, inverse);
    Extended best = std::numeric_limits<Extended>::infinity();
    IntVec<N> offset{};
    for (std::fill(offset.begin(), offset.end(), -2);;) {
      Vec<N> x{};
      for (std::size_t i = 0; i < N; ++i) x[i] = std::round(c[i]) + static_cast<Extended>(offset[i]);
      const Vec<N> w = rowTimes(x, basis);
      Vec<N> d;
      for (std::size_t k = 0; k < N; ++k) d[k] = p[k] - w[k];
      best = std::min(best, norm2(d));
      std::size_t i = 0;
      while (i < N && offset[i] == 2) offset[i++] = -2;
      if (i == N) break;
      ++offset[i];
    }
    return best;
  };
  EXPECT_NEAR(static_cast<double>(nearest2(cell.deepHole) / cell.coveringRadius2), 1.0, 1e-12);
  std::mt19937 rng(seed);
  for (int sample = 0; sample < 40; ++sample) {
    Vec<N> u;
    for (Extended& x : u) x = static_cast<Extended>(rng()) / 4294967296.0L;
    EXPECT_LE(nearest2(rowTimes(u, basis)), cell.coveringRadius2 * (1 + 1e-12L));
  }
}

TEST(Voronoi, DeepestHoleIsAttainedAndNeverExceeded) {
  checkHolesByBruteForce<3>(21);
  checkHolesByBruteForce<5>(22);
  checkHolesByBruteForce<6>(23);
}

// The walk over the cell's edges tries only the lines at vertices it has
// reached; whenever it reaches them all it gives every line's cell bit for
// bit. Generic lattices (randomly perturbed A_n*, a random basis) and one
// compressed along a vector by 10^-6, in the dimensions where trying every
// line is quick.
template <std::size_t N>
void checkWalkAgainstEveryLine(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto unit = [&] { return static_cast<Extended>(rng()) / 4294967296.0L - 0.5L; };
  std::vector<std::pair<std::string, Mat<N>>> lattices;
  Mat<N> perturbed = basisOf<N>(Family::dualRoot);
  for (auto& row : perturbed)
    for (Extended& x : row) x += 0.1L * unit();
  lattices.emplace_back("perturbed A*", perturbed);
  Mat<N> random{};
  for (auto& row : random)
    for (Extended& x : row) x = unit();
  lattices.emplace_back("random", random);
  Mat<N> compressed = product(unimodular<N>(seed), perturbed);
  for (Extended& x : compressed[0]) x *= 1e-6L;
  lattices.emplace_back("compressed", compressed);
  for (const auto& [name, b] : lattices) {
    SCOPED_TRACE("n = " + std::to_string(N) + ", " + name);
    const Measured<N> every = measure(b, VertexSearch::everyLine);
    const Measured<N> walked = measure(b, VertexSearch::walk);
    EXPECT_LT(static_cast<double>(every.volumeMismatch), 1e-12);
    EXPECT_EQ(walked.cell.vertices, every.cell.vertices);
    EXPECT_TRUE(walked.cell.facets == every.cell.facets);
    EXPECT_EQ(walked.cell.coveringRadius2, every.cell.coveringRadius2);
    EXPECT_EQ(walked.cell.deepHole, every.cell.deepHole);
    EXPECT_EQ(walked.cell.volume, every.cell.volume);
  }
}

TEST(Voronoi, WalkGivesEveryLinesCell) {
  checkWalkAgainstEveryLine<2>(31);
  checkWalkAgainstEveryLine<3>(32);
  checkWalkAgainstEveryLine<4>(33);
  checkWalkAgainstEveryLine<5>(34);
}

// Four-dimensional cells as the four-dimensional code gave them before it
// was made generic in the dimension: the counts, the covering radius and
// volume bit for bit, and a checksum of every vertex and facet set in order.
TEST(Voronoi, FourDimensionalCellsUnchanged) {
  Mat4 g{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) g[i][j] = (i == j ? 4.0L : -1.0L) / 5;
  const Mat4 a4Star = *choleskyFactor(g);
  const Mat4 shear{{{1, 2, 0, -1}, {0, 1, -1, 0}, {1, 1, 0, -1}, {0, -1, 1, 1}}};
  Mat4 compressed = a4Star;
  for (Extended& x : compressed[0]) x *= 1e-4L;
  const Mat4 generic{{{1.03L, 0.21L, -0.17L, 0.05L},
                      {-0.3L, 0.96L, 0.11L, 0.27L},
                      {0.14L, -0.08L, 1.12L, -0.33L},
                      {0.02L, 0.41L, -0.19L, 0.88L}}};
  const Mat4 turnedCube{{{0.6L, 0.8L, 0, 0}, {-0.8L, 0.6L, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0.5L}}};
  struct Golden {
    const char* name;
    Mat4 generator;
    std::size_t pairs, vertices;
    Extended radius2, volume, vertexSum;
    unsigned long long facetSum;
  };
  const Golden cases[] = {
      {"sheared A4*", product(shear, a4Star), 15, 120, 0xc.cccccccccccccdp-5L, 0xe.4f92e2dff6ec9adp-5L,
       0xa.222ec85d38abd52p+5L, 9227365359272806816ull},
      {"generic", generic, 15, 120, 0xa.ae0e66823a36791p-4L, 0xd.bac926faeb99155p-4L, -0xd.ab0eef89b2f7cd2p+5L,
       2697848728762973098ull},
      {"A4* compressed by 1e-4", product(shear, compressed), 10, 72, 0xa.00000112e0bf405p-5L,
       0xb.b9331b57373d2fcp-18L, 0xe.6926a52fea1d64dp+4L, 16072410594758243806ull},
      {"turned and stretched cube", product(shear, turnedCube), 8, 40, 0xdp-4L, 0x8.000000000000001p-4L,
       0x8.266666666666668p+5L, 11033724394241715220ull},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.name);
    const Reduction r = reduceBasis(c.generator);
    const std::vector<RelevantVector> relevant = relevantVectors(r.basis);
    const Cell cell = voronoiCell(relevant, r.basis);
    Extended vertexSum = 0;
    unsigned long long facetSum = 0;
    for (std::size_t i = 0; i < cell.vertices.size(); ++i) {
      for (std::size_t k = 0; k < 4; ++k)
        vertexSum += static_cast<Extended>((i + 1) * (k + 1)) * cell.vertices[i][k];
      facetSum = facetSum * 31 + cell.facets[i];
    }
    EXPECT_EQ(relevant.size(), c.pairs);
    EXPECT_EQ(cell.vertices.size(), c.vertices);
    EXPECT_EQ(cell.coveringRadius2, c.radius2);
    EXPECT_EQ(cell.volume, c.volume);
    EXPECT_EQ(vertexSum, c.vertexSum);
    EXPECT_EQ(facetSum, c.facetSum);
  }
}

// Refusals name what failed, in the lattice's own dimension.
TEST(Voronoi, RefusesSingularBasesAndUnresolvableCells) {
  Mat<5> flat{};
  for (std::size_t i = 0; i < 4; ++i) flat[i][i] = 1;
  flat[4] = flat[0];
  try {
    reduceBasis(flat);
    ADD_FAILURE() << "a basis of four independent rows in five dimensions was reduced";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the grid generator is singular: its rows do not span five dimensions");
  }
  const Mat<6> cube = basisOf<6>(Family::cubic);
  std::vector<RelevantVectorOf<6>> relevant = relevantVectors(cube);
  ASSERT_EQ(relevant.size(), 6u);
  relevant.pop_back();
  EXPECT_THROW(voronoiCell(relevant, cube), std::runtime_error);

  // One row shrunk by 1e-4 and another stretched by 1e5: the accuracy of a
  // vertex, even in quadruple, is no longer below the nearest facet, and an
  // empty cell used to come back in place of a refusal.
  Mat<5> stretched{};
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t j = 0; j < 5; ++j)
      stretched[i][j] = i == j ? 1.5L : 0.25L * static_cast<Extended>((i * 5 + j) * 7 % 5) - 0.5L;
  for (Extended& x : stretched[0]) x *= 1e-4L;
  for (Extended& x : stretched[1]) x *= 1e5L;
  const ReductionOf<5> reduced = reduceBasis(stretched);
  try {
    voronoiCell(relevantVectors(reduced.basis), reduced.basis);
    ADD_FAILURE() << "a cell its arithmetic cannot decide was returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the grid generator is too badly conditioned: its Voronoi cell cannot be resolved");
  }
}

}  // namespace
}  // namespace covergrid::voronoi
