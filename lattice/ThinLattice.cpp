#include "lattice/ThinLattice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <optional>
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
template <class Radius2>
Matrix fitWith(const Matrix& g, FitPrecision p, const Radius2& radius2) {
  const Extended target = targetRadius2();
  const auto excess = [&](double s) { return radius2(scaledAcross(g, s)) - target; };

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

Matrix fit(const Matrix& g, FitPrecision p) { return fitWith(g, p, coveringRadius2); }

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

// The covering radius near one lattice, without a new Voronoi cell. Each
// vertex of the cell lies on the bisectors of (at least) four lattice vectors,
// held as integer combinations of the generator's rows; while the cell keeps
// its shape, the vertex of a nearby generator is where those four bisectors
// meet, one 4x4 solve. Vertices on more than four facets split when the
// lattice moves: each four independent of their facets give one point. Only
// vertices within reach of the deepest are kept, one of each pair +-x.
class CellModel {
 public:
  explicit CellModel(const Matrix& g) {
    const voronoi::Reduction reduced = voronoi::reduceBasis(voronoi::widen(g));
    const auto relevant = voronoi::relevantVectors(reduced.basis);
    const voronoi::Cell cell = voronoi::voronoiCell(relevant, reduced.basis);
    // Facet f: +relevant[f/2] for even f, minus it for odd f, in generator rows.
    const auto facet = [&](int f) {
      Combination c{};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) c[j] += relevant[f / 2].coefficients[i] * reduced.transform[i][j];
      if (f & 1)
        for (auto& x : c) x = -x;
      return c;
    };
    for (std::size_t v = 0; v < cell.vertices.size(); ++v) {
      if (voronoi::norm2(cell.vertices[v]) < reach * cell.coveringRadius2) continue;
      const std::uint32_t mask = cell.facets[v];
      // One of each pair: the one whose lowest facet is a + facet.
      if (mask == 0 || (std::countr_zero(mask) & 1)) continue;
      std::vector<int> on;
      for (int f = 0; f < 32; ++f)
        if (mask >> f & 1) on.push_back(f);
      if (on.size() > 8) on.resize(8);
      const int n = static_cast<int>(on.size());
      for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
          for (int c = b + 1; c < n; ++c)
            for (int d = c + 1; d < n; ++d) {
              const Vertex vertex{facet(on[a]), facet(on[b]), facet(on[c]), facet(on[d])};
              if (solve(vertex, g)) vertices_.push_back(vertex);
            }
    }
  }

  // The largest squared vertex norm for the generator g.
  Extended operator()(const Matrix& g) const {
    Extended largest = 0;
    for (const Vertex& v : vertices_)
      if (const auto x = solve(v, g)) largest = std::max(largest, *x);
    return largest;
  }

 private:
  using Combination = std::array<std::int64_t, 4>;
  using Vertex = std::array<Combination, 4>;
  // Vertices whose squared norm is below this share of the deepest cannot
  // become the deepest within the moves of one round.
  static constexpr Extended reach = 0.8L;

  // |x|^2 for the x with u_j.x = |u_j|^2/2, u_j the lattice vectors of v; empty
  // when they are (nearly) dependent. Gaussian elimination, partial pivoting.
  static std::optional<Extended> solve(const Vertex& v, const Matrix& g) {
    std::array<std::array<Extended, 5>, 4> a{};
    for (int j = 0; j < 4; ++j) {
      Extended length2 = 0;
      for (int k = 0; k < 4; ++k) {
        Extended u = 0;
        for (int r = 0; r < 4; ++r) u += static_cast<Extended>(v[j][r]) * ext(g[4 * r + k]);
        a[j][k] = u;
        length2 += u * u;
      }
      a[j][4] = length2 / 2;
    }
    Extended scale = 0;
    for (const auto& row : a) scale = std::max(scale, std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2] + row[3] * row[3]));
    for (int col = 0; col < 4; ++col) {
      int pivot = col;
      for (int r = col + 1; r < 4; ++r)
        if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
      if (!(std::fabs(a[pivot][col]) > 1e-9L * scale)) return std::nullopt;
      std::swap(a[col], a[pivot]);
      for (int r = col + 1; r < 4; ++r) {
        const Extended m = a[r][col] / a[col][col];
        for (int k = col; k < 5; ++k) a[r][k] -= m * a[col][k];
      }
    }
    std::array<Extended, 4> x{};
    for (int col = 3; col >= 0; --col) {
      Extended sum = a[col][4];
      for (int k = col + 1; k < 4; ++k) sum -= a[col][k] * x[k];
      x[col] = sum / a[col][col];
    }
    return x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + x[3] * x[3];
  }

  std::vector<Vertex> vertices_;
};

// The largest change of a movable entry between two generators.
double displacement(const Matrix& a, const Matrix& b) {
  double d = 0;
  for (std::size_t i : movable) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

// The local optimisation, in rounds. A round builds the cell model of the
// best lattice so far and runs a pattern search on it: a step that lowers the
// density (each trial fitted with the model) is kept and taken again at twice
// its length while it pays; a pass with no gain halves the step; no trial
// leaves the trust radius around the round's start. The round's result is
// then fitted with exact cells: kept when it is thinner, else the trust radius
// shrinks (the cell changed its shape within it).
Matrix optimised(const Matrix& start) {
  static const std::vector<std::array<double, 9>> directions = searchDirections();
  constexpr FitPrecision modelPrecision{1e-9}, exactPrecision{1e-10};
  constexpr double lastStep = 1.0 / 4096;
  constexpr int rounds = 8, trialsPerRound = 250;

  Matrix best = start;
  double bestDensity = densityOfGenerator(best);
  double radius = 1.0 / 8;
  for (int round = 0; round < rounds && radius >= lastStep; ++round) {
    const CellModel model(best);
    const auto modelRadius2 = [&](const Matrix& g) { return model(g); };
    Matrix current = best;
    double currentDensity = bestDensity;
    int trials = 0;
    const auto attempt = [&](const std::array<double, 9>& d, double step) {
      Matrix trial = current;
      for (std::size_t i = 0; i < movable.size(); ++i)
        trial[movable[i]] = toDouble(ext(trial[movable[i]]) + ext(step) * ext(d[i]));
      ++trials;
      try {
        Matrix fitted = fitWith(trial, modelPrecision, modelRadius2);
        const double density = densityOfGenerator(fitted);
        if (density < currentDensity * (1 - 1e-10) && displacement(fitted, best) <= radius) {
          current = std::move(fitted), currentDensity = density;
          return true;
        }
      } catch (const std::runtime_error&) {
      }
      return false;
    };
    for (double step = radius / 2; step >= lastStep && trials < trialsPerRound;) {
      bool gained = false;
      for (const auto& d : directions)
        for (double sign : {1.0, -1.0}) {
          if (trials >= trialsPerRound) break;
          double s = sign * step;
          if (!attempt(d, s)) continue;
          gained = true;
          while (trials < trialsPerRound && attempt(d, s * 2)) s *= 2;
          break;
        }
      if (!gained) step /= 2;
    }
    if (current == best) break;  // no move pays, even on the model
    bool kept = false;
    try {
      Matrix exact = fit(current, exactPrecision);
      // Gains below the fit's precision are noise, not progress.
      if (densityOfGenerator(exact) < bestDensity * (1 - 1e-9)) {
        best = std::move(exact), bestDensity = densityOfGenerator(best);
        kept = true;
      }
    } catch (const std::runtime_error&) {
    }
    if (!kept) radius /= 4;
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
