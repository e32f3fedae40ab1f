#include "ephemeris/WorstCovariance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "lattice/Small4.h"
#include "lattice/Voronoi.h"

namespace covergrid {

namespace {

using voronoi::Mat4;
using voronoi::Vec4;
using Point = std::array<double, 4>;

double dist2(const Point& a, const Point& b) {
  double s = 0;
  for (int i = 0; i < 4; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}

Point toPoint(const Vec4& v) { return {toDouble(v[0]), toDouble(v[1]), toDouble(v[2]), toDouble(v[3])}; }

// A grid covering with some thickness compares a few hundred templates at a
// point; a cell so elongated in the Fisher metric that thousands are within
// reach (or millions in the box searched for them) would make every
// evaluation of the search that much slower, without bound.
constexpr double mostBoxPoints = 1e6;
constexpr std::size_t mostNear = 10000;
// The comparison at the worst point found reaches templates first up to this
// much farther (in Fisher distance) than the point's nearest, where the
// second-order covariance 1 - d² would be far below zero, then twice, four
// times as far while that finds a better one, over at most mostWideBox
// lattice coordinates.
constexpr double widerReach = 2.0;
constexpr double mostWideBox = 1e6;
constexpr const char* tooElongated =
    "the grid generator is too badly conditioned in the Fisher metric: too many templates to compare";

// A grid in whitened coordinates z = offset·L (F = L·Lᵀ), where Fisher
// distance is Euclidean: the whitened generator Y = P·L and the rows of L⁻¹,
// which take a whitened point back to an offset.
struct Whitening {
  Mat4 y{};
  std::array<Point, 4> unwhiten{};
};

Whitening whiten(const Matrix& generator, const Matrix& fisher) {
  const Mat4 p = voronoi::widen(generator), f = voronoi::widen(fisher);
  const auto l = voronoi::choleskyFactor(f);
  const auto y = voronoi::whitened(p, f);
  if (!l || !y) throw std::domain_error("Worst covariance: Fisher matrix not positive definite");
  const auto lInverse = voronoi::inverse(*l);
  if (!lInverse || !(std::fabs(voronoi::determinant(*y)) > 0))
    throw std::domain_error("Worst covariance: singular grid generator");
  Whitening w;
  w.y = *y;
  for (int i = 0; i < 4; ++i) w.unwhiten[i] = toPoint((*lInverse)[i]);
  return w;
}

Offset offsetOf(const std::array<Point, 4>& unwhiten, const Point& z) {
  Offset w{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) w[j] += z[i] * unwhiten[i][j];
  return w;
}

// Calls each(point, coefficients) for every nonzero lattice point (rows of
// `basis`, inverse `basisInverse`) within Euclidean distance `reach` of the
// origin. Throws std::runtime_error(tooElongated) when the box of lattice
// coordinates holding them passes mostBoxPoints.
template <class Each>
void latticePointsWithin(const Mat4& basis, const Mat4& basisInverse, double reach, Each each) {
  std::array<long, 4> bound{};
  double box = 1;
  for (int i = 0; i < 4; ++i) {
    Extended col = 0;
    for (int j = 0; j < 4; ++j) col += basisInverse[j][i] * basisInverse[j][i];
    const double b = std::floor(reach * toDouble(std::sqrt(col)));
    if (!(b <= mostBoxPoints)) throw std::runtime_error(tooElongated);
    bound[i] = static_cast<long>(b);
    box *= 2 * b + 1;
  }
  if (!(box <= mostBoxPoints)) throw std::runtime_error(tooElongated);
  for (long a = -bound[0]; a <= bound[0]; ++a)
    for (long b = -bound[1]; b <= bound[1]; ++b)
      for (long c = -bound[2]; c <= bound[2]; ++c)
        for (long d = -bound[3]; d <= bound[3]; ++d) {
          if (a == 0 && b == 0 && c == 0 && d == 0) continue;
          const Vec4 v = voronoi::rowTimes({Extended(a), Extended(b), Extended(c), Extended(d)}, basis);
          if (std::sqrt(toDouble(voronoi::norm2(v))) <= reach) each(toPoint(v), std::array<long, 4>{a, b, c, d});
        }
}

// Calls each(point) for every nonzero lattice point within Euclidean
// distance `reach` of `centre`, over the box of lattice coordinates that holds
// them; false, calling nothing, when that box passes mostBox points.
template <class Each>
bool latticePointsAround(const Mat4& basis, const Mat4& basisInverse, const Point& centre, double reach,
                         double mostBox, Each each) {
  const Vec4 c = voronoi::rowTimes({ext(centre[0]), ext(centre[1]), ext(centre[2]), ext(centre[3])}, basisInverse);
  std::array<long, 4> lo{}, hi{};
  double box = 1;
  for (int i = 0; i < 4; ++i) {
    Extended sum = 0;
    for (int j = 0; j < 4; ++j) sum += basisInverse[j][i] * basisInverse[j][i];
    const double column = toDouble(std::sqrt(sum));
    const double from = std::floor(toDouble(c[i]) - reach * column), to = std::ceil(toDouble(c[i]) + reach * column);
    if (!(to - from < mostBox)) return false;
    lo[i] = static_cast<long>(from);
    hi[i] = static_cast<long>(to);
    box *= static_cast<double>(hi[i] - lo[i] + 1);
  }
  if (!(box <= mostBox)) return false;
  const double limit = reach * reach;
  for (long a = lo[0]; a <= hi[0]; ++a)
    for (long b = lo[1]; b <= hi[1]; ++b)
      for (long cc = lo[2]; cc <= hi[2]; ++cc)
        for (long d = lo[3]; d <= hi[3]; ++d) {
          if (a == 0 && b == 0 && cc == 0 && d == 0) continue;
          const Point p = toPoint(voronoi::rowTimes({Extended(a), Extended(b), Extended(cc), Extended(d)}, basis));
          if (dist2(centre, p) <= limit) each(p);
        }
  return true;
}

}  // namespace

// The grid in whitened coordinates z = offset·L (F = L·Lᵀ), where Fisher
// distance is Euclidean: its Voronoi cell and the lattice points near it.
class GridCell {
 public:
  // series null: the geometry alone (cell and templates), for checkComparable.
  GridCell(const Matrix& generator, const Matrix& fisher, double initialTime, const PhaseSeries* series,
           double margin)
      : series_(series), time_(initialTime), margin_(margin) {
    const Whitening whitening = whiten(generator, fisher);
    unwhiten_ = whitening.unwhiten;
    const voronoi::Reduction reduced = voronoi::reduceBasis(whitening.y);
    basis_ = reduced.basis;
    transform_ = reduced.transform;
    relevant_ = voronoi::relevantVectors(basis_);
    cell_ = voronoi::voronoiCell(relevant_, basis_);
    rho2_ = toDouble(cell_.coveringRadius2);
    const auto bInverse = voronoi::inverse(basis_);
    if (!bInverse) throw std::domain_error("Worst covariance: singular grid generator");
    basisInverse_ = *bInverse;
    // Every lattice point that can be a compared template of a point of the
    // cell: |p| <= |z| + sqrt(|z|² + margin·ρ²) <= (1 + sqrt(1 + margin))·ρ.
    const double reach = (1 + std::sqrt(1 + margin_)) * std::sqrt(rho2_) * (1 + 1e-9);
    latticePointsWithin(basis_, basisInverse_, reach, [&](const Point& v, const std::array<long, 4>& n) {
      if (near_.size() == mostNear) throw std::runtime_error(tooElongated);
      near_.push_back(v);
      // Of each pair ±p one is kept for the comparisons: the first
      // nonzero coefficient positive.
      const long first = n[0] != 0 ? n[0] : n[1] != 0 ? n[1] : n[2] != 0 ? n[2] : n[3];
      if (first > 0) {
        pairs_.push_back(v);
        pairOffsets_.push_back(offsetOf(v));
        pairLengths_.push_back(dist2(v, {}));
      }
    });
    if (series_) sums_.emplace(*series_, time_, pairOffsets_, std::size_t{8} << 20, pairLengths_);
  }

