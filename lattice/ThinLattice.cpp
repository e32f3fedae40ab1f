#include "lattice/ThinLattice.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "lattice/LatticeGenerator.h"
#include "lattice/Small4.h"
#include "lattice/Voronoi.h"

namespace covergrid {

namespace {

constexpr double a4StarDensity = 1.7655285081493521;  // 2pi^2/(5sqrt5)
// (V4/V3) times the density of covering of A3*: the density of a layered
// covering per unit layer spacing.
constexpr double layerDensity = 1.7241;

Extended targetRadius2() {
  const Extended t = Extended{1} - ext(thinMargin);
  return t * t;
}

// Where the fit stops: the scale factor known to a relative `precision`, or
// the squared radius within a relative `precision` below its target.
struct FitPrecision {
  double precision;
};

// The fit of fittedGenerator to a chosen precision. Illinois steps on the
// squared radius as a function of s^2 (nearly linear while the same vertex of
// the cell stays the deepest), inside a bracket that always holds a factor
// whose radius is at most the target.
Matrix fit(const Matrix& g, FitPrecision p) {
  const Extended target = targetRadius2();
  const auto excess = [&](double s) { return coveringRadius2(scaledAcross(g, s)) - target; };

  double lo = 1, hi = 1;
  Extended fLo = excess(1), fHi = fLo;
  if (fLo > 0) {
    // Already wider than asked (no compression to undo): shrink until it covers.
    for (int i = 0; fLo > 0; ++i) {
      if (i == 60) throw std::runtime_error("the lattice cannot be fitted to its covering radius");
      hi = lo, fHi = fLo;
      lo = toDouble(ext(lo) * std::sqrt(target / (fLo + target)) * Extended{0.999});
      fLo = excess(lo);
    }
  } else {
    // Under a pure scaling the radius would grow like s: that step stays below
    // the target or lands near it; widen until the target is bracketed.
    hi = toDouble(ext(lo) * std::sqrt(target / (fLo + target)));
    for (int i = 0;; ++i) {
      if (i == 60) throw std::runtime_error("the lattice cannot be fitted to its covering radius");
      if (!(hi > lo)) hi = toDouble(ext(lo) * Extended{1.0001});
      fHi = excess(hi);
      if (fHi > 0) break;
      lo = hi, fLo = fHi;
      hi = toDouble(ext(hi) * Extended{1.25});
    }
  }

  int side = 0;  // which end moved last: -1 lo, +1 hi
  for (int i = 0; i < 100; ++i) {
    if (-fLo <= ext(p.precision) * target || hi - lo <= p.precision * lo) break;
    const Extended xLo = ext(lo) * ext(lo), xHi = ext(hi) * ext(hi);
    Extended x = xLo + (xHi - xLo) * (-fLo) / (fHi - fLo);
    // Keep the step inside the bracket: where it would land on an end (a flat
    // end, or an end almost at the root), bisect instead.
    double s = toDouble(std::sqrt(x));
    if (!(s > lo && s < hi)) s = toDouble((ext(lo) + ext(hi)) / 2);
    if (!(s > lo && s < hi)) break;
    const Extended f = excess(s);
    if (f <= 0) {
      lo = s, fLo = f;
      if (side == -1) fHi /= 2;
      side = -1;
    } else {
      hi = s, fHi = f;
      if (side == 1) fLo /= 2;
      side = 1;
    }
  }
  return scaledAcross(g, lo);
}

// Entries of rows 1..3 that the local optimisation moves: the components along
// the bin vector (the stacking of the layers) and the lower triangle of
// columns 1..3 (the shape of the layers). Upper entries stay zero.
constexpr std::array<std::size_t, 9> movable = {4, 5, 8, 9, 10, 12, 13, 14, 15};

// The search directions over the movable entries: each entry alone, then
// twenty-four mixed directions from a fixed-seed generator, so that a ridge
// of the covering radius (several deep holes at once) can still be climbed
// along. Uniform in [-1, 1] from 32-bit words, the same on every platform.
std::vector<std::array<double, 9>> searchDirections() {
  std::vector<std::array<double, 9>> directions;
  for (std::size_t i = 0; i < movable.size(); ++i) {
    std::array<double, 9> d{};
    d[i] = 1;
    directions.push_back(d);
  }
  std::uint32_t state = 0x2545F491u;
  const auto next = [&] {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;  // xorshift32
    return static_cast<double>(state) / 2147483648.0 - 1.0;
  };
  for (int k = 0; k < 24; ++k) {
    std::array<double, 9> d{};
    double n = 0;
    for (double& x : d) x = next(), n += x * x;
    for (double& x : d) x /= std::sqrt(n);
    directions.push_back(d);
  }
  return directions;
}

// The pattern search. A step that lowers the density is kept and taken again
// at twice its length while it keeps paying; a pass with no gain halves the
// step. Trials whose cell cannot be resolved are passed over.
Matrix optimised(const Matrix& start) {
  static const std::vector<std::array<double, 9>> directions = searchDirections();
  // A trial is only compared, so a coarse fit does; the result is fitted
  // finely once. The number of trials bounds the time (a cell costs about
  // 2 ms, a coarse fit some three cells).
  constexpr FitPrecision trialPrecision{1e-6};
  constexpr double firstStep = 1.0 / 16, lastStep = 1.0 / 2048;
  constexpr int maxTrials = 40;

  Matrix best = start;
  double bestDensity = densityOfGenerator(best);
  int trials = 0;
  const auto attempt = [&](const std::array<double, 9>& d, double step) {
    Matrix trial = best;
    for (std::size_t i = 0; i < movable.size(); ++i)
      trial[movable[i]] = toDouble(ext(trial[movable[i]]) + ext(step) * ext(d[i]));
    ++trials;
    try {
      Matrix fitted = fit(trial, trialPrecision);
      const double density = densityOfGenerator(fitted);
      // Gains below the fit's precision are noise, not progress.
      if (density < bestDensity * (1 - 1e-9)) {
        best = std::move(fitted), bestDensity = density;
        return true;
      }
    } catch (const std::runtime_error&) {
    }
    return false;
  };
  for (double step = firstStep; step >= lastStep && trials < maxTrials;) {
    bool gained = false;
    for (const auto& d : directions) {
      for (double sign : {1.0, -1.0}) {
        if (trials >= maxTrials) break;
        double s = sign * step;
        if (!attempt(d, s)) continue;
        gained = true;
        while (trials < maxTrials && attempt(d, s * 2)) s *= 2;
        break;
      }
    }
    if (!gained) step /= 2;
  }
  return best;
}

}  // namespace

Extended coveringRadius2(const Matrix& g) {
  const voronoi::Reduction reduced = voronoi::reduceBasis(voronoi::widen(g));
  const auto relevant = voronoi::relevantVectors(reduced.basis);
  const voronoi::Cell cell = voronoi::voronoiCell(relevant, reduced.basis);
  const Extended det = std::fabs(voronoi::determinant(reduced.basis));
  if (!(std::fabs(cell.volume - det) <= Extended{1e-9} * det))
    throw std::runtime_error("the Voronoi cell of the lattice is incomplete");
  return cell.coveringRadius2;
}

Matrix scaledAcross(const Matrix& g, double s) {
  Matrix m = g;
  for (std::size_t i = 1; i < 4; ++i)
    for (std::size_t j = 1; j < 4; ++j) m[4 * i + j] = toDouble(ext(g[4 * i + j]) * ext(s));
  return m;
}

Matrix fittedGenerator(const Matrix& g) { return fit(g, FitPrecision{1e-12}); }

Matrix thinGenerator(const Matrix& standard) {
  Matrix thin = standard;
  try {
    thin = fit(optimised(fittedGenerator(standard)), FitPrecision{1e-12});
  } catch (const std::runtime_error&) {
    return standard;  // no resolvable cell to fit: keep the lattice that covers
  }
  return densityOfGenerator(thin) < densityOfGenerator(standard) ? thin : standard;
}

double thinDensityBound(double l) { return std::fmax(a4StarDensity, layerDensity / l); }

}  // namespace covergrid
