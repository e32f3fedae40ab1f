/*
 * Checks Simpson-rule integrals of samples spread over [0, 1], in plain, product and precise
 * forms, along with a precise sum and an extended-precision norm. The product forms with a series
 * of ones must agree with plain simpson, and every form refuses fewer than five samples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "numeric/Quadrature.h"

namespace covergrid {
namespace {

// Point i lies at i/(n - 1), so the first sample is at 0 and the last at 1; n = 5 gives 0, 0.25,
// 0.5, 0.75 and 1.
Series sampled(int n, double (*f)(double)) {
  Series s;
  for (int i = 0; i < n; ++i) s.push_back(f(double(i) / (n - 1)));
  return s;
}

TEST(Quadrature, SimpsonOddAndEvenCounts) {
  struct Case { Series f; double expected, tolerance; } cases[] = {
      {Series(5, 1.0), 1.0, 0},
      {Series(6, 1.0), 1.0, 1e-16},
      {sampled(6, [](double x) { return x; }), 0.5, 1e-16},
      {sampled(5, [](double x) { return x * x; }), 1.0 / 3, 1e-16},
      {sampled(6, [](double x) { return x * x; }), 251.0 / 750, 1e-16},
      {sampled(1001, [](double x) { return std::sin(x); }), 1 - std::cos(1.0), 1e-14},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(simpson(c.f), c.expected, c.tolerance) << c.f.size();
    // Weighting by ones must give exactly the same double, not just a close one.
    EXPECT_EQ(simpsonProduct(c.f, Series(c.f.size(), 1.0)), simpson(c.f));
    EXPECT_NEAR(simpsonPrecise(c.f), simpson(c.f), 4e-16);
    EXPECT_NEAR(simpsonProductPrecise(c.f, Series(c.f.size() + 3, 1.0)), simpson(c.f), 4e-16);
  }
  const Series x = sampled(7, [](double v) { return v; });
  EXPECT_NEAR(simpsonProduct(x, x), 1.0 / 3, 1e-16);
}

TEST(Quadrature, RefusesFewerThanFiveSamples) {
  for (std::size_t n : {0, 1, 4}) {
    const Series f(n, 1.0);
    // The unary plus turns each captureless lambda into a function pointer, so all four share one
    // type for the initializer list.
    for (auto call : {+[](const Series& s) { return simpson(s); },
                      +[](const Series& s) { return simpsonProduct(s, s); },
                      +[](const Series& s) { return simpsonPrecise(s); },
                      +[](const Series& s) { return simpsonProductPrecise(s, s); }}) {
      try {
        call(f);
        ADD_FAILURE() << n;
      } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "To short data input.");
      }
    }
  }
}

// With {1e16, 1, 1}, adding from the left loses each 1, because the spacing of doubles at 1e16 is
// 2. The expected 1e16 + 2 keeps both.
TEST(Quadrature, PreciseSum) {
  struct Case { std::vector<double> v; double expected; } cases[] = {
      {{}, 0}, {{-2.5}, -2.5}, {{3, -1, -2, 0.5}, 0.5},
      {{1e16, 1, 1}, 10000000000000002.0}, {{-1e16, -1, -1, 5}, -10000000000000002.0 + 5},
  };
  // The loop copies each case, and afterwards even {3, -1, -2, 0.5} must be sorted, so preciseSum
  // leaves its argument in ascending order.
  for (auto c : cases) {
    EXPECT_EQ(preciseSum(c.v), c.expected);
    EXPECT_TRUE(std::is_sorted(c.v.begin(), c.v.end()));
  }
}

TEST(Quadrature, Norm) {
  EXPECT_EQ(norm({}), 0);
  EXPECT_EQ(norm({3, 4}), 5);
  // Not rounded to double: sqrt(2) in extended differs from the double.
  EXPECT_NE(norm({1, 1}), static_cast<Extended>(std::sqrt(2.0)));
}

}  // namespace
}  // namespace covergrid
