// Arbitrary doubles as a grid generator, a Fisher matrix and a covariance:
// subnormals, NaN, infinities and scales far apart all reach certification.
// It either gives a certificate that is consistent in itself, or refuses with
// one of its plain messages, always within a bounded time.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/certify/Certify.h"

#include "fuzz/Require.h"

using namespace covergrid;

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool knownRefusal(const std::string& m) {
  for (const char* known :
       {"the grid generator holds a value that is not a finite number",
        "the Fisher matrix holds a value that is not a finite number", "the covariance must lie in [0, 1)",
        "the Fisher matrix is not symmetric", "the Fisher matrix is not positive definite",
        "the grid generator is singular: its rows do not span four dimensions",
        "the grid's figures (volume per grid point, covering radius) lie beyond the range of a double"})
    if (m == known) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // 16 + 16 doubles, then optionally a covariance and one byte of options.
  if (size < 32 * sizeof(double)) return 0;
  double raw[33] = {};
  std::memcpy(raw, data, std::min(size, sizeof raw));
  const Matrix generator(raw, raw + 16), fisher(raw + 16, raw + 32);
  std::optional<double> covariance;
  if (size >= sizeof raw) covariance = raw[32];
  CertifyOptions options;
  if (size > sizeof raw && (data[sizeof raw] & 1)) {
    // Matrices held in memory, as the tests and the module's callers give them.
    options.precision.digits = 16;
    options.precision.zero = 0;
  }

  const auto start = std::chrono::steady_clock::now();
  try {
    const Certificate c = certify(generator, fisher, covariance, options);
    require(std::isnormal(c.determinant) && std::isnormal(c.coveringRadius2));
    require(c.relevantPairs >= 4 && c.relevantPairs <= 15);
    require(c.coveringRadius2 >= 0 && c.volumeMismatch >= 0);
    require(c.tolerance >= 1e-12);
    for (double h : c.deepHole) require(h >= 0 && h <= 1);
    if (c.cellComplete && std::isnormal(c.coveringRadius2) && std::isnormal(c.determinant)) {
      // No four-dimensional lattice covers more thinly than A4*; a complete
      // cell whose thickness says otherwise has a wrong radius.
      require(c.thickness >= a4StarThickness * (1 - 1e-6) || !std::isfinite(c.thickness));
    }
    require(c.covariance == covariance);
    if (!covariance) require(c.verdict == Verdict::measured || c.verdict == Verdict::cellIncomplete);
    if (c.certified()) require(c.cellComplete && c.tolerance <= options.maxTolerance);
  } catch (const MalformedInput& e) {
    require(knownRefusal(e.what()));
  } catch (const std::runtime_error& e) {
    require(startsWith(e.what(), "the grid generator is too badly conditioned"));
  }
  // A generator that cannot be certified is refused quickly, not searched
  // for ever (the limit leaves room for the sanitizers' slowdown).
  require(std::chrono::steady_clock::now() - start < std::chrono::seconds(5));
  return 0;
}
