#include "lattice/ThinLattice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "lattice/LatticeGenerator.h"
#include "lattice/LatticeN.h"
#include "lattice/Small4.h"
#include "lattice/VertexSolve.h"
#include "lattice/Voronoi.h"

namespace covergrid {

namespace {

constexpr double a4StarDensity = 1.7655285081493521;  // 2pi^2/(5sqrt5)
// (V4/V3) times the density of covering of A3*: the density of a layered
// covering per unit layer spacing.
constexpr double layerDensity = 1.7241;

// The covering radius of a cell made from `basis`, once its volume shows no
// vertex missing; std::runtime_error where it does.
template <std::size_t N>
Extended completeRadius2(const voronoi::Mat<N>& basis, const voronoi::CellOf<N>& cell) {
  if (!voronoi::isComplete<N>(cell, basis)) throw std::runtime_error("the Voronoi cell of the lattice is incomplete");
  return cell.coveringRadius2;
}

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
// whose radius is at most the target. `hopeless(hi)`, asked each time an
// upper end hi of the bracket is found (its radius above the target), ends
// the fit without a result when it says true: the factor lies below hi.
template <class Radius2, class Hopeless>
std::optional<Matrix> fitUnless(const Matrix& g, FitPrecision p, const Radius2& radius2, const Hopeless& hopeless) {
  const Extended target = targetRadius2();
  const auto excess = [&](double s) { return radius2(scaledAcross(g, s)) - target; };

  double lo = 1, hi = 1;
  Extended fLo = excess(1), fHi = fLo;
  if (fLo > 0) {
    // Already wider than asked (no compression to undo): shrink until it covers.
    for (int i = 0; fLo > 0; ++i) {
      if (i == 60) throw std::runtime_error("the lattice cannot be fitted to its covering radius");
      hi = lo, fHi = fLo;
      if (hopeless(hi)) return std::nullopt;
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
      if (fHi > 0) {
        if (hopeless(hi)) return std::nullopt;
        break;
      }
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
      if (hopeless(hi)) return std::nullopt;
      if (side == 1) fLo /= 2;
      side = 1;
    }
  }
  return scaledAcross(g, lo);
}

template <class Radius2>
Matrix fitWith(const Matrix& g, FitPrecision p, const Radius2& radius2) {
  return *fitUnless(g, p, radius2, [](double) { return false; });
}

// Whether row 0 of the 4x4 g lies along axis 0 (to the rounding of the
// Givens steps): then scaledAcross(g, s) is g·diag(1, s, s, s) and |det| is
// s³|det g|, so a fit whose bracket ends at hi ends with at most the
// determinant at hi (to rounding, some 1e-14).
bool alongAxis0(const Matrix& g) {
  const double limit = 1e-14 * std::fabs(g[0]);
  return matrixOrder(g) == 4 && std::fabs(g[1]) <= limit && std::fabs(g[2]) <= limit && std::fabs(g[3]) <= limit;
}

// The fit of g, ended (empty) as soon as its density can no longer fall
// below `below` by more than rounding.
template <class Radius2>
std::optional<Matrix> fitBelow(const Matrix& g, FitPrecision p, const Radius2& radius2, double below) {
  // A relative 5e-11 is far above the rounding and far below the gains the
  // fits look for (1e-10 and more).
  const auto hopeless = [&](double hi) { return densityOfGenerator(scaledAcross(g, hi)) >= below * (1 + 5e-11); };
  if (!alongAxis0(g)) return fitUnless(g, p, radius2, [](double) { return false; });
  return fitUnless(g, p, radius2, hopeless);
}

Matrix fit(const Matrix& g, FitPrecision p) { return fitWith(g, p, coveringRadius2); }

// A four-dimensional lattice's Voronoi cell with the reduction and relevant
// vectors it was made from.
struct MadeCell {
  Matrix g;
  voronoi::Reduction reduced;
  std::vector<voronoi::RelevantVector> relevant;
  voronoi::Cell cell;
};

// The last few cells of one construction, by the generator's bits: the exact
// fit that ends a round of the local optimisation has already made the cell
// of the lattice it keeps, which the next round's model and the closing fit
// start from, and the search comes back to lattices met up to a dozen cells
// earlier. The same cells as made afresh, so the same results.
class RecentCells {
 public:
  // The cell of g; valid until the next call. Throws what the cell throws.
  const MadeCell& of(const Matrix& g) {
    for (const std::optional<MadeCell>& k : kept_)
      if (k && sameBits(k->g, g)) return *k;
    voronoi::Reduction reduced = voronoi::reduceBasis(voronoi::widen(g));
    std::vector<voronoi::RelevantVector> relevant = voronoi::relevantVectors(reduced.basis);
    voronoi::Cell cell = voronoi::voronoiCell(relevant, reduced.basis);
    next_ = (next_ + 1) % kept_.size();
    return kept_[next_].emplace(MadeCell{g, reduced, std::move(relevant), std::move(cell)});
  }
  // As coveringRadius2(g).
  Extended radius2(const Matrix& g) {
    const MadeCell& made = of(g);
    return completeRadius2<4>(made.reduced.basis, made.cell);
  }