  double rho2() const { return rho2_; }
  const voronoi::Cell& cell() const { return cell_; }
  const Mat4& basis() const { return basis_; }
  const Mat4& basisInverse() const { return basisInverse_; }

  // The search-coordinate offset of a whitened point.
  Offset offsetOf(const Point& z) const { return covergrid::offsetOf(unwhiten_, z); }

  // The pattern of the cell's vertex classes (one vertex of each), deepest first.
  VertexPattern pattern(const std::vector<std::size_t>& classes) const {
    // Facet f lies on +relevant[f/2] (f even) or its negative, as
    // coefficients of the generator's rows: those of the reduced basis times
    // the transform.
    std::vector<std::size_t> order = classes;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return voronoi::norm2(cell_.vertices[a]) > voronoi::norm2(cell_.vertices[b]);
    });
    VertexPattern result;
    for (std::size_t v : order) {
      std::vector<voronoi::Coefficients> facets;
      for (int f = 0; f < 32; ++f) {
        if (!(cell_.facets[v] >> f & 1)) continue;
        voronoi::Coefficients n{};
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j) n[j] += relevant_[f / 2].coefficients[i] * transform_[i][j];
        if (f & 1)
          for (auto& x : n) x = -x;
        facets.push_back(n);
      }
      result.vertices.push_back(std::move(facets));
    }
    return result;
  }

  // z moved by lattice vectors into the cell of the origin: any point outside
  // it gets nearer to the origin by some Voronoi-relevant vector, all of which
  // are among the near points.
  Point reduce(Point z) const {
    const Vec4 c = voronoi::rowTimes({ext(z[0]), ext(z[1]), ext(z[2]), ext(z[3])}, basisInverse_);
    const Vec4 r{std::round(c[0]), std::round(c[1]), std::round(c[2]), std::round(c[3])};
    const Point shift = toPoint(voronoi::rowTimes(r, basis_));
    for (int i = 0; i < 4; ++i) z[i] -= shift[i];
    for (int pass = 0; pass < 64; ++pass) {
      double best = dist2(z, {});
      std::size_t at = near_.size();
      for (std::size_t k = 0; k < near_.size(); ++k) {
        const double d = dist2(z, near_[k]);
        if (d < best * (1 - 1e-14)) {
          best = d;
          at = k;
        }
      }
      if (at == near_.size()) break;
      for (int i = 0; i < 4; ++i) z[i] -= near_[at][i];
    }
    return z;
  }

  // max over compared templates of C(z - p), z first reduced into the cell;
  // `reduced` receives the reduced point. Once that maximum passes `above`
  // the walk may end: the result is then some covariance above it.
  double covariance(const Point& point, Point* reduced = nullptr,
                    double above = std::numeric_limits<double>::infinity()) {
    const Point z = reduce(point);
    if (reduced) *reduced = z;
    ++evaluations_;
    double best = checked(sums_->at(offsetOf(z)));
    if (best > above) return best;
    compared(z, [&](double v) {
      best = std::max(best, v);
      return best > above;
    });
    return best;
  }

  // Whether some compared template keeps covariance c at the point, the
  // nearest one (the origin, once the point is reduced into the cell) first:
  // most points decide with one covariance. `value` receives the first
  // covariance that keeps c, or the best one when none does.
  bool keeps(const Point& point, double c, double& value) {
    const Point z = reduce(point);
    ++evaluations_;
    value = checked(sums_->at(offsetOf(z)));
    if (value >= c) return true;
    bool kept = false;
    compared(z, [&](double v) {
      value = std::max(value, v);
      return kept = value >= c;
    });
    return kept;
  }

  // The covariance of each compared template other than the nearest, at the
  // reduced point z last given to sums_->at: those whose Fisher distance² is
  // within margin·ρ² of z's own. `visit` takes each and ends the walk by
  // returning true.
  template <class Visit>
  void compared(const Point& z, Visit visit) {
    const double limit = dist2(z, {}) + margin_ * rho2_;
    for (std::size_t k = 0; k < pairs_.size(); ++k) {
      // |z ∓ p|² = |z|² + |p|² ∓ 2 z·p: the template p and its negative.
      Point minus = z, plus = z;
      for (int i = 0; i < 4; ++i) {
        minus[i] -= pairs_[k][i];
        plus[i] += pairs_[k][i];
      }
      const bool nearMinus = dist2(minus, {}) <= limit, nearPlus = dist2(plus, {}) <= limit;
      if (!nearMinus && !nearPlus) continue;
      const auto [cMinus, cPlus] = sums_->around(k);
      if (nearMinus && visit(checked(cMinus))) return;
      if (nearPlus && visit(checked(cPlus))) return;
    }
  }

  std::size_t evaluations() const { return evaluations_; }
  void countEvaluations(std::size_t n) { evaluations_ += n; }

  // max of C(z - p) over the lattice points p within Fisher distance
  // |z| + widerReach of z (z in the cell), the reach doubled while that
  // raises the maximum: the comparison at the worst point found, far beyond
  // the neighbourhood of the search. Stops where the box of lattice
  // coordinates to search would pass mostWideBox points.
  double widerCovariance(const Point& z) const {
    const Offset w = offsetOf(z);
    const double own = checked(exactCovariance(*series_, time_, w));
    double best = own, inner = -1, reach = std::sqrt(dist2(z, {})) + widerReach;
    int steps = 0;
    bool rising = false;  // the last step found a better template farther out
    for (;;) {
      best = own;
      const bool searched = latticePointsAround(basis_, basisInverse_, z, reach, mostWideBox, [&](const Point& p) {
        const Offset q = offsetOf(p);
        Offset v = w;
        for (int i = 0; i < 4; ++i) v[i] -= q[i];
        best = std::max(best, checked(exactCovariance(*series_, time_, v)));
      });
      if (!searched) {
        // Still rising where the box ends: the sum is nearly periodic (very
        // few samples), templates arbitrarily far compare about as well, and
        // nothing below C's own bound (Σ weight)² is an upper bound on the
        // worst.
        if (rising) {
          Extended sum = 0;
          for (double v : series_->weight) sum += ext(v);
          return toDouble(sum * sum);
        }
        break;
      }
      if (best <= inner) break;
      rising = ++steps > 1;
      inner = best;
      reach *= 2;
    }
    return std::max(best, inner);
  }

  // A covariance that is not a number (a phase beyond the range of doubles:
  // series or initial time not finite, or too large) would drop out of every
  // comparison and leave a worst that is no bound at all.
  static double checked(double c) {
    if (std::isnan(c)) throw std::domain_error("Worst covariance: the phase of the series is not finite");
    return c;
  }

 private:
  const PhaseSeries* series_;
  double time_;
  double margin_;
  std::array<Point, 4> unwhiten_{};  // rows of L⁻¹
  Mat4 basis_{}, basisInverse_{};
  std::array<voronoi::Coefficients, 4> transform_{};
  std::vector<voronoi::RelevantVector> relevant_;
  voronoi::Cell cell_;
  double rho2_ = 0;
  std::vector<Point> near_;          // every template within reach, for reduce()
  std::vector<Point> pairs_;         // one of each pair ±p of them
  std::vector<Offset> pairOffsets_;  // their search-coordinate offsets
  std::vector<double> pairLengths_;  // and squared Fisher lengths
  std::optional<CovarianceAround> sums_;
  std::size_t evaluations_ = 0;
};

