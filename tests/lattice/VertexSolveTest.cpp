#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>

#include "lattice/VertexSolve.h"

namespace covergrid {
namespace {

using System = std::array<Hyperplane, 4>;

// One system alone, written plainly: the solve every lane must reproduce.
std::optional<double> plainSolve(System a) {
  double scale = 0;
  for (const Hyperplane& row : a) scale = std::max(scale, 2 * row[4]);
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (!(a[pivot][col] * a[pivot][col] > 1e-18 * scale)) return std::nullopt;
    std::swap(a[col], a[pivot]);
    for (int r = col + 1; r < 4; ++r) {
      const double m = a[r][col] / a[col][col];
      for (int k = col; k < 5; ++k) a[r][k] -= m * a[col][k];
    }
  }
  std::array<double, 4> x{};
  for (int col = 3; col >= 0; --col) {
    double sum = a[col][4];
    for (int k = col + 1; k < 4; ++k) sum -= a[col][k] * x[k];
    x[col] = sum / a[col][col];
  }
  return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
}

// Systems as the solves take them: their rows in a table of hyperplanes,
// scattered by the shift (a lane's rows neither together nor in order, as a
// cell's facets are, with rows of no lane between), and each lane's indices.
struct Table {
  std::array<Hyperplane, 4 * solveLaneCount + 3> rows{};
  std::array<VertexRows, solveLaneCount> vertices{};
  Table(const std::array<System, solveLaneCount>& systems, std::size_t shift) {
    // 7 is prime to the table's size, so each row has its own place.
    for (std::size_t l = 0; l < solveLaneCount; ++l)
      for (std::size_t j = 0; j < 4; ++j) {
        const std::size_t at = (7 * (4 * l + j) + shift) % rows.size();
        rows[at] = systems[l][j];
        vertices[l][j] = static_cast<int>(at);
      }
  }
};

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Whether two solves of the same systems agree in every lane: solvable, its
// norm's bits where solvable, the pivots of solveVertices and the order of
// solveInPivotOrder.
bool sameLanes(const VertexNorms& a, const VertexNorms& b) {
  for (std::size_t l = 0; l < solveLaneCount; ++l)
    if (a.solvable[l] != b.solvable[l] || (a.solvable[l] && !sameBits(a.norm2[l], b.norm2[l])) ||
        a.pivots[l] != b.pivots[l] || a.ordered[l] != b.ordered[l])
      return false;
  return true;
}

// solveVertices of the systems, checked against the solve in pairs of lanes
// that processors without AVX2 take (the same where they take it).
VertexNorms solved(const std::array<System, solveLaneCount>& systems, std::size_t shift) {
  const Table t(systems, shift);
  const VertexNorms out = solveVertices(t.rows.data(), t.vertices.data());
  EXPECT_TRUE(sameLanes(out, solveVerticesInPairs(t.rows.data(), t.vertices.data()))) << "shift " << shift;
  return out;
}

// Entries drawn often from a few values, so that columns hold entries of
// equal size (the pivot search's ties) and rows that are equal or opposite
// (dependent normals); h is |u|^2/2 as for a facet.
class Systems {
 public:
  explicit Systems(std::uint64_t seed) : rng_(seed) {}
  System next() {
    System s;
    for (Hyperplane& row : s) {
      double n = 0;
      for (int k = 0; k < 4; ++k) row[k] = entry(), n += row[k] * row[k];
      row[4] = n / 2;
    }
    if (pick(8) == 0) s[pick(4)] = s[pick(4)];
    return s;
  }
  // s with each entry moved by up to a relative 2^-20, some left alone, and
  // at times an entry made as large as another of its column (a new tie).
  System nudged(System s) {
    for (Hyperplane& row : s)
      for (double& x : row)
        if (pick(3) == 0) x *= 1 + std::ldexp(uniform_(rng_), -20);
    if (pick(2) == 0) {
      const std::size_t c = pick(4);
      s[pick(4)][c] = (pick(2) == 0 ? 1 : -1) * s[pick(4)][c];
    }
    return s;
  }
  std::size_t pick(std::size_t n) { return rng_() % n; }