 private:
  static bool sameBits(const Matrix& a, const Matrix& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
             return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
           });
  }
  std::array<std::optional<MadeCell>, 16> kept_;
  std::size_t next_ = 0;
};

// fit, the cells of four-dimensional lattices taken from and kept in `cells`.
Matrix fit(const Matrix& g, FitPrecision p, RecentCells& cells) {
  return fitWith(g, p, [&cells](const Matrix& m) { return cells.radius2(m); });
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

// The covering radius near one lattice, without a new Voronoi cell. Each
// vertex of the cell lies on the bisectors of (at least) four lattice vectors,
// held as integer combinations of the generator's rows; while the cell keeps
// its shape, the vertex of a nearby generator is where those four bisectors
// meet, one 4x4 solve. Vertices on more than four facets split when the
// lattice moves: each four independent of their facets give one point. Only
// vertices within reach of the deepest are kept, one of each pair +-x.
class CellModel {
 public:
  explicit CellModel(const MadeCell& made) {
    const Matrix& g = made.g;
    const voronoi::Reduction& reduced = made.reduced;
    const std::vector<voronoi::RelevantVector>& relevant = made.relevant;
    const voronoi::Cell& cell = made.cell;
    // Facet f: +relevant[f/2] for even f, minus it for odd f, in generator rows.
    facets_.resize(2 * relevant.size());
    for (std::size_t f = 0; f < facets_.size(); ++f) {
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
          facets_[f][j] += static_cast<double>(relevant[f / 2].coefficients[i] * reduced.transform[i][j]);
      if (f & 1)
        for (double& x : facets_[f]) x = -x;
    }
    const Vectors u = vectorsOf(g);
    std::vector<Vertex> candidates;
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
            for (int d = c + 1; d < n; ++d) candidates.push_back({on[a], on[b], on[c], on[d]});
    }
    const std::size_t candidateCount = candidates.size();
    padded(candidates);
    std::vector<PivotRows> pivots;
    for (std::size_t i = 0; i < candidates.size(); i += solveLaneCount) {
      const VertexNorms solved = solveVertices(u.data(), &candidates[i]);
      for (std::size_t l = 0; l < solveLaneCount && i + l < candidateCount; ++l)
        if (solved.solvable[l]) vertices_.push_back(candidates[i + l]), pivots.push_back(solved.pivots[l]);
    }
    std::vector<char> used(facets_.size() / 2, 0);
    for (const Vertex& v : vertices_)
      for (int f : v) used[f / 2] = 1;
    for (std::size_t p = 0; p < used.size(); ++p)
      if (used[p]) usedPairs_.push_back(p);
    padded(vertices_);
    padded(pivots);
    // Each vertex's facets in the order of its pivots here: nearby generators
    // keep that order, and their vertices are solved without row exchanges.
    ordered_.resize(vertices_.size());
    orders_.resize(vertices_.size() / solveLaneCount);
    for (std::size_t i = 0; i < vertices_.size(); i += solveLaneCount) {
      std::array<PivotRows, solveLaneCount> lanes;
      std::copy_n(pivots.begin() + static_cast<std::ptrdiff_t>(i), solveLaneCount, lanes.begin());
      orderAfter(i, lanes);
    }
    scratch_.resize(facets_.size());
  }

  // The largest squared vertex norm for the generator g.
  Extended operator()(const Matrix& g) const {
    vectorsOfUsed(g, scratch_);
    double largest = 0;
    for (std::size_t i = 0; i < vertices_.size(); i += solveLaneCount) {
      VertexNorms solved = solveInPivotOrder(scratch_.data(), &ordered_[i], orders_[i / solveLaneCount]);
      if (std::find(solved.ordered.begin(), solved.ordered.end(), false) != solved.ordered.end()) {
        solved = solveVertices(scratch_.data(), &vertices_[i]);
        orderAfter(i, solved.pivots);  // the next generators are near this one
      }
      for (std::size_t l = 0; l < solveLaneCount; ++l)
        if (solved.solvable[l]) largest = std::max(largest, solved.norm2[l]);
    }
    return largest;
  }

 private:
  // A vertex: four facets, by index.
  using Vertex = VertexRows;
  // Each facet's lattice vector u (entries 0..3) and |u|^2/2 (entry 4): its
  // hyperplane u.x = |u|^2/2, a row of the vertices' systems. The model only
  // guides the search, so double precision does.
  using Vectors = std::vector<Hyperplane>;
  // Vertices whose squared norm is below this share of the deepest cannot
  // become the deepest within the moves of one round.
  static constexpr Extended reach = 0.8L;

  Vectors vectorsOf(const Matrix& g) const {
    Vectors u(facets_.size());
    for (std::size_t f = 0; f < facets_.size(); ++f) {
      double length2 = 0;
      for (int k = 0; k < 4; ++k) {
        double x = 0;
        for (int r = 0; r < 4; ++r) x += facets_[f][r] * g[4 * r + k];
        u[f][k] = x;
        length2 += x * x;
      }
      u[f][4] = length2 / 2;
    }
    return u;
  }

  // vectorsOf's vectors of the facets the vertices lie on, into u (others
  // left as they were). Facet 2p+1's vector is minus facet 2p's: its sums
  // are the same products negated, so the same numbers up to the sign of a
  // zero, which the squared norms do not see.
  void vectorsOfUsed(const Matrix& g, Vectors& u) const {
    for (std::size_t p : usedPairs_) {
      const std::size_t f = 2 * p;
      double length2 = 0;
      for (int k = 0; k < 4; ++k) {
        double x = 0;
        for (int r = 0; r < 4; ++r) x += facets_[f][r] * g[4 * r + k];
        u[f][k] = x;
        u[f + 1][k] = -x;
        length2 += x * x;
      }
      u[f][4] = u[f + 1][4] = length2 / 2;
    }
  }

  // The vertices from i (one lane group) to be solved in the order of the
  // given pivots.
  void orderAfter(std::size_t i, const std::array<PivotRows, solveLaneCount>& pivots) const {
    PivotOrder& order = orders_[i / solveLaneCount];
    order = pivotOrder(pivots);
    for (std::size_t l = 0; l < solveLaneCount; ++l)
      for (int s = 0; s < 4; ++s) ordered_[i + l][s] = vertices_[i + l][order.rows[l][s]];
  }

  // A whole number of lanes: the last vertex repeated, which leaves the
  // largest norm as it is.
  template <class T>
  static void padded(std::vector<T>& perVertex) {
    while (!perVertex.empty() && perVertex.size() % solveLaneCount != 0) perVertex.push_back(perVertex.back());
  }

  std::vector<std::array<double, 4>> facets_;  // coefficients on the generator's rows
  std::vector<Vertex> vertices_;
  // vertices_' facets in the order of their pivots in the last solve that
  // needed row exchanges, and that order for each lane group: which rows
  // are taken first never changes a result, only how fast it comes.
  mutable std::vector<Vertex> ordered_;
  mutable std::vector<PivotOrder> orders_;
  std::vector<std::size_t> usedPairs_;  // facet pairs p with facet 2p or 2p+1 in a vertex
  mutable Vectors scratch_;             // the vectors of the last generator evaluated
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
Matrix optimised(const Matrix& start, RecentCells& cells) {
  static const std::vector<std::array<double, 9>> directions = searchDirections();
  constexpr FitPrecision modelPrecision{1e-9}, exactPrecision{1e-10};
  constexpr double lastStep = 1.0 / 4096;
  constexpr int rounds = 20, trialsPerRound = 500;

  Matrix best = start;
  double bestDensity = densityOfGenerator(best);
  double radius = 1.0 / 8;
  for (int round = 0; round < rounds && radius >= lastStep; ++round) {
    std::optional<CellModel> model;
    try {
      model.emplace(cells.of(best));
    } catch (const std::runtime_error&) {
      break;  // no resolvable cell here: keep what the fit gave
    }
    const auto modelRadius2 = [&](const Matrix& g) { return (*model)(g); };
    Matrix current = best;
    double currentDensity = bestDensity;
    int trials = 0;
    const auto attempt = [&](const std::array<double, 9>& d, double step) {
      Matrix trial = current;
      for (std::size_t i = 0; i < movable.size(); ++i)
        trial[movable[i]] = toDouble(ext(trial[movable[i]]) + ext(step) * ext(d[i]));
      ++trials;
      // The components along the bin vector (column 0) are not scaled by the
      // fit: one beyond the trust radius already rules the trial out.
      for (std::size_t i : {4, 8, 12})
        if (std::fabs(trial[i] - best[i]) > radius) return false;
      try {
        // Ended where even the gain asked for below (1e-10) is out of reach.
        const std::optional<Matrix> found =
            fitBelow(trial, modelPrecision, modelRadius2, currentDensity * (1 - 1e-10));
        if (!found) return false;
        const Matrix& fitted = *found;
        const double density = densityOfGenerator(fitted);
        if (density < currentDensity * (1 - 1e-10) && displacement(fitted, best) <= radius) {
          current = fitted, currentDensity = density;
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
      // Gains below the fit's precision are noise, not progress; a fit that
      // can no longer show more ends early, kept no more than one that throws.
      const double below = bestDensity * (1 - 1e-9);
      std::optional<Matrix> exact =
          fitBelow(current, exactPrecision, [&cells](const Matrix& m) { return cells.radius2(m); }, below);
      if (exact && densityOfGenerator(*exact) < below) {
        best = std::move(*exact), bestDensity = densityOfGenerator(best);
        kept = true;
      }
    } catch (const std::runtime_error&) {
    }
    if (!kept) radius /= 4;
  }
  return best;
}

// The orbit of the vector sum n_r b_r of A4* under the lattice's symmetries.
// In five coordinates b_0 = -sqrt(5/2) u_0 and b_r = sqrt(5/2) u_r, with
// u_k = (1,1,1,1,1)/5 - e_k (the Gram matrix of baseGenerator), so the vector
// is sqrt(5/2)/5 W with W_k = a - 5 c_k, c = (-n0, n1, n2, n3, 0) and a the
// sum of c. The symmetries of A4* permute the five coordinates and change
// the sign of all, so the smaller of W sorted and -W sorted names the orbit:
// vectors of one orbit give congruent lattices.
std::array<int, 5> orbitKey(const std::array<std::uint16_t, 4>& n) {
  const int c[5] = {-n[0], n[1], n[2], n[3], 0};
  const int a = c[0] + c[1] + c[2] + c[3];
  std::array<int, 5> w, negated;
  for (int k = 0; k < 5; ++k) w[k] = a - 5 * c[k], negated[k] = -w[k];
  std::sort(w.begin(), w.end());
  std::sort(negated.begin(), negated.end());
  return std::min(w, negated);
}

// The start of the local optimisation: the plain fit of the standard lattice,
// or of A4* put on the bin vector by another of its vectors, whichever is
// thinnest. A vector a little shorter or longer than the bin (compressed or
// stretched to it) often fits far better than the shortest one at least as
// long. One vector of each orbit is tried, the orbits nearest the bin's length
// first, at most `orbits` of them; every one gets the standard row 0.
Matrix bestStart(const Matrix& standard, double tolerance, RecentCells& cells) {
  constexpr double window = 1.25;  // lengths from R/window to R*window
  constexpr std::size_t orbits = 12;
  constexpr int largestCoefficient = 10;
  constexpr FitPrecision rankingPrecision{1e-7};

  const double r = std::fabs(standard[0]);
  const Matrix b = baseGenerator();
  struct Choice {
    double distance;  // max(|v|/R, R/|v|): correctly rounded, the same everywhere
    std::array<int, 5> key;
    std::array<std::uint16_t, 4> n;
  };
  std::vector<Choice> choices;
  const int bound = std::min(largestCoefficient, searchBound(ext(r * window)));
  std::array<std::uint16_t, 4> n{};
  for (n[0] = 0; n[0] <= bound; ++n[0])
    for (n[1] = 0; n[1] <= bound; ++n[1])
      for (n[2] = 0; n[2] <= bound; ++n[2])
        for (n[3] = 0; n[3] <= bound; ++n[3]) {
          if (n[0] != 1 && n[1] != 1 && n[2] != 1 && n[3] != 1) continue;
          const std::array<double, 4> v = latticeVector(b, n);
          const double ratio = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]) / r;
          if (!(ratio >= 1 / window && ratio <= window)) continue;
          const std::array<int, 5> key = orbitKey(n);
          if (std::none_of(choices.begin(), choices.end(), [&](const Choice& c) { return c.key == key; }))
            choices.push_back({std::max(ratio, 1 / ratio), key, n});
        }
  std::sort(choices.begin(), choices.end(), [](const Choice& a, const Choice& c) {
    return a.distance != c.distance ? a.distance < c.distance : a.key < c.key;
  });
  if (choices.size() > orbits) choices.resize(orbits);

  Matrix best = fit(standard, rankingPrecision, cells);
  double bestDensity = densityOfGenerator(best);
  for (const Choice& c : choices) {
    Matrix g = compressedGenerator(b, c.n, r, tolerance);
    std::copy(standard.begin(), standard.begin() + 4, g.begin());
    try {
      const std::optional<Matrix> fitted =
          fitBelow(g, rankingPrecision, [&cells](const Matrix& m) { return cells.radius2(m); }, bestDensity);
      if (!fitted) continue;
      const double density = densityOfGenerator(*fitted);
      if (density < bestDensity) best = *fitted, bestDensity = density;
    } catch (const std::runtime_error&) {
    }
  }
  return best;
}

}  // namespace