namespace {

// One representative of each class of vertices modulo the lattice and z -> -z,
// by its index among the cell's vertices.
std::vector<std::size_t> vertexClassIndices(const GridCell& g) {
  std::set<std::array<long long, 4>> seen;
  std::vector<std::size_t> classes;
  for (std::size_t index = 0; index < g.cell().vertices.size(); ++index) {
    const Vec4& v = g.cell().vertices[index];
    const Vec4 c = voronoi::rowTimes(v, g.basisInverse());
    std::array<long long, 4> key{}, negated{};
    for (int i = 0; i < 4; ++i) {
      // Fractional coordinates on a grid of 1e-9: vertices are exact to far better.
      const long long q = std::llround(toDouble(c[i] - std::floor(c[i])) * 1e9) % 1000000000LL;
      key[i] = q;
      negated[i] = (1000000000LL - q) % 1000000000LL;
    }
    if (seen.count(key) || seen.count(negated)) continue;
    seen.insert(key);
    classes.push_back(index);
  }
  return classes;
}

std::vector<Point> vertexClasses(const GridCell& g) {
  std::vector<Point> classes;
  for (std::size_t index : vertexClassIndices(g)) classes.push_back(toPoint(g.cell().vertices[index]));
  return classes;
}

// Nelder-Mead on f from start, simplex edges `size`; returns the best point
// and its value.
template <class F>
std::pair<Point, double> localMinimum(F f, const Point& start, double size, int evaluations) {
  std::array<Point, 5> x;
  std::array<double, 5> v;
  x[0] = start;
  v[0] = f(start);
  for (int i = 0; i < 4; ++i) {
    x[i + 1] = start;
    x[i + 1][i] += size;
    v[i + 1] = f(x[i + 1]);
  }
  int used = 5;
  while (used < evaluations) {
    std::array<int, 5> order{0, 1, 2, 3, 4};
    std::sort(order.begin(), order.end(), [&](int a, int b) { return v[a] < v[b]; });
    const int best = order[0], worst = order[4], second = order[3];
    if (v[worst] - v[best] < 1e-10) break;
    Point centre{};
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 4; ++i) centre[i] += x[order[k]][i] / 4;
    const auto along = [&](double t) {
      Point p;
      for (int i = 0; i < 4; ++i) p[i] = centre[i] + t * (x[worst][i] - centre[i]);
      return p;
    };
    const Point r = along(-1);
    const double vr = f(r);
    ++used;
    if (vr < v[best]) {
      const Point e = along(-2);
      const double ve = f(e);
      ++used;
      if (ve < vr) x[worst] = e, v[worst] = ve;
      else x[worst] = r, v[worst] = vr;
    } else if (vr < v[second]) {
      x[worst] = r, v[worst] = vr;
    } else {
      const Point c = along(vr < v[worst] ? -0.5 : 0.5);
      const double vc = f(c);
      ++used;
      if (vc < std::min(vr, v[worst])) {
        x[worst] = c, v[worst] = vc;
      } else {
        for (int k = 0; k < 5; ++k) {
          if (k == best) continue;
          for (int i = 0; i < 4; ++i) x[k][i] = x[best][i] + 0.5 * (x[k][i] - x[best][i]);
          v[k] = f(x[k]);
          ++used;
        }
      }
    }
  }
  const int best = static_cast<int>(std::min_element(v.begin(), v.end()) - v.begin());
  return {x[best], v[best]};
}

double quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto i = static_cast<std::size_t>(std::floor(q * static_cast<double>(sorted.size())));
  return sorted[std::min(i, sorted.size() - 1)];
}

}  // namespace

// A local search from a vertex: the lowest value it found, the first point
// where, and its evaluations.
struct WorstSearch::VertexRuns {
  struct Run {
    double value;
    Point at;
    std::size_t evaluations;
  };
  int evaluationsPerStart = -1;
  std::vector<std::optional<Run>> kept;  // by vertex class
};

WorstSearch::WorstSearch(const Matrix& generator, const Matrix& fisher, double initialTime, const PhaseSeries& series,
                         double neighbourMargin)
    : cell_(std::make_unique<GridCell>(generator, fisher, initialTime, &series, neighbourMargin)),
      margin_(neighbourMargin), runs_(std::make_unique<VertexRuns>()) {}

WorstSearch::~WorstSearch() = default;

double WorstSearch::vertexCovariance() {
  GridCell& g = *cell_;
  double worst = 2;
  for (const Point& v : vertexClasses(g)) worst = std::min(worst, g.covariance(v));
  return worst;
}

WorstCovariance WorstSearch::worst(const WorstCovarianceOptions& options) {
  if (options.neighbourMargin != margin_) throw std::invalid_argument("Worst covariance: another neighbour margin");
  GridCell& g = *cell_;
  const std::size_t before = g.evaluations();
  WorstCovariance r;
  r.fisherWorst = 1 - g.rho2();
  r.worst = 2;
  Point worstAt{};
  const auto note = [&](double c, const Point& z) {
    if (c < r.worst) {
      r.worst = c;
      worstAt = z;
    }
  };
  const auto stopped = [&] { return r.worst < options.stopBelow; };
  // max_p C at z, whose point reduced into the cell goes to `reduced`.
  const auto measure = [&](const Point& z, Point& reduced) {
    // Stopped: the simplex closes on this one value at once.
    if (stopped()) return r.worst;
    const double c = g.covariance(z, &reduced);
    note(c, reduced);
    return c;
  };
  const auto objective = [&](const Point& z) {
    Point reduced;
    return measure(z, reduced);
  };

  // Uniform points of the cell: uniform in the basis parallelepiped, which
  // the lattice maps one to one onto the cell.
  std::mt19937_64 random(options.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto randomPoint = [&] {
    const Vec4 u{ext(unit(random)), ext(unit(random)), ext(unit(random)), ext(unit(random))};
    return toPoint(voronoi::rowTimes(u, g.basis()));
  };
  // A search that may stop runs its local searches from the vertices first,
  // where the worst most often lies: they do not depend on the uniform points,
  // so the points measured, and the lowest of them, are the same in any order.
  const std::vector<Point> vertices = vertexClasses(g);
  const double size = 0.05 * std::sqrt(g.rho2());
  const bool verticesFirst = options.stopBelow > -std::numeric_limits<double>::infinity();
  if (runs_->evaluationsPerStart != options.evaluationsPerStart || runs_->kept.size() != vertices.size()) {
    runs_->evaluationsPerStart = options.evaluationsPerStart;
    runs_->kept.assign(vertices.size(), std::nullopt);
  }
  // A kept run is noted as its evaluations would note it: its lowest value at
  // the first point that reached it.
  // A search that may stop takes the deepest vertices first.
  std::vector<std::size_t> order(vertices.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (verticesFirst)
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return dist2(vertices[a], {}) > dist2(vertices[b], {}); });
  const auto fromVertices = [&] {
    for (std::size_t i : order) {
      if (stopped()) break;
      auto& kept = runs_->kept[i];
      if (kept) {
        note(kept->value, kept->at);
        g.countEvaluations(kept->evaluations);
        continue;
      }
      double lowest = std::numeric_limits<double>::infinity();
      Point at{};
      const std::size_t first = g.evaluations();
      localMinimum(
          [&](const Point& z) {
            Point reduced;
            const double c = measure(z, reduced);
            if (c < lowest && !stopped()) lowest = c, at = reduced;
            return c;
          },
          vertices[i], size, options.evaluationsPerStart);
      if (!stopped()) kept = VertexRuns::Run{lowest, at, g.evaluations() - first};
    }
  };
  if (verticesFirst) fromVertices();
  std::vector<std::pair<double, Point>> sampled;
  sampled.reserve(options.samplePoints);
  // Without statistics a point need only be measured exactly while it can be
  // among the lowest lowStarts (or the lowest, for none): `lowest` holds the
  // values of the lowest so far, largest first.
  const bool exactAll = options.statistics || options.keepSamples;
  const std::size_t kept = std::max<std::size_t>(options.lowStarts, 1);
  std::vector<double> lowest;
  for (std::size_t k = 0; k < options.samplePoints; ++k) {
    Point z;
    const Point u = randomPoint();
    if (stopped()) continue;  // the random sequence goes on as without the stop
    const double above = exactAll || lowest.size() < kept ? std::numeric_limits<double>::infinity() : lowest.front();
    const double c = g.covariance(u, &z, above);
    note(c, z);
    sampled.emplace_back(c, z);
    if (!exactAll && c <= above) {
      lowest.push_back(c);
      std::push_heap(lowest.begin(), lowest.end());
      if (lowest.size() > kept) {
        std::pop_heap(lowest.begin(), lowest.end());
        lowest.pop_back();
      }
    }
    if (options.keepSamples) {
      r.samples.push_back(c);
      r.fisherSamples.push_back(1 - dist2(z, {}));
    }
  }
  if (exactAll && !stopped()) {
    std::vector<double> values;
    for (const auto& s : sampled) values.push_back(s.first);
    std::sort(values.begin(), values.end());
    Extended sum = 0;
    for (double v : values) sum += v;
    r.mean = values.empty() ? 0 : toDouble(sum / Extended(values.size()));
    r.q01 = quantile(values, 0.01);
    r.q05 = quantile(values, 0.05);
  }

  if (!verticesFirst) fromVertices();
  std::vector<Point> starts;
  r.vertexClasses = vertices.size();
  std::sort(sampled.begin(), sampled.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t k = 0; k < std::min(options.lowStarts, sampled.size()); ++k) starts.push_back(sampled[k].second);
  for (std::size_t k = 0; k < options.randomStarts; ++k) starts.push_back(randomPoint());
  for (const Point& s : starts) {
    if (stopped()) break;
    localMinimum(objective, s, size, options.evaluationsPerStart);
  }
  r.starts = starts.size() + vertices.size();
  r.evaluations = g.evaluations() - before;
  // Templates beyond the neighbourhood can compare better where the exact
  // covariance does not fall with distance (a few samples: their sum is
  // nearly periodic); the worst reported is the covariance at the point found
  // with every template within the wider reach.
  if (options.widerCheck && !stopped()) r.worst = std::max(r.worst, g.widerCovariance(worstAt));
  r.at = g.offsetOf(worstAt);
  return r;
}

