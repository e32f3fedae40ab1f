// The exact covariance of the phase model from raw doubles: a short Y/X
// series (kept whole, or fitted by small stretches), an initial time and
// offsets; and the worst covariance of a grid (generator, Fisher matrix) over
// such a series. Every double comes from the bytes, so subnormals, NaN,
// infinities and huge or tiny scales all occur.
//
// Layout: byte 0 chooses the mode (bit 0: worst covariance) and byte 1 the
// fit (0: series kept whole; otherwise a small degree and stretch length so
// that short series are fitted too); byte 2 gives the sample count 5..260.
// Then doubles: the initial time, four offsets, and for the worst covariance
// the 16 generator and 16 Fisher entries (rows); then Y and X, sample by
// sample. Doubles past the end of the input repeat the series' values read so
// far (zeros when none), so a short input still makes a full series.
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ephemeris/ExactCovariance.h"
#include "ephemeris/WorstCovariance.h"

#include "fuzz/Require.h"

// The broken property is named before the run ends, for the finding's report.
#define REQUIRE(ok)                                              \
  do {                                                           \
    if (!(ok)) std::fprintf(stderr, "broken: %s\n", #ok);        \
    require(ok);                                                 \
  } while (0)

using namespace covergrid;

namespace {

class Doubles {
 public:
  Doubles(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ + 8 <= size_; }
  double next() {
    double v = 0;
    if (!more()) return v;
    std::memcpy(&v, data_ + at_, 8);
    at_ += 8;
    return v;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

// Whether every phase of w over the nodes of s is finite: then C is a number.
bool phasesFinite(const PhaseSeries& s, double x, const Offset& w) {
  for (std::size_t i = 0; i < s.nodeCount(); ++i) {
    const double tx = s.t[i] + x;
    const double p = w[0] * s.t[i] + w[1] * (tx * tx) + w[2] * s.y[i] + w[3] * s.x[i];
    if (!std::isfinite(p)) return false;
  }
  return true;
}

bool largestPhaseBelow(const PhaseSeries& s, double x, const Offset& w, double limit) {
  for (std::size_t i = 0; i < s.nodeCount(); ++i) {
    const double tx = s.t[i] + x;
    const double p = w[0] * s.t[i] + w[1] * (tx * tx) + w[2] * s.y[i] + w[3] * s.x[i];
    if (!(std::fabs(p) < limit)) return false;
  }
  return true;
}

// A covariance is |a sum of weights times unit phasors|², the weights
// positive with sum 1: at most 1 up to the rounding of the sum.
bool inUnitRange(double c) { return c >= 0 && c <= 1 + 1e-12; }

bool isRefusal(const std::exception& e) {
  const std::string m = e.what();
  return m.rfind("Worst covariance: ", 0) == 0 || m.rfind("the grid generator is", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool worst = data[0] & 1;
  const unsigned fitChoice = data[1];
  const std::size_t n = 5 + data[2];
  Doubles in(data + 3, size - 3);

  const double time = in.next();
  Offset w{};
  for (double& v : w) v = in.next();
  Matrix generator(16), fisher(16);
  if (worst) {
    for (double& v : generator) v = in.next();
    for (double& v : fisher) v = in.next();
  }
  Series y(n), x(n);
  std::vector<double> read;
  for (std::size_t i = 0; i < n; ++i) {
    if (in.more()) {
      y[i] = in.next();
      read.push_back(y[i]);
      x[i] = in.more() ? in.next() : 0;
      read.push_back(x[i]);
    } else {
      y[i] = read.empty() ? 0 : read[(2 * i) % read.size()];
      x[i] = read.empty() ? 0 : read[(2 * i + 1) % read.size()];
    }
  }

  PhaseFitOptions options;
  if (fitChoice != 0) {
    options.degree = 1 + fitChoice % 4;
    options.nodes = options.degree + 1 + (fitChoice / 4) % 4;
    options.minSamples = 2 * (options.degree + 1);
    options.maxSamples = options.minSamples << (1 + (fitChoice / 16) % 3);
    options.fitSamples = options.minSamples + (fitChoice / 64);
    options.wholeBelow = options.minSamples;
  }
  // Valid options and n >= 5: building the series never fails.
  const PhaseSeries s = phaseSeries(y, x, options);
  double weights = 0;
  for (double v : s.weight) {
    REQUIRE(v > 0);
    weights += v;
  }
  REQUIRE(std::fabs(weights - 1) < 1e-12);

  const double c = exactCovariance(s, time, w);
  if (phasesFinite(s, time, w)) {
    REQUIRE(inUnitRange(c));
    // Kept whole, the sum is the full Simpson sum of the reference.
    if (s.stretches == 0 && largestPhaseBelow(s, time, w, 1e3)) {
      const double full = exactCovarianceFull(y, x, time, w);
      REQUIRE(std::fabs(c - full) < 1e-9);
    }
  } else {
    REQUIRE(std::isnan(c));
  }
  if (!worst) return 0;

  WorstCovarianceOptions small;
  small.samplePoints = 64;
  small.lowStarts = 2;
  small.randomStarts = 2;
  small.evaluationsPerStart = 40;
  small.widerCheck = false;
  try {
    const WorstCovariance r = worstCovariance(generator, fisher, time, s, small);
    // Every covariance compared was a number: the worst is one too, and no
    // sample point lies below it (both over the same neighbourhood).
    REQUIRE(inUnitRange(r.worst));
    REQUIRE(r.worst <= r.mean * (1 + 1e-12) + 1e-12);
    REQUIRE(!(r.fisherWorst > 1));
    // The comparison with farther templates at the worst point only raises
    // it (short series, nearly periodic, compare well far away), within C's range.
    small.widerCheck = true;
    const WorstCovariance wider = worstCovariance(generator, fisher, time, s, small);
    REQUIRE(inUnitRange(wider.worst));
    REQUIRE(wider.worst >= r.worst);
  } catch (const std::domain_error& e) {
    REQUIRE(isRefusal(e));
  } catch (const std::runtime_error& e) {
    REQUIRE(isRefusal(e));
  }
  return 0;
}
