#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ephemeris/EphemerisFixture.h"
#include "ephemeris/Fisher.h"

namespace covergrid {
namespace {

using Fn = std::function<long double(long double)>;  // of the time t in [-1/2, 1/2]

// Straightforward Simpson over n equally spaced points of [-1/2, 1/2] (the
// last interval by the trapezoid when n is even), in long double.
long double integral(std::size_t n, const Fn& f) {
  const long double h = 1.0L / (n - 1);
  const std::size_t last = n % 2 ? n - 1 : n - 2;
  long double sum = 0;
  for (std::size_t i = 0; i <= last; ++i)
    sum += (i == 0 || i == last ? 1 : i % 2 ? 4 : 2) * f(i * h - 0.5L);
  sum *= h / 3;
  if (last != n - 1) sum += h / 2 * (f((n - 2) * h - 0.5L) + f(0.5L));
  return sum;
}

// The series sampled from a function of t at the grid points.
Series sample(std::size_t n, const Fn& f) {
  Series s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<double>(f(i / (n - 1.0L) - 0.5L));
  return s;
}

// A function of t that interpolates the samples (constant between grid points
// is enough: the rules only ever evaluate it at grid points).
Fn samples(const Series& s) {
  return [s](long double t) {
    const std::size_t n = s.size();
    return static_cast<long double>(s[static_cast<std::size_t>(std::lround((t + 0.5L) * (n - 1)))]);
  };
}

const Fn ephemerisY = [](long double t) { return 30 * std::sin(6.1L * t + 0.3L) + 4 * t; };
const Fn ephemerisX = [](long double t) { return 25 * std::cos(2.3L * t) - 9 * t * t; };

TEST(Fisher, MomentsAreTheNineIntegrals) {
  for (std::size_t n : {5, 6, 7, 12, 101}) {
    const Series y = sample(n, ephemerisY), x = sample(n, ephemerisX);
    const Fn Y = samples(y), X = samples(x);
    const Fn t = [](long double v) { return v; };
    const std::array<Fn, 9> integrands = {
        Y, X,
        [&](long double v) { return v * Y(v); }, [&](long double v) { return v * X(v); },
        [&](long double v) { return v * v * Y(v); }, [&](long double v) { return v * v * X(v); },
        [&](long double v) { return Y(v) * Y(v); }, [&](long double v) { return Y(v) * X(v); },
        [&](long double v) { return X(v) * X(v); }};
    const auto m = timeMoments(y, x);
    ASSERT_EQ(m.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) {
      const double expected = static_cast<double>(integral(n, integrands[k]));
      EXPECT_NEAR(m[k], expected, 1e-14 * (1 + std::fabs(expected))) << "n " << n << " m" << k;
    }
  }
}

// The moments come from one pass over the samples, fed in stretches by the
// file reader; each must still be bit for bit the separate integral of its
// definition, for odd and even N, N around the block size of that pass, and
// any cut of the samples into stretches (the reader's blocks may begin at an
// odd or an even index, and may hold the end samples 0, N-2, N-1). One series
// is a large constant, the other one that changes sign halfway, each plus
// small values of scattered magnitudes: the large parts cancel in most
// moments (t is odd about the middle), so the extended rounding of the
// running sums reaches the rounded moments and any change in the order of the
// additions shows.
TEST(Fisher, MomentsAreBitIdenticalToTheSeparateIntegrals) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-20, 0);
  for (std::size_t n : {5, 6, 7, 8, 1023, 1024, 1025, 1026, 1027, 2049, 2050, 2051, 4099, 10000})
  for (bool yFlips : {false, true}) {
    Series y(n), x(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double flip = i < n / 2 ? 1.0 : -1.0;
      y[i] = (yFlips ? flip : 1.0) * 0x1p40 + std::ldexp(mantissa(random), exponent(random));
      x[i] = (yFlips ? 1.0 : flip) * 0x1p35 + std::ldexp(mantissa(random), exponent(random));
    }
    const std::array<double, 9> expected = test::separateMoments(y, x);
    const auto check = [&](const std::vector<double>& m, const std::string& how) {
      ASSERT_EQ(m.size(), 9u);
      for (std::size_t k = 0; k < 9; ++k)
        EXPECT_EQ(m[k], expected[k]) << "n " << n << (yFlips ? ", Y" : ", X") << " flips, m" << k
                                     << ", " << how;
    };
    check(timeMoments(y, x), "whole series");
    // Stretches of a fixed length (the last one shorter), and of lengths that
    // cut just before and after each end sample.
    for (std::size_t length : {1, 2, 3, 512, 1023, 1025}) {
      MomentSums sums(n);
      for (std::size_t i = 0; i < n; i += length)
        sums.add(y.data() + i, x.data() + i, std::min(length, n - i));
      check(sums.moments(), "stretches of " + std::to_string(length));
    }
    const std::vector<std::size_t> cuts = {1, n - 3, n - 2, n - 1};
    MomentSums sums(n);
    std::size_t from = 0;
    for (std::size_t to : cuts) {
      sums.add(y.data() + from, x.data() + from, to - from);
      from = to;
    }
    sums.add(y.data() + from, x.data() + from, n - from);
    check(sums.moments(), "cut at 1, n-3, n-2, n-1");
  }
}

