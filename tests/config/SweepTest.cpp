#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "config/Sweep.h"

namespace covergrid {
namespace {

std::vector<double> values(const SweepRange& r) {
  std::vector<double> v;
  forEachStep(r, [&](double x) { v.push_back(x); });
  return v;
}

TEST(Sweep, RepeatedAdditionWithinTheTolerance) {
  struct Case { double min, max, step; std::vector<double> expected; } cases[] = {
      {0.1, 0.3, 0.1, {0.1, 0.2, 0.30000000000000004}},
      {0.1, 0.3, 0.2, {0.1, 0.30000000000000004}},
      {0.7, 0.8, 0.05, {0.7, 0.75, 0.8}},
      {0.8, 0.7, 0.05, {}},
      {0.5, 0.5, 1, {0.5}},
      {-1, -1, 1000000, {-1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(values(tableSweep(c.min, c.max, c.step, 1e-12, "CovarianceStep")), c.expected);
    EXPECT_EQ(values(gridSweep(c.min, c.max, c.step, 1e-12, "CovarianceStep")), c.expected);
  }
}

// A sweep that could never finish is refused with its cause: the step, in
// shortest form, or the setting that holds a start or end that is not finite.
TEST(Sweep, SweepsThatCannotFinishAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case { SweepRange sweep; const char* message; } cases[] = {
      {gridSweep(0.5, 0.9, 1e-20, 1e-12, "CovarianceStep"),
       "CovarianceStep too small: adding it no longer changes 0.5"},
      // A step that moves the extended sum but not the stored value is stuck too.
      {tableSweep(0.5, 0.9, 1e-18, 1e-12, "S"), "S too small: adding it no longer changes 0.5"},
      {gridSweep(1e-7, 1, 1e-30, 1e-12, "S"), "S too small: adding it no longer changes 1e-07"},
      {gridSweep(-inf, 1, 1, 1e-12, "InitialTimeStep", "InitialTimeMin", "InitialTimeMax"),
       "InitialTimeMin is not a finite number: -inf"},
      {gridSweep(0, inf, 1, 1e-12, "InitialTimeStep", "InitialTimeMin", "InitialTimeMax"),
       "InitialTimeMax is not a finite number: inf"},
      {tableSweep(0, inf, 1, 1e-12, "S", "Min", "Max"), "Max is not a finite number: inf"},
  };
  for (const auto& c : cases) {
    try {
      values(c.sweep);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A tiny step whose first sum already passes the end ends the sweep normally.
  EXPECT_EQ(values(gridSweep(0.5, 0.5, 1e-17, 0, "S")).size(), 1u);
  // A start beyond the end gives no value, infinite or not; an infinite step one.
  EXPECT_EQ(values(gridSweep(inf, 1, 1, 1e-12, "S")).size(), 0u);
  EXPECT_EQ(values(gridSweep(0, 1, inf, 1e-12, "S")).size(), 1u);
  // forEachStepWhile stops where its body says so.
  std::vector<double> seen;
  forEachStepWhile(gridSweep(0, 10, 1, 1e-12, "S"), [&](double x) {
    seen.push_back(x);
    return x < 2;
  });
  EXPECT_EQ(seen, (std::vector<double>{0, 1, 2}));
}

}  // namespace
}  // namespace covergrid