 private:
  double entry() {
    static constexpr double few[] = {0.0, 0.5, -0.5, 1.0, -1.0, 0.25};
    return pick(2) == 0 ? few[pick(6)] : uniform_(rng_);
  }
  std::mt19937_64 rng_;
  std::uniform_real_distribution<double> uniform_{-1.0, 1.0};
};

TEST(VertexSolve, EveryLaneGivesTheBitsOfThePlainSolve) {
  Systems source(7);
  int solvable = 0, unsolvable = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::array<System, solveLaneCount> systems;
    for (System& s : systems) s = source.next();
    const VertexNorms out = solved(systems, trial);
    for (std::size_t l = 0; l < solveLaneCount; ++l) {
      const std::optional<double> plain = plainSolve(systems[l]);
      ASSERT_EQ(out.solvable[l], plain.has_value()) << "trial " << trial << " lane " << l;
      if (plain) {
        ASSERT_TRUE(sameBits(out.norm2[l], *plain)) << "trial " << trial << " lane " << l;
        ++solvable;
      } else {
        ++unsolvable;
      }
    }
  }
  // Both kinds of system were met.
  EXPECT_GT(solvable, 1000);
  EXPECT_GT(unsolvable, 100);
}

// Rows put in the pivot order of one system, then solved for that system and
// for a nudged copy: in pivot order exactly where the plain solve of the copy
// takes the same pivots (ties included), and then with its bits.
TEST(VertexSolve, PivotOrderHoldsExactlyWhereThePivotsStayTheSame) {
  Systems source(11);
  int kept = 0, changed = 0, mixed = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::array<System, solveLaneCount> base;
    for (System& s : base) s = source.next();
    const VertexNorms first = solved(base, trial);
    const PivotOrder order = pivotOrder(first.pivots);
    for (const bool nudge : {false, true}) {
      std::array<System, solveLaneCount> now = base, reordered;
      if (nudge)
        for (System& s : now) s = source.nudged(s);
      for (std::size_t l = 0; l < solveLaneCount; ++l)
        for (int s = 0; s < 4; ++s) reordered[l][s] = now[l][order.rows[l][s]];
      const VertexNorms general = solved(now, trial + 1);
      const Table inOrder(reordered, trial + 2);
      const VertexNorms fast = solveInPivotOrder(inOrder.rows.data(), inOrder.vertices.data(), order);
      // Where the order no longer holds, the norms mean nothing (and differ).
      VertexNorms inPairs = solveInPivotOrderInPairs(inOrder.rows.data(), inOrder.vertices.data(), order);
      for (std::size_t l = 0; l < solveLaneCount; ++l)
        if (!fast.ordered[l] && !inPairs.ordered[l]) {
          inPairs.norm2[l] = fast.norm2[l];
          inPairs.solvable[l] = fast.solvable[l];
        }
      ASSERT_TRUE(sameLanes(fast, inPairs)) << "trial " << trial;
      std::array<int, 2> lanesKeptChanged{};
      for (std::size_t l = 0; l < solveLaneCount; ++l) {
        const std::optional<double> plain = plainSolve(now[l]);
        if (plain) {
          ASSERT_EQ(fast.ordered[l], general.pivots[l] == first.pivots[l]) << "trial " << trial << " lane " << l;
          if (nudge) ++(fast.ordered[l] ? kept : changed), ++lanesKeptChanged[fast.ordered[l] ? 0 : 1];
        } else if (!nudge) {
          ASSERT_TRUE(!first.solvable[l]);
        }
        if (!fast.ordered[l]) continue;
        ASSERT_EQ(fast.solvable[l], plain.has_value()) << "trial " << trial << " lane " << l;
        if (plain) {
          ASSERT_TRUE(sameBits(fast.norm2[l], *plain)) << "trial " << trial << " lane " << l;
        }
      }
      if (lanesKeptChanged[0] > 0 && lanesKeptChanged[1] > 0) ++mixed;
    }
  }
  // The nudges changed some pivots and left most, and lanes of one solve
  // kept and lost their order side by side.
  EXPECT_GT(kept, 1000);
  EXPECT_GT(changed, 100);
  EXPECT_GT(mixed, 100);
}

}  // namespace
}  // namespace covergrid
