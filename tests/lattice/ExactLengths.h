#pragma once
// Exact squared lengths of the lattice vectors searched, from the inner
// products of the base rows alone: a check on the generator that does not
// share its floating-point path.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace covergrid {

using Tuple = std::array<std::uint16_t, 4>;

// |n0 b0 + ... + n3 b3|^2 from the inner products of the base rows (2 on the
// diagonal, 1/2 between b0 and the others, -1/2 among b1..b3): an integer.
inline long long squaredLength(const Tuple& n) {
  return 2LL * (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] + n[3] * n[3]) +
         n[0] * (n[1] + n[2] + n[3]) - (n[1] * n[2] + n[1] * n[3] + n[2] * n[3]);
}

// The smallest exact squared length of at least r^2 among the tuples searched.
inline long long shortestSquaredLength(double r, std::int32_t k) {
  long long best = std::numeric_limits<long long>::max();
  Tuple n;
  for (n[0] = 0; n[0] <= k; ++n[0])
    for (n[1] = 0; n[1] <= k; ++n[1])
      for (n[2] = 0; n[2] <= k; ++n[2])
        for (n[3] = 0; n[3] <= k; ++n[3]) {
          if (std::count(n.begin(), n.end(), 1) == 0) continue;
          const long long q = squaredLength(n);
          if (static_cast<long double>(q) >= static_cast<long double>(r) * r) best = std::min(best, q);
        }
  return best;
}

}  // namespace covergrid