VertexPattern WorstSearch::pattern() const { return cell_->pattern(vertexClassIndices(*cell_)); }

namespace {

// x with 2·x·r_j = |r_j|² for the four vectors r, by elimination with
// partial pivoting in extended; empty when they are (nearly) dependent.
std::optional<Vec4> bisectorsMeet(const std::array<Vec4, 4>& r) {
  std::array<std::array<Extended, 5>, 4> a;
  Extended scale = 0;
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 4; ++k) a[j][k] = 2 * r[j][k];
    a[j][4] = voronoi::norm2(r[j]);
    scale = std::max(scale, a[j][4]);
  }
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 4; ++row)
      if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
    if (!(a[pivot][col] * a[pivot][col] > Extended{1e-12L} * scale)) return std::nullopt;
    std::swap(a[col], a[pivot]);
    for (int row = col + 1; row < 4; ++row) {
      const Extended m = a[row][col] / a[col][col];
      for (int k = col; k < 5; ++k) a[row][k] -= m * a[col][k];
    }
  }
  Vec4 x{};
  for (int col = 3; col >= 0; --col) {
    Extended sum = a[col][4];
    for (int k = col + 1; k < 4; ++k) sum -= a[col][k] * x[k];
    x[col] = sum / a[col][col];
  }
  return x;
}