// F is the covariance matrix, over the observation time, of t, (t + x)^2, Y, X
// (the closed-form entries are exact; the reference quadrature is not).
TEST(Fisher, MatrixIsTheCovarianceOfTheFourFunctions) {
  for (std::size_t n : {2001, 2000}) {
    const Series y = sample(n, ephemerisY), xs = sample(n, ephemerisX);
    const auto moments = timeMoments(y, xs);
    for (double x0 : {0.0, 0.3, -1.7, 50.0}) {
      const std::array<Fn, 4> f = {[](long double t) { return t; },
                                   [x0](long double t) { return (t + x0) * (t + x0); },
                                   samples(y), samples(xs)};
      const Matrix F = fisherReduced(moments, x0);
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
          const long double cov =
              integral(n, [&](long double t) { return f[i](t) * f[j](t); }) -
              integral(n, f[i]) * integral(n, f[j]);
          const double scale = std::sqrt(std::fabs(F[5 * i]) * std::fabs(F[5 * j]));
          EXPECT_NEAR(F[4 * i + j], static_cast<double>(cov), 1e-8 * scale)
              << "n " << n << " x " << x0 << " (" << i << "," << j << ")";
          EXPECT_EQ(F[4 * i + j], F[4 * j + i]);  // bit for bit
        }
    }
  }
}

// Other search families: the covariances of t, (t + x)^2 .. (t + x)^(s+1) and,
// all-sky, Y and X, against the reference quadrature; the higher moments
// streamed in stretches are those of the whole series; the classic family is
// fisherReduced bit for bit.
TEST(Fisher, EveryFamilyIsTheCovarianceOfItsFunctions) {
  const std::size_t n = 2001;
  const Series y = sample(n, ephemerisY), xs = sample(n, ephemerisX);
  std::vector<double> moments = timeMoments(y, xs);
  const std::vector<double> higher = higherTimeMoments(y, xs);
  ASSERT_EQ(higher.size(), 4u);
  MomentSums streamed(n, true);
  for (std::size_t i = 0; i < n; i += 300) streamed.add(y.data() + i, xs.data() + i, std::min<std::size_t>(300, n - i));
  const std::vector<double> all = streamed.moments();
  ASSERT_EQ(all.size(), 13u);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(all[k], moments[k]) << k;
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(all[9 + k], higher[k]) << k;
  for (double x0 : {0.0, 0.37, -1.5}) {
    EXPECT_EQ(fisherMatrix(all, x0, {false, 1}), fisherReduced(moments, x0));
    for (const GridShape shape : {GridShape{true, 1}, GridShape{true, 2}, GridShape{true, 3}, GridShape{false, 2},
                                  GridShape{false, 3}}) {
      std::vector<Fn> f = {[](long double t) { return t; }};
      for (int j = 1; j <= shape.spindowns; ++j)
        f.push_back([x0, j](long double t) { return std::pow(t + x0, static_cast<long double>(j + 1)); });
      if (!shape.directed) {
        f.push_back(samples(y));
        f.push_back(samples(xs));
      }
      const int d = shape.dimension();
      ASSERT_EQ(static_cast<int>(f.size()), d);
      const Matrix F = fisherMatrix(all, x0, shape);
      ASSERT_EQ(F.size(), static_cast<std::size_t>(d * d));
      for (int i = 0; i < d; ++i)
        for (int j = 0; j < d; ++j) {
          // The polynomials' entries are exact; the quadrature of Simpson's
          // rule errs by about h^4 there, far below the tolerance.
          const long double cov = integral(n, [&](long double t) { return f[i](t) * f[j](t); }) -
                                  integral(n, f[i]) * integral(n, f[j]);
          const double scale = std::sqrt(std::fabs(F[(d + 1) * i]) * std::fabs(F[(d + 1) * j]));
          EXPECT_NEAR(F[d * i + j], static_cast<double>(cov), 1e-8 * scale)
              << familyText(shape) << " x " << x0 << " (" << i << "," << j << ")";
          EXPECT_EQ(F[d * i + j], F[d * j + i]);
        }
    }
  }
  // Directed at x = 0 with one spin-down: 1/12, 0, 1/180.
  EXPECT_EQ(fisherMatrix({}, 0.0, {true, 1}), (Matrix{1.0 / 12, 0, 0, 1.0 / 180}));
  EXPECT_THROW(fisherMatrix(moments, 0.0, {false, 2}), std::invalid_argument);
}

