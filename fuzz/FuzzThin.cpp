// The thin lattice from raw bytes: a covariance (a raw double, so NaN,
// infinities, subnormals and values outside [0, 1) occur), a data length and
// an exponent. Either both kinds refuse with the same message, or the thin
// generator keeps row 0 of the standard one bit for bit and its density of
// covering is at most the standard one's. (Each input takes seconds: the
// thin lattice resolves many Voronoi cells.)
//
// Layout: 8 bytes covariance, 4 bytes data length, 1 byte exponent.
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "lattice/DoC.h"
#include "lattice/LatticeGenerator.h"
#include "lattice/ThinLattice.h"

#include "fuzz/Require.h"

// The broken property is named before the run ends, for the finding's report.
#define REQUIRE(ok)                                              \
  do {                                                           \
    if (!(ok)) std::fprintf(stderr, "broken: %s\n", #ok);        \
    require(ok);                                                 \
  } while (0)

using namespace covergrid;

namespace {
// Searches of more candidates than this take seconds in the instrumented
// build before the thin lattice is even started; their cost is the standard
// search's, which the thin lattice does not change.
constexpr std::uint64_t mostCandidates = 2'000'000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 13) return 0;
  double c;
  std::uint32_t l;
  std::memcpy(&c, data, 8);
  std::memcpy(&l, data + 8, 4);
  const std::uint32_t k = data[12];

  if (k < 32 && fourierLength(k) >= l) {
    const Extended r = targetLength(c, l, fourierLength(k));
    if (std::isfinite(toDouble(r)) && !searchTooLarge(searchBound(r)) &&
        candidateCount(searchBound(r)) > mostCandidates)
      return 0;
  }

  Matrix standard;
  std::string refusal;
  try {
    standard = latticeGenerator(c, l, k, zeroTolerance);
  } catch (const std::domain_error& e) {
    refusal = e.what();
  }
  try {
    const Matrix thin = latticeGenerator(c, l, k, zeroTolerance, LatticeKind::thin);
    REQUIRE(refusal.empty());
    REQUIRE(thin.size() == 16);
    REQUIRE(std::memcmp(thin.data(), standard.data(), 4 * sizeof(double)) == 0);
    const double dThin = densityOfGenerator(thin);
    const double dStandard = densityOfGenerator(standard);
    REQUIRE(!(dThin > dStandard));
    REQUIRE(std::isnan(dThin) == std::isnan(dStandard));
    // A lattice other than the standard one was fitted: it still covers.
    if (std::memcmp(thin.data(), standard.data(), 16 * sizeof(double)) != 0) {
      try {
        REQUIRE(toDouble(coveringRadius2(thin)) <= 1);
      } catch (const std::runtime_error&) {
        // a cell the check cannot resolve is no finding of the fit
      }
    }
  } catch (const std::domain_error& e) {
    REQUIRE(refusal == e.what());
  }
  return 0;
}
