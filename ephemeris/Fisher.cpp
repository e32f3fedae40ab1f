#include "ephemeris/Fisher.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "ephemeris/Read.h"
#include "numeric/Extended.h"

namespace covergrid {

namespace {

// Samples per block of the time grid: the block's times and squared times
// stay in the first-level cache while the three groups of moments use them.
constexpr std::size_t timeBlock = 1024;
static_assert(timeBlock % 2 == 0, "blocks must keep odd and even samples apart");

// t[i] = i/(n-1) - 0.5, quotient and difference in extended, rounded. The
// counts are below 2^32, so their signed conversion is exact (and cheaper).
double timeAt(std::size_t i, std::size_t n) {
  return toDouble(Extended(static_cast<std::int64_t>(i)) / Extended(static_cast<std::int64_t>(n - 1)) -
                  Extended(0.5));
}

double squared(double t) { return toDouble(ext(t) * ext(t)); }

// Adds samples b .. e-1 (b odd) of three integrands to their sums, an odd and
// an even sample in turn. Three integrands give six independent sums, few
// enough to stay in the x87 registers, and enough to keep the adder busy.
template <class F0, class F1, class F2>
void addSamples(std::size_t b, std::size_t e, SimpsonSums& s0, SimpsonSums& s1,
                SimpsonSums& s2, F0 f0, F1 f1, F2 f2) {
  Extended o0 = s0.odd, e0 = s0.even, o1 = s1.odd, e1 = s1.even, o2 = s2.odd, e2 = s2.even;
  std::size_t i = b;
  for (; i + 1 < e; i += 2) {
    o0 += f0(i);
    o1 += f1(i);
    o2 += f2(i);
    e0 += f0(i + 1);
    e1 += f1(i + 1);
    e2 += f2(i + 1);
  }
  if (i < e) {
    o0 += f0(i);
    o1 += f1(i);
    o2 += f2(i);
  }
  s0 = {o0, e0};
  s1 = {o1, e1};
  s2 = {o2, e2};
}

}  // namespace

// One pass over the samples for all nine moments: each moment keeps its own
// odd and even sums, added in the same order as simpson and simpsonProduct
// add them, so every moment is bit for bit the separate integral.
std::vector<double> timeMoments(const Series& y, const Series& x) {
  const std::size_t n = y.size();
  if (x.size() != n) throw std::invalid_argument("Series of unequal length.");
  requireSimpsonSamples(n);
  const std::size_t last = simpsonLast(n);
  std::array<SimpsonSums, 9> sums;
  std::array<double, timeBlock> t, t2;
  for (std::size_t b = 1; b < last; b += timeBlock) {
    const std::size_t e = std::min(b + timeBlock, last);
    for (std::size_t i = b; i < e; ++i) {
      t[i - b] = timeAt(i, n);
      t2[i - b] = squared(t[i - b]);
    }
    const auto Y = [&](std::size_t i) { return ext(y[i]); };
    const auto X = [&](std::size_t i) { return ext(x[i]); };
    addSamples(b, e, sums[0], sums[2], sums[4], Y,
               [&](std::size_t i) { return ext(t[i - b]) * ext(y[i]); },
               [&](std::size_t i) { return ext(t2[i - b]) * ext(y[i]); });
    addSamples(b, e, sums[1], sums[3], sums[5], X,
               [&](std::size_t i) { return ext(t[i - b]) * ext(x[i]); },
               [&](std::size_t i) { return ext(t2[i - b]) * ext(x[i]); });
    addSamples(b, e, sums[6], sums[7], sums[8],
               [&](std::size_t i) { return ext(y[i]) * ext(y[i]); },
               [&](std::size_t i) { return ext(y[i]) * ext(x[i]); },
               [&](std::size_t i) { return ext(x[i]) * ext(x[i]); });
  }
  // The end samples: 0, last, and n-2, n-1 for the trapezoid of even n.
  const std::array<std::size_t, 4> ends = {0, last, n - 2, n - 1};
  std::array<std::array<Extended, 4>, 9> f;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t i = ends[k];
    const double ti = timeAt(i, n), t2i = squared(ti);
    const Extended yi = ext(y[i]), xi = ext(x[i]);
    f[0][k] = yi;
    f[1][k] = xi;
    f[2][k] = ext(ti) * yi;
    f[3][k] = ext(ti) * xi;
    f[4][k] = ext(t2i) * yi;
    f[5][k] = ext(t2i) * xi;
    f[6][k] = yi * yi;
    f[7][k] = yi * xi;
    f[8][k] = xi * xi;
  }
  std::vector<double> m(9);
  for (std::size_t k = 0; k < 9; ++k)
    m[k] = simpsonCombine(n, sums[k], f[k][0], f[k][1], f[k][2], f[k][3]);
  return m;
}

Matrix fisherReduced(const std::vector<double>& moments, double x) {
  const Extended m0 = ext(moments[0]), m1 = ext(moments[1]), m2 = ext(moments[2]),
                 m3 = ext(moments[3]), m4 = ext(moments[4]), m5 = ext(moments[5]),
                 m6 = ext(moments[6]), m7 = ext(moments[7]), m8 = ext(moments[8]);
  const Extended t = ext(x);
  Matrix f(16, 0.0);
  const auto set = [&f](int i, int j, Extended v) { f[4 * i + j] = f[4 * j + i] = toDouble(v); };
  set(0, 0, ext(1.0 / 12.0));
  set(0, 1, t / 6);
  set(0, 2, m2);
  set(0, 3, m3);
  set(1, 1, t * t / 3 + ext(1.0 / 180.0));
  set(1, 2, (2 * t * m2 + m4) - m0 / 12);
  set(1, 3, (2 * t * m3 + m5) - m1 / 12);
  set(2, 2, m6 - m0 * m0);
  set(2, 3, m7 - m0 * m1);
  set(3, 3, m8 - m1 * m1);
  return f;
}

void Read::timeMoments() { moments = covergrid::timeMoments(seriesY, seriesX); }

Matrix Read::fisherReduced(double x) const { return covergrid::fisherReduced(moments, x); }

}  // namespace covergrid
