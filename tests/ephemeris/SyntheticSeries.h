#pragma once
// Series shaped like the ephemeris ones (scale 1000/N): a slow orbit and a
// small fast rotation of the detector, `turns` rotations over the data.
#include <cmath>
#include <cstddef>

#include "numeric/Quadrature.h"

namespace covergrid::test {

struct Synthetic {
  Series y, x;
  Synthetic(std::size_t n, double turns) : y(n), x(n) {
    constexpr double twoPi = 6.283185307179586;
    const double f = 1000.0 / double(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double u = double(i) / double(n - 1);
      y[i] = f * (440 * std::sin(twoPi * 0.3 * u + 0.2) + 2.5 * std::sin(twoPi * turns * u + 1));
      x[i] = f * (480 * std::cos(twoPi * 0.3 * u + 0.2) + 3.0 * std::cos(twoPi * turns * u));
    }
  }
};

}  // namespace covergrid::test