namespace {

template <std::size_t N>
Extended coveringRadius2In(const Matrix& g) {
  const voronoi::ReductionOf<N> reduced = voronoi::reduceBasis<N>(voronoi::widen<N>(g));
  const auto relevant = voronoi::relevantVectors<N>(reduced.basis);
  return completeRadius2<N>(reduced.basis, voronoi::voronoiCell<N>(relevant, reduced.basis));
}

}  // namespace

Extended coveringRadius2(const Matrix& g) {
  return voronoi::byDimension(matrixOrder(g), [&](auto n) { return coveringRadius2In<decltype(n)::value>(g); });
}

Matrix scaledAcross(const Matrix& g, double s) {
  const std::size_t n = matrixOrder(g);
  Matrix m = g;
  for (std::size_t i = 1; i < n; ++i)
    for (std::size_t j = 1; j < n; ++j) m[n * i + j] = toDouble(ext(g[n * i + j]) * ext(s));
  return m;
}

Matrix fittedGenerator(const Matrix& g) { return fit(g, FitPrecision{1e-12}); }

Matrix thinGenerator(const Matrix& standard, double tolerance) {
  // Other dimensions: the fit of step 1 from the compressed lattice alone.
  if (matrixOrder(standard) != 4) {
    try {
      const Matrix thin = fit(standard, FitPrecision{1e-12});
      return densityOfGeneratorIn(thin) < densityOfGeneratorIn(standard) ? thin : standard;
    } catch (const std::runtime_error&) {
      return standard;
    }
  }
  RecentCells cells;
  Matrix thin;
  try {
    thin = bestStart(standard, tolerance, cells);
  } catch (const std::runtime_error&) {
    return standard;  // no resolvable cell to fit: keep the lattice that covers
  }
  try {
    thin = fit(optimised(thin, cells), FitPrecision{1e-12}, cells);
  } catch (const std::runtime_error&) {
    // the start, fitted more coarsely, still covers
  }
  return densityOfGenerator(thin) < densityOfGenerator(standard) ? thin : standard;
}

double thinDensityBound(double l) { return std::fmax(a4StarDensity, layerDensity / l); }

}  // namespace covergrid
