#include "ephemeris/Fisher.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "ephemeris/Read.h"
#include "numeric/Extended.h"

namespace covergrid {

namespace {

// Samples per block of the time grid: the block's times and squared times
// stay in the first-level cache while the three groups of moments use them.
constexpr std::size_t timeBlock = 1024;

// t[i] = i/(n-1) - 0.5, quotient and difference in extended, rounded. The
// counts are below 2^32, so their signed conversion is exact (and cheaper).
double timeAt(std::size_t i, std::size_t n) {
  return toDouble(Extended(static_cast<std::int64_t>(i)) / Extended(static_cast<std::int64_t>(n - 1)) -
                  Extended(0.5));
}

double squared(double t) { return toDouble(ext(t) * ext(t)); }

// Adds samples b .. e-1 of three integrands to their sums, each sample to the
// sum of its parity, an odd and an even sample in turn. Three integrands give
// six independent sums, few enough to stay in the x87 registers, and enough to
// keep the adder busy.
template <class F0, class F1, class F2>
void addSamples(std::size_t b, std::size_t e, SimpsonSums& s0, SimpsonSums& s1,
                SimpsonSums& s2, F0 f0, F1 f1, F2 f2) {
  Extended o0 = s0.odd, e0 = s0.even, o1 = s1.odd, e1 = s1.even, o2 = s2.odd, e2 = s2.even;
  std::size_t i = b;
  if (i < e && i % 2 == 0) {
    e0 += f0(i);
    e1 += f1(i);
    e2 += f2(i);
    ++i;
  }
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

MomentSums::MomentSums(std::size_t n, bool higher) : n_(n), last_(n < 5 ? 0 : simpsonLast(n)), higher_(higher) {
  if (n >= 5) ends_ = {0, last_, n - 2, n - 1};
}

// Each moment keeps its own odd and even sums, added in the same order as
// simpson and simpsonProduct add them, so every moment is bit for bit the
// separate integral.
void MomentSums::add(const double* y, const double* x, std::size_t count) {
  const std::size_t first = fed_;
  fed_ += count;
  if (n_ < 5) return;
  for (std::size_t k = 0; k < ends_.size(); ++k)
    if (ends_[k] >= first && ends_[k] < fed_) {
      endY_[k] = y[ends_[k] - first];
      endX_[k] = x[ends_[k] - first];
    }
  const std::size_t from = std::max<std::size_t>(first, 1), to = std::min(fed_, last_);
  std::array<double, timeBlock> t, t2;
  for (std::size_t b = from; b < to; b += timeBlock) {
    const std::size_t e = std::min(b + timeBlock, to);
    for (std::size_t i = b; i < e; ++i) {
      t[i - b] = timeAt(i, n_);
      t2[i - b] = squared(t[i - b]);
    }
    const auto Y = [&](std::size_t i) { return ext(y[i - first]); };
    const auto X = [&](std::size_t i) { return ext(x[i - first]); };
    addSamples(b, e, sums_[0], sums_[2], sums_[4], Y,
               [&](std::size_t i) { return ext(t[i - b]) * Y(i); },
               [&](std::size_t i) { return ext(t2[i - b]) * Y(i); });
    addSamples(b, e, sums_[1], sums_[3], sums_[5], X,
               [&](std::size_t i) { return ext(t[i - b]) * X(i); },
               [&](std::size_t i) { return ext(t2[i - b]) * X(i); });
    addSamples(b, e, sums_[6], sums_[7], sums_[8],
               [&](std::size_t i) { return Y(i) * Y(i); },
               [&](std::size_t i) { return Y(i) * X(i); },
               [&](std::size_t i) { return X(i) * X(i); });
    if (higher_) {
      std::array<double, timeBlock> t3, t4;
      for (std::size_t i = b; i < e; ++i) {
        t3[i - b] = toDouble(ext(t2[i - b]) * ext(t[i - b]));
        t4[i - b] = toDouble(ext(t2[i - b]) * ext(t2[i - b]));
      }
      const auto T3 = [&](std::size_t i) { return ext(t3[i - b]); };
      const auto T4 = [&](std::size_t i) { return ext(t4[i - b]); };
      addSamples(b, e, sums_[9], sums_[10], sums_[11], [&](std::size_t i) { return T3(i) * Y(i); },
                 [&](std::size_t i) { return T3(i) * X(i); }, [&](std::size_t i) { return T4(i) * Y(i); });
      SimpsonSums unused0, unused1;
      addSamples(b, e, sums_[12], unused0, unused1, [&](std::size_t i) { return T4(i) * X(i); },
                 [](std::size_t) { return Extended(0); }, [](std::size_t) { return Extended(0); });
    }
  }
}

std::vector<double> MomentSums::moments() const {
  requireSimpsonSamples(n_);
  if (fed_ != n_) throw std::logic_error("Time moments of an incomplete series.");
  // The end samples: 0, last, and n-2, n-1 for the trapezoid of even n.
  std::array<std::array<Extended, 4>, 13> f;
  for (std::size_t k = 0; k < 4; ++k) {
    const double ti = timeAt(ends_[k], n_), t2i = squared(ti);
    const double t3i = toDouble(ext(t2i) * ext(ti)), t4i = toDouble(ext(t2i) * ext(t2i));
    const Extended yi = ext(endY_[k]), xi = ext(endX_[k]);
    f[0][k] = yi;
    f[1][k] = xi;
    f[2][k] = ext(ti) * yi;
    f[3][k] = ext(ti) * xi;
    f[4][k] = ext(t2i) * yi;
    f[5][k] = ext(t2i) * xi;
    f[6][k] = yi * yi;
    f[7][k] = yi * xi;
    f[8][k] = xi * xi;
    f[9][k] = ext(t3i) * yi;
    f[10][k] = ext(t3i) * xi;
    f[11][k] = ext(t4i) * yi;
    f[12][k] = ext(t4i) * xi;
  }
  std::vector<double> m(higher_ ? 13 : 9);
  for (std::size_t k = 0; k < m.size(); ++k)
    m[k] = simpsonCombine(n_, sums_[k], f[k][0], f[k][1], f[k][2], f[k][3]);
  return m;
}

std::vector<double> timeMoments(const Series& y, const Series& x) {
  const std::size_t n = y.size();
  if (x.size() != n) throw std::invalid_argument("Series of unequal length.");
  requireSimpsonSamples(n);
  MomentSums sums(n);
  sums.add(y.data(), x.data(), n);
  return sums.moments();
}

std::vector<double> higherTimeMoments(const Series& y, const Series& x) {
  const std::size_t n = y.size();
  if (x.size() != n) throw std::invalid_argument("Series of unequal length.");
  requireSimpsonSamples(n);
  MomentSums sums(n, true);
  sums.add(y.data(), x.data(), n);
  std::vector<double> m = sums.moments();
  return {m.begin() + 9, m.end()};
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

namespace {

// ∫ t^m over [-1/2, 1/2]: 0 for odd m, 1/(2^m (m + 1)) for even m.
Extended powerIntegral(int m) {
  if (m % 2 != 0) return 0;
  return Extended(1) / (std::ldexp(Extended(1), m) * Extended(m + 1));
}

// A polynomial in t by its coefficients, the constant first.
using Polynomial = std::array<Extended, 5>;

// (t + x)^p, p <= 4, by the binomial expansion.
Polynomial shiftedPower(int p, Extended x) {
  Polynomial c{};
  Extended binomial = 1;
  for (int a = p; a >= 0; --a) {
    // c_a = C(p, a) x^(p - a)
    Extended power = 1;
    for (int i = 0; i < p - a; ++i) power *= x;
    c[a] = binomial * power;
    binomial = binomial * Extended(a) / Extended(p - a + 1);
  }
  return c;
}

}  // namespace

Matrix fisherMatrix(const std::vector<double>& moments, double x, const GridShape& shape) {
  if (shape.classic()) return fisherReduced(moments, x);
  const int s = shape.spindowns, n = shape.dimension();
  if (!shape.directed && moments.size() < (s >= 2 ? 13u : 9u))
    throw std::invalid_argument("Fisher matrix: the higher time moments are missing");
  // The polynomial functions: t, then (t + x)^(j+1) for j = 1..s.
  std::vector<Polynomial> poly(static_cast<std::size_t>(s) + 1);
  poly[0] = {0, 1, 0, 0, 0};
  for (int j = 1; j <= s; ++j) poly[static_cast<std::size_t>(j)] = shiftedPower(j + 1, ext(x));
  const auto mean = [](const Polynomial& f) {
    Extended sum = 0;
    for (int a = 0; a < 5; ++a) sum += f[static_cast<std::size_t>(a)] * powerIntegral(a);
    return sum;
  };
  Matrix f(static_cast<std::size_t>(n * n), 0.0);
  const auto set = [&](int i, int j, Extended v) { f[n * i + j] = f[n * j + i] = toDouble(v); };
  for (int i = 0; i <= s; ++i)
    for (int j = i; j <= s; ++j) {
      Extended product = 0;
      for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b)
          product += poly[static_cast<std::size_t>(i)][static_cast<std::size_t>(a)] *
                     poly[static_cast<std::size_t>(j)][static_cast<std::size_t>(b)] * powerIntegral(a + b);
      set(i, j, product - mean(poly[static_cast<std::size_t>(i)]) * mean(poly[static_cast<std::size_t>(j)]));
    }
  if (shape.directed) return f;
  // ∫t^a·Y and ∫t^a·X for a = 0..4, from the moments.
  const auto m = [&](std::size_t k) { return k < moments.size() ? ext(moments[k]) : Extended(0); };
  const std::array<Extended, 5> my{m(0), m(2), m(4), m(9), m(11)}, mx{m(1), m(3), m(5), m(10), m(12)};
  const int y = s + 1, xs = s + 2;
  for (int i = 0; i <= s; ++i) {
    const Polynomial& p = poly[static_cast<std::size_t>(i)];
    Extended withY = 0, withX = 0;
    for (std::size_t a = 0; a < 5; ++a) {
      withY += p[a] * my[a];
      withX += p[a] * mx[a];
    }
    set(i, y, withY - mean(p) * my[0]);
    set(i, xs, withX - mean(p) * mx[0]);
  }
  set(y, y, m(6) - m(0) * m(0));
  set(y, xs, m(7) - m(0) * m(1));
  set(xs, xs, m(8) - m(1) * m(1));
  return f;
}

Matrix Read::fisherReduced(double x) const { return fisherMatrix(moments, x, settings->shape()); }

}  // namespace covergrid
