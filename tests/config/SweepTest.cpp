#include <gtest/gtest.h>

#include <cmath>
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

TEST(Sweep, StepThatCannotAdvanceIsRefused) {
  try {
    values(gridSweep(0.5, 0.9, 1e-20, 1e-12, "CovarianceStep"));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("CovarianceStep"), std::string::npos);
  }
  // A step that moves the extended sum but not the stored value is stuck too.
  EXPECT_THROW(values(tableSweep(0.5, 0.9, 1e-18, 1e-12, "S")), std::runtime_error);
  // A tiny step whose first sum already passes the end ends the sweep normally.
  EXPECT_EQ(values(gridSweep(0.5, 0.5, 1e-17, 0, "S")).size(), 1u);
}

}  // namespace
}  // namespace covergrid
