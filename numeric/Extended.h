#pragma once
// The 80-bit extended floating-point type in which every intermediate value of
// the grid computation is formed, and the one helper that rounds it to double.
//
// Which lattice vector is selected depends on the exact rounding points, so the
// type must have a 64-bit significand. Where it does not, the build stops unless
// COVERGRID_ALLOW_INEXACT is defined (then results may differ in the last bits).
#include <limits>

namespace covergrid {

using Extended = long double;

#ifndef COVERGRID_ALLOW_INEXACT
static_assert(std::numeric_limits<Extended>::digits == 64,
              "covergrid needs long double to be the 80-bit extended format (64-bit "
              "significand, as on x86-64 with GCC or Clang). Configure with "
              "-DCOVERGRID_ALLOW_INEXACT=ON to accept results that are not bit-identical.");
#endif

// Rounds an extended value to the nearest double: the one place where a value
// leaves the extended format. Every call marks a rounding point of the algorithm.
inline double toDouble(Extended x) { return static_cast<double>(x); }

// Widens a double to the extended format (exact).
inline Extended ext(double x) { return static_cast<Extended>(x); }

}  // namespace covergrid