// Slack of the checks of vertexBelow: a vertex of the pattern counts as one
// of the cell when no facet is nearer the origin than it by more than
// vertexTie (relative), and shows the bound below the requirement when its
// covariance is below it by more than vertexSlack (far above the rounding of
// the vertex and of the sums, some 1e-15).
constexpr Extended vertexTie = 1e-12L;
constexpr double vertexSlack = 1e-9;

}  // namespace

std::optional<double> vertexBelow(std::span<const VertexPattern> patterns, const Matrix& generator,
                                  const Matrix& fisher, double initialTime, const PhaseSeries& series, double required,
                                  double neighbourMargin) {
  if (std::all_of(patterns.begin(), patterns.end(), [](const VertexPattern& p) { return p.vertices.empty(); }))
    return std::nullopt;
  try {
  const Whitening w = whiten(generator, fisher);
  const voronoi::Reduction reduced = voronoi::reduceBasis(w.y);
  const std::vector<voronoi::RelevantVector> relevant = voronoi::relevantVectors(reduced.basis);
  const auto basisInverse = voronoi::inverse(reduced.basis);
  if (!basisInverse) return std::nullopt;
  // A bound on the covering radius in place of the cell's own: the templates
  // compared below are then a superset of those the cell's bound compares.
  const Extended rhoUp = voronoi::cellScale(reduced.basis).radiusBound;
  const double rhoUp2 = toDouble(rhoUp * rhoUp) * (1 + 1e-9);
  for (const VertexPattern& pattern : patterns)
  for (const std::vector<voronoi::Coefficients>& facets : pattern.vertices) {
    const int count = static_cast<int>(std::min<std::size_t>(facets.size(), 8));
    std::vector<Vec4> r(count);
    for (int j = 0; j < count; ++j)
      for (int i = 0; i < 4; ++i) r[j] = voronoi::rowTimes(
          {Extended(facets[j][0]), Extended(facets[j][1]), Extended(facets[j][2]), Extended(facets[j][3])}, w.y);
    // The first four facets that meet in a point of the cell.
    std::optional<Vec4> vertex;
    for (int a = 0; a < count && !vertex; ++a)
      for (int b = a + 1; b < count && !vertex; ++b)
        for (int c = b + 1; c < count && !vertex; ++c)
          for (int d = c + 1; d < count && !vertex; ++d) {
            const auto x = bisectorsMeet({r[a], r[b], r[c], r[d]});
            if (!x) continue;
            const bool inCell = std::all_of(relevant.begin(), relevant.end(), [&](const voronoi::RelevantVector& v) {
              return std::fabs(2 * voronoi::dot(*x, v.vector)) <= v.length2 * (1 + vertexTie);
            });
            if (inCell) vertex = x;
          }
    if (!vertex) continue;
    const Point z = toPoint(*vertex);
    const Offset at = offsetOf(w.unwhiten, z);
    double best = GridCell::checked(exactCovariance(series, initialTime, at));
    const double reach = std::sqrt((dist2(z, {}) + neighbourMargin * rhoUp2) * (1 + 1e-9));
    const bool searched = latticePointsAround(reduced.basis, *basisInverse, z, reach, mostBoxPoints, [&](const Point& p) {
      if (!(best < required - vertexSlack)) return;
      const Offset q = offsetOf(w.unwhiten, p);
      Offset v = at;
      for (int i = 0; i < 4; ++i) v[i] -= q[i];
      best = std::max(best, GridCell::checked(exactCovariance(series, initialTime, v)));
    });
    if (!searched) return std::nullopt;
    if (best < required - vertexSlack) return best + vertexSlack;
  }
  } catch (const std::exception&) {
    // What the grid's geometry or sums refuse, the cell's own search refuses as well.
  }
  return std::nullopt;
}