TEST(Fisher, ClosedFormEntries) {
  const std::vector<double> m = {1.5, -2.25, 0.125, 3.0, 0.75, -0.5, 9.0, 4.0, 16.0};
  const Matrix at0 = fisherReduced(m, 0.0);
  EXPECT_EQ(at0[0], 1.0 / 12);
  EXPECT_EQ(at0[1], 0.0);
  EXPECT_EQ(at0[5], 1.0 / 180);
  EXPECT_EQ(at0[6], 0.75 - 0.125);
  EXPECT_EQ(at0[7], -0.5 + 2.25 / 12);
  EXPECT_EQ(at0[2], 0.125);
  EXPECT_EQ(at0[3], 3.0);
  EXPECT_EQ(at0[10], 9.0 - 2.25);
  EXPECT_EQ(at0[11], 4.0 + 1.5 * 2.25);
  EXPECT_EQ(at0[15], 16.0 - 2.25 * 2.25);
  // The block of t and (t + x)^2 depends only on x.
  const Matrix a = fisherReduced(m, 3.0), b = fisherReduced(std::vector<double>(9, 0.0), 3.0);
  for (int k : {0, 1, 4, 5}) EXPECT_EQ(a[k], b[k]);
  EXPECT_EQ(a[1], 0.5);
  EXPECT_EQ(a[5], static_cast<double>(3.0L + static_cast<long double>(1.0 / 180)));
}

TEST(Fisher, ConstantSeriesHaveNoInformation) {
  const Series y(7, 2.5), x(7, -4.0);
  const auto m = timeMoments(y, x);
  const Matrix F = fisherReduced(m, 0.7);
  for (int i = 0; i < 4; ++i)
    for (int j = 2; j < 4; ++j) EXPECT_NEAR(F[4 * i + j], 0.0, 1e-14) << i << "," << j;
}

TEST(Fisher, RefusedSeries) {
  try {
    timeMoments(Series(4, 1.0), Series(4, 1.0));
    ADD_FAILURE();
  } catch (const std::domain_error& e) {
    EXPECT_STREQ(e.what(), "To short data input.");
  }
  EXPECT_THROW(timeMoments(Series(6, 1.0), Series(5, 1.0)), std::invalid_argument);
  // The refusal of a short series comes only once it is read, whatever was fed.
  for (std::size_t n : {0, 1, 4}) {
    MomentSums sums(n);
    const Series y(n, 1.0);
    sums.add(y.data(), y.data(), n);
    try {
      sums.moments();
      ADD_FAILURE() << n;
    } catch (const std::domain_error& e) {
      EXPECT_STREQ(e.what(), "To short data input.");
    }
  }
  MomentSums incomplete(6);
  const Series five(5, 1.0);
  incomplete.add(five.data(), five.data(), 5);
  EXPECT_THROW(incomplete.moments(), std::logic_error);
}

}  // namespace
}  // namespace covergrid