WorstCovariance worstCovariance(const Matrix& generator, const Matrix& fisher, double initialTime,
                                const PhaseSeries& series, const WorstCovarianceOptions& options) {
  return WorstSearch(generator, fisher, initialTime, series, options.neighbourMargin).worst(options);
}

double vertexCovariance(const Matrix& generator, const Matrix& fisher, double initialTime,
                        const PhaseSeries& series, double neighbourMargin) {
  return WorstSearch(generator, fisher, initialTime, series, neighbourMargin).vertexCovariance();
}

void checkComparable(const Matrix& generator, const Matrix& fisher, double neighbourMargin) {
  GridCell(generator, fisher, 0, nullptr, neighbourMargin);
}

std::vector<CellPoint> cellPoints(std::size_t count, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<CellPoint> points(count);
  for (CellPoint& u : points)
    for (double& x : u) x = unit(random);
  return points;
}

double bernoulliError(double share, std::size_t points) {
  if (points == 0) return 0;
  return std::sqrt(std::max(0.0, share * (1 - share)) / static_cast<double>(points));
}

CoverageShare coverageShare(const Matrix& generator, const Matrix& fisher, double initialTime,
                            const PhaseSeries* series, double c, std::span<const CellPoint> points,
                            const CoverageOptions& options) {
  // The Fisher approximation needs no series: the cell's geometry alone.
  GridCell g(generator, fisher, initialTime, series, options.neighbourMargin);
  CoverageShare r;
  std::vector<double> values;
  if (options.statistics) values.reserve(points.size());
  std::size_t misses = 0, stage = 0;
  // Uniform in the basis parallelepiped, which the lattice maps one to one
  // onto the cell (in double: any rounding only moves a random point).
  std::array<Point, 4> basis;
  for (int i = 0; i < 4; ++i) basis[i] = toPoint(g.basis()[i]);
  for (const CellPoint& u : points) {
    Point z{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) z[j] += u[i] * basis[i][j];
    double value = 0;
    bool kept = false;
    if (!series) {
      value = 1 - dist2(g.reduce(z), {});
      kept = value >= c;
    } else if (options.statistics) {
      value = g.covariance(z);
      kept = value >= c;
    } else {
      kept = g.keeps(z, c, value);
    }
    ++r.points;
    if (kept) ++r.kept;
    else ++misses;
    if (options.statistics) values.push_back(value);
    while (stage < options.stages.size() && r.points > options.stages[stage].points) ++stage;
    const std::size_t most = stage < options.stages.size() ? options.stages[stage].mostMisses : options.mostMisses;
    if (misses > most) {
      r.stopped = true;
      break;
    }
  }
  r.share = r.points ? static_cast<double>(r.kept) / static_cast<double>(r.points) : 0;
  r.standardError = bernoulliError(r.share, r.points);
  r.evaluations = g.evaluations();
  r.fisherWorst = 1 - g.rho2();
  if (options.statistics && !values.empty()) {
    std::sort(values.begin(), values.end());
    Extended sum = 0;
    for (double v : values) sum += v;
    r.mean = toDouble(sum / Extended(values.size()));
    r.q01 = quantile(values, 0.01);
    r.q05 = quantile(values, 0.05);
    r.q10 = quantile(values, 0.10);
    r.median = quantile(values, 0.5);
    r.lowest = values.front();
  }
  return r;
}

}  // namespace covergrid
