#include "ephemeris/WorstCovariance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "lattice/CandidateSort.h"
#include "lattice/Small4.h"
#include "lattice/Voronoi.h"
#include "numeric/WideKernel.h"

namespace covergrid {

namespace {

using voronoi::Mat;
using voronoi::Vec;
template <std::size_t N>
using PointOf = std::array<double, N>;

template <std::size_t N>
double dist2(const PointOf<N>& a, const PointOf<N>& b) {
  double s = 0;
  for (std::size_t i = 0; i < N; ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s;
}

// dist2(z, p_k) for the count points p_k of n coordinates held by column
// (coordinate i of p_k at columns[i·count + k]), into out: each summed over
// the coordinates in dist2's order, so the same bits, several points at a
// time. Returns whether some distance lies below `below`.
COVERGRID_WIDE_KERNEL
bool distancesTo(const double* z, std::size_t n, const double* columns, std::size_t count, double below,
                 double* out) {
  for (std::size_t k = 0; k < count; ++k) out[k] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double zi = z[i];
    const double* column = columns + i * count;
    for (std::size_t k = 0; k < count; ++k) {
      const double d = zi - column[k];
      out[k] += d * d;
    }
  }
  unsigned some = 0;
  for (std::size_t k = 0; k < count; ++k) some |= out[k] < below ? 1u : 0u;
  return some != 0;
}

template <std::size_t N>
PointOf<N> toPoint(const Vec<N>& v) {
  PointOf<N> p;
  for (std::size_t i = 0; i < N; ++i) p[i] = toDouble(v[i]);
  return p;
}

template <std::size_t N>
Vec<N> widened(const PointOf<N>& p) {
  Vec<N> v;
  for (std::size_t i = 0; i < N; ++i) v[i] = ext(p[i]);
  return v;
}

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

// The n of a family's n x n generator and Fisher matrix; std::invalid_argument
// for other sizes.
int checkedDimension(const Matrix& generator, const Matrix& fisher, const GridShape& shape) {
  const int n = shape.dimension();
  const auto size = static_cast<std::size_t>(n * n);
  if (generator.size() != size || fisher.size() != size)
    throw std::invalid_argument("Worst covariance: the grid of " + familyText(shape) + " needs " +
                                std::to_string(n) + "x" + std::to_string(n) + " matrices");
  return n;
}

// f(std::integral_constant<std::size_t, n>) for the dimension n of the family's matrices.
template <class F>
decltype(auto) inDimension(const Matrix& generator, const Matrix& fisher, const GridShape& shape, F f) {
  return voronoi::byDimension(static_cast<std::size_t>(checkedDimension(generator, fisher, shape)), f);
}

// A grid in whitened coordinates z = offset·L (F = L·Lᵀ), where Fisher
// distance is Euclidean: the whitened generator Y = P·L and the rows of L⁻¹,
// which take a whitened point back to an offset.
template <std::size_t N>
struct Whitening {
  Mat<N> y{};
  std::array<PointOf<N>, N> unwhiten{};
};

template <std::size_t N>
Whitening<N> whiten(const Matrix& generator, const Matrix& fisher) {
  const Mat<N> p = voronoi::widen<N>(generator), f = voronoi::widen<N>(fisher);
  const auto l = voronoi::choleskyFactor(f);
  const auto y = voronoi::whitened(p, f);
  if (!l || !y) throw std::domain_error("Worst covariance: Fisher matrix not positive definite");
  const auto lInverse = voronoi::inverse(*l);
  if (!lInverse || !(std::fabs(voronoi::determinant(*y)) > 0))
    throw std::domain_error("Worst covariance: singular grid generator");
  Whitening<N> w;
  w.y = *y;
  for (std::size_t i = 0; i < N; ++i) w.unwhiten[i] = toPoint((*lInverse)[i]);
  return w;
}

template <std::size_t N>
PointOf<N> offsetOf(const std::array<PointOf<N>, N>& unwhiten, const PointOf<N>& z) {
  PointOf<N> w{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) w[j] += z[i] * unwhiten[i][j];
  return w;
}

// The lattice points of the box from lo to hi (lattice coordinates) within
// Euclidean distance `reach` of the point of lattice coordinates c, walked
// in the order of the whole box (the last coordinate fastest) but only over
// the coefficients that can lie within reach: with the Gram-Schmidt vectors
// b*_j of the basis rows taken from the last row (b*_j orthogonal to the rows
// after j), |x|² = Σ_j y_j²·|b*_j|² where y_j depends only on the first j + 1
// coefficients, which bounds each coefficient given those before it (widened
// by a relative 1e-9: callers apply their own exact test). Calls
// each(coefficients, point) for each nonzero one, point = coefficients times
// `basis` as rowTimes forms it (its sums kept level by level: the same
// operations, bit for bit); stops when each returns true.
template <std::size_t N>
class LatticeWalk {
 public:
  LatticeWalk(const Mat<N>& basis, const std::array<long, N>& lo, const std::array<long, N>& hi, const Vec<N>& c,
              Extended reach)
      : basis_(basis), lo_(lo), hi_(hi), c_(c), reach2_(reach * reach * (1 + Extended(1e-9L)) + Extended(1e-9L)) {
    std::array<Vec<N>, N> star;
    for (std::size_t j = N; j-- > 0;) {
      Vec<N> v = basis[j];
      for (std::size_t k = j + 1; k < N; ++k) {
        mu_[j][k] = voronoi::dot(basis[j], star[k]) / length2_[k];
        for (std::size_t i = 0; i < N; ++i) v[i] -= mu_[j][k] * star[k][i];
      }
      star[j] = v;
      length2_[j] = voronoi::norm2(v);
    }
  }
  template <class Each>
  void walk(Each each) {
    partial_[0] = Vec<N>{};
    used_[0] = 0;
    level(0, each);
  }

 private:
  template <class Each>
  bool level(std::size_t j, Each& each) {
    if (j == N) return std::any_of(n_.begin(), n_.end(), [](long v) { return v != 0; }) && each(n_, partial_[N]);
    Extended t = 0;  // y_j = (n_j - c_j) + t
    for (std::size_t i = 0; i < j; ++i) t += (Extended(n_[i]) - c_[i]) * mu_[i][j];
    const Extended room = reach2_ - used_[j];
    if (!(room >= 0) || !(length2_[j] > 0)) return false;
    const Extended r = std::sqrt(room / length2_[j]) * (1 + Extended(1e-9L));
    const Extended middle = c_[j] - t;
    const long from = std::max(lo_[j], static_cast<long>(std::ceil(middle - r)));
    const long to = std::min(hi_[j], static_cast<long>(std::floor(middle + r)));
    for (long v = from; v <= to; ++v) {
      n_[j] = v;
      for (std::size_t k = 0; k < N; ++k) partial_[j + 1][k] = partial_[j][k] + Extended(v) * basis_[j][k];
      const Extended y = (Extended(v) - c_[j]) + t;
      used_[j + 1] = used_[j] + y * y * length2_[j];
      if (level(j + 1, each)) return true;
    }
    return false;
  }

  const Mat<N>& basis_;
  std::array<long, N> lo_, hi_;
  Vec<N> c_;
  Extended reach2_;
  Mat<N> mu_{};              // mu_[i][j], i < j: <b_i, b*_j>/|b*_j|²
  Vec<N> length2_{};         // |b*_j|²
  std::array<long, N> n_{};
  std::array<Vec<N>, N + 1> partial_{};  // partial_[j]: the point of the first j coefficients
  std::array<Extended, N + 1> used_{};   // Σ_{i<j} y_i²·|b*_i|²
};

// Calls each(point, coefficients) for every nonzero lattice point (rows of
// `basis`, inverse `basisInverse`) within Euclidean distance `reach` of the
// origin. Throws std::runtime_error(tooElongated) when the box of lattice
// coordinates holding them passes mostBoxPoints.
template <std::size_t N, class Each>
void latticePointsWithin(const Mat<N>& basis, const Mat<N>& basisInverse, double reach, Each each) {
  std::array<long, N> lo{}, hi{};
  double box = 1;
  for (std::size_t i = 0; i < N; ++i) {
    Extended col = 0;
    for (std::size_t j = 0; j < N; ++j) col += basisInverse[j][i] * basisInverse[j][i];
    const double b = std::floor(reach * toDouble(std::sqrt(col)));
    if (!(b <= mostBoxPoints)) throw std::runtime_error(tooElongated);
    hi[i] = static_cast<long>(b);
    lo[i] = -hi[i];
    box *= 2 * b + 1;
  }
  if (!(box <= mostBoxPoints)) throw std::runtime_error(tooElongated);
  LatticeWalk<N>(basis, lo, hi, Vec<N>{}, ext(reach)).walk([&](const std::array<long, N>& n, const Vec<N>& v) {
    if (std::sqrt(toDouble(voronoi::norm2(v))) <= reach) each(toPoint(v), n);
    return false;
  });
}

// Calls each(point) for every nonzero lattice point within Euclidean
// distance `reach` of `centre`, over the box of lattice coordinates that holds
// them, until each returns true; false, calling nothing, when that box passes
// mostBox points.
template <std::size_t N, class Each>
bool latticePointsAround(const Mat<N>& basis, const Mat<N>& basisInverse, const PointOf<N>& centre, double reach,
                         double mostBox, Each each) {
  const Vec<N> c = voronoi::rowTimes(widened(centre), basisInverse);
  std::array<long, N> lo{}, hi{};
  double box = 1;
  for (std::size_t i = 0; i < N; ++i) {
    Extended sum = 0;
    for (std::size_t j = 0; j < N; ++j) sum += basisInverse[j][i] * basisInverse[j][i];
    const double column = toDouble(std::sqrt(sum));
    const double from = std::floor(toDouble(c[i]) - reach * column), to = std::ceil(toDouble(c[i]) + reach * column);
    if (!(to - from < mostBox)) return false;
    lo[i] = static_cast<long>(from);
    hi[i] = static_cast<long>(to);
    box *= static_cast<double>(hi[i] - lo[i] + 1);
  }
  if (!(box <= mostBox)) return false;
  const double limit = reach * reach;
  LatticeWalk<N>(basis, lo, hi, c, ext(reach)).walk([&](const std::array<long, N>&, const Vec<N>& v) {
    const PointOf<N> p = toPoint(v);
    return dist2(centre, p) <= limit && each(p);
  });
  return true;
}

// The exact covariance of a family at single offsets (no templates around).
template <std::size_t N>
class SingleCovariance {
 public:
  SingleCovariance(const PhaseSeries& series, double time, const GridShape& shape)
      : series_(series), time_(time), classic_(shape.classic()) {
    if (!classic_) nodes_ = familyNodes(series, time, shape);
  }
  double operator()(const PointOf<N>& w) const {
    if constexpr (N == 4)
      if (classic_) return exactCovariance(series_, time_, w);
    return familyCovariance(nodes_, std::vector<double>(w.begin(), w.end()));
  }

 private:
  const PhaseSeries& series_;
  double time_;
  bool classic_;
  FamilyNodes nodes_;
};

}  // namespace

// The grid in whitened coordinates z = offset·L (F = L·Lᵀ), where Fisher
// distance is Euclidean: its Voronoi cell and the lattice points near it.
template <std::size_t N>
class GridCell {
 public:
  using Point = PointOf<N>;
  // series null: the geometry alone (cell and templates), for checkComparable.
  GridCell(const Matrix& generator, const Matrix& fisher, double initialTime, const PhaseSeries* series,
           double margin, const GridShape& shape)
      : series_(series), time_(initialTime), margin_(margin), shape_(shape) {
    const Whitening<N> whitening = whiten<N>(generator, fisher);
    unwhiten_ = whitening.unwhiten;
    const voronoi::ReductionOf<N> reduced = voronoi::reduceBasis(whitening.y);
    basis_ = reduced.basis;
    transform_ = reduced.transform;
    relevant_ = voronoi::relevantVectors(basis_);
    cell_ = voronoi::voronoiCell(relevant_, basis_);
    // A cell missing vertices (or all of them) would be searched as if it
    // covered: no vertex classes, a covering radius too small.
    if (!voronoi::isComplete(cell_, basis_)) throw std::runtime_error(voronoi::unresolvableCell);
    rho2_ = toDouble(cell_.coveringRadius2);
    const auto bInverse = voronoi::inverse(basis_);
    if (!bInverse) throw std::domain_error("Worst covariance: singular grid generator");
    basisInverse_ = *bInverse;
    // Every lattice point that can be a compared template of a point of the
    // cell: |p| <= |z| + sqrt(|z|² + margin·ρ²) <= (1 + sqrt(1 + margin))·ρ.
    const double reach = (1 + std::sqrt(1 + margin_)) * std::sqrt(rho2_) * (1 + 1e-9);
    latticePointsWithin<N>(basis_, basisInverse_, reach, [&](const Point& v, const std::array<long, N>& n) {
      if (near_.size() == mostNear) throw std::runtime_error(tooElongated);
      near_.push_back(v);
      // Of each pair ±p one is kept for the comparisons: the first
      // nonzero coefficient positive.
      const long first = *std::find_if(n.begin(), n.end(), [](long c) { return c != 0; });
      if (first > 0) {
        pairs_.push_back(v);
        pairOffsets_.push_back(offsetOf(v));
        pairLengths_.push_back(dist2(v, {}));
      }
    });
    nearColumns_.resize(N * near_.size());
    for (std::size_t k = 0; k < near_.size(); ++k)
      for (std::size_t i = 0; i < N; ++i) nearColumns_[i * near_.size() + k] = near_[k][i];
    nearDistances_.resize(near_.size());
    if (!series_) return;
    if constexpr (N == 4)
      if (shape.classic()) {
        sums_.emplace(*series_, time_, pairOffsets_, std::size_t{8} << 20, pairLengths_);
        return;
      }
    nodes_ = familyNodes(*series_, time_, shape);
    for (const Point& p : pairOffsets_) familyOffsets_.emplace_back(p.begin(), p.end());
    family_.emplace(nodes_, familyOffsets_, std::size_t{8} << 20, pairLengths_);
  }

  double rho2() const { return rho2_; }
  const voronoi::CellOf<N>& cell() const { return cell_; }
  const Mat<N>& basis() const { return basis_; }
  const Mat<N>& basisInverse() const { return basisInverse_; }

  // The search-coordinate offset of a whitened point.
  Point offsetOf(const Point& z) const { return covergrid::offsetOf<N>(unwhiten_, z); }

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
    constexpr int facets = 2 * ((1 << N) - 1);
    for (std::size_t v : order) {
      std::vector<std::array<std::int64_t, 6>> on;
      for (int f = 0; f < facets; ++f) {
        if (!voronoi::hasFacet(cell_.facets[v], f)) continue;
        std::array<std::int64_t, 6> n{};
        for (std::size_t i = 0; i < N; ++i)
          for (std::size_t j = 0; j < N; ++j) n[j] += relevant_[f / 2].coefficients[i] * transform_[i][j];
        if (f & 1)
          for (auto& x : n) x = -x;
        on.push_back(n);
      }
      result.vertices.push_back(std::move(on));
    }
    return result;
  }

  // z moved by lattice vectors into the cell of the origin: any point outside
  // it gets nearer to the origin by some Voronoi-relevant vector, all of which
  // are among the near points.
  Point reduce(Point z) const {
    const Vec<N> c = voronoi::rowTimes(widened(z), basisInverse_);
    Vec<N> r;
    for (std::size_t i = 0; i < N; ++i) r[i] = std::round(c[i]);
    const Point shift = toPoint(voronoi::rowTimes(r, basis_));
    for (std::size_t i = 0; i < N; ++i) z[i] -= shift[i];
    for (int pass = 0; pass < 64; ++pass) {
      double best = dist2(z, {});
      std::size_t at = near_.size();
      // The running threshold only falls from |z|²·(1 - 1e-14) (rounding is
      // monotone): where no point lies below that, none is taken.
      if (!distancesTo(z.data(), N, nearColumns_.data(), near_.size(), best * (1 - 1e-14), nearDistances_.data()))
        break;
      for (std::size_t k = 0; k < near_.size(); ++k) {
        const double d = nearDistances_[k];
        if (d < best * (1 - 1e-14)) {
          best = d;
          at = k;
        }
      }
      if (at == near_.size()) break;
      for (std::size_t i = 0; i < N; ++i) z[i] -= near_[at][i];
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
    double best = checked(sumAt(z));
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
    value = checked(sumAt(z));
    if (value >= c) return true;
    bool kept = false;
    compared(z, [&](double v) {
      value = std::max(value, v);
      return kept = value >= c;
    });
    return kept;
  }

  // The covariance of each compared template other than the nearest, at the
  // reduced point z last given to sumAt: those whose Fisher distance² is
  // within margin·ρ² of z's own. `visit` takes each and ends the walk by
  // returning true.
  template <class Visit>
  void compared(const Point& z, Visit visit) {
    const double limit = dist2(z, {}) + margin_ * rho2_;
    for (std::size_t k = 0; k < pairs_.size(); ++k) {
      // |z ∓ p|² = |z|² + |p|² ∓ 2 z·p: the template p and its negative.
      Point minus = z, plus = z;
      for (std::size_t i = 0; i < N; ++i) {
        minus[i] -= pairs_[k][i];
        plus[i] += pairs_[k][i];
      }
      const bool nearMinus = dist2(minus, {}) <= limit, nearPlus = dist2(plus, {}) <= limit;
      if (!nearMinus && !nearPlus) continue;
      const auto [cMinus, cPlus] = sumsAround(k);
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
    const SingleCovariance<N> single(*series_, time_, shape_);
    const Point w = offsetOf(z);
    const double own = checked(single(w));
    double best = own, inner = -1, reach = std::sqrt(dist2(z, {})) + widerReach;
    int steps = 0;
    bool rising = false;  // the last step found a better template farther out
    for (;;) {
      best = own;
      const bool searched = latticePointsAround<N>(basis_, basisInverse_, z, reach, mostWideBox, [&](const Point& p) {
        const Point q = offsetOf(p);
        Point v = w;
        for (std::size_t i = 0; i < N; ++i) v[i] -= q[i];
        best = std::max(best, checked(single(v)));
        return false;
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
  // C at the reduced point z, kept for sumsAround.
  double sumAt(const Point& z) {
    if constexpr (N == 4)
      if (sums_) return sums_->at(offsetOf(z));
    const Point w = offsetOf(z);
    return family_->at(std::span<const double>(w.data(), N));
  }
  std::pair<double, double> sumsAround(std::size_t k) {
    if constexpr (N == 4)
      if (sums_) return sums_->around(k);
    return family_->around(k);
  }

  const PhaseSeries* series_;
  double time_;
  double margin_;
  GridShape shape_;
  std::array<Point, N> unwhiten_{};  // rows of L⁻¹
  Mat<N> basis_{}, basisInverse_{};
  std::array<voronoi::IntVec<N>, N> transform_{};
  std::vector<voronoi::RelevantVectorOf<N>> relevant_;
  voronoi::CellOf<N> cell_;
  double rho2_ = 0;
  std::vector<Point> near_;          // every template within reach, for reduce()
  std::vector<double> nearColumns_;  // the same by coordinate, for distancesTo
  mutable std::vector<double> nearDistances_;  // reduce()'s distances to them
  std::vector<Point> pairs_;         // one of each pair ±p of them
  std::vector<Point> pairOffsets_;   // their search-coordinate offsets
  std::vector<double> pairLengths_;  // and squared Fisher lengths
  // The sums: the all-sky family with one spin-down by its own, the others over the family's nodes.
  std::optional<CovarianceAround> sums_;
  FamilyNodes nodes_;
  std::vector<std::vector<double>> familyOffsets_;
  std::optional<FamilyAround> family_;
  std::size_t evaluations_ = 0;
};

namespace {

// One representative of each class of vertices modulo the lattice and z -> -z,
// by its index among the cell's vertices.
template <std::size_t N>
std::vector<std::size_t> vertexClassIndices(const GridCell<N>& g) {
  std::set<std::array<long long, N>> seen;
  std::vector<std::size_t> classes;
  for (std::size_t index = 0; index < g.cell().vertices.size(); ++index) {
    const Vec<N>& v = g.cell().vertices[index];
    const Vec<N> c = voronoi::rowTimes(v, g.basisInverse());
    std::array<long long, N> key{}, negated{};
    for (std::size_t i = 0; i < N; ++i) {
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

template <std::size_t N>
std::vector<PointOf<N>> vertexClasses(const GridCell<N>& g) {
  std::vector<PointOf<N>> classes;
  for (std::size_t index : vertexClassIndices(g)) classes.push_back(toPoint(g.cell().vertices[index]));
  return classes;
}

// Nelder-Mead on f from start, simplex edges `size`; returns the best point
// and its value.
template <std::size_t N, class F>
std::pair<PointOf<N>, double> localMinimum(F f, const PointOf<N>& start, double size, int evaluations) {
  using Point = PointOf<N>;
  constexpr int corners = N + 1;
  std::array<Point, corners> x;
  std::array<double, corners> v;
  x[0] = start;
  v[0] = f(start);
  for (std::size_t i = 0; i < N; ++i) {
    x[i + 1] = start;
    x[i + 1][i] += size;
    v[i + 1] = f(x[i + 1]);
  }
  int used = corners;
  while (used < evaluations) {
    std::array<int, corners> order;
    for (int k = 0; k < corners; ++k) order[k] = k;
    candidateSort(order.begin(), order.end(), [&](int a, int b) { return v[a] < v[b]; });
    const int best = order[0], worst = order[N], second = order[N - 1];
    if (v[worst] - v[best] < 1e-10) break;
    Point centre{};
    for (std::size_t k = 0; k < N; ++k)
      for (std::size_t i = 0; i < N; ++i) centre[i] += x[order[k]][i] / N;
    const auto along = [&](double t) {
      Point p;
      for (std::size_t i = 0; i < N; ++i) p[i] = centre[i] + t * (x[worst][i] - centre[i]);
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
        for (int k = 0; k < corners; ++k) {
          if (k == best) continue;
          for (std::size_t i = 0; i < N; ++i) x[k][i] = x[best][i] + 0.5 * (x[k][i] - x[best][i]);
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

struct WorstSearch::Search {
  virtual ~Search() = default;
  virtual double vertexCovariance() = 0;
  virtual VertexPattern pattern() const = 0;
  virtual WorstCovariance worst(const WorstCovarianceOptions& options) = 0;
};

namespace {

// The searches of a grid of N parameters.
template <std::size_t N>
class SearchIn final : public WorstSearch::Search {
 public:
  using Point = PointOf<N>;
  SearchIn(const Matrix& generator, const Matrix& fisher, double initialTime, const PhaseSeries& series,
           double neighbourMargin, const GridShape& shape)
      : cell_(generator, fisher, initialTime, &series, neighbourMargin, shape), margin_(neighbourMargin) {}

  double vertexCovariance() override {
    double worst = 2;
    for (const Point& v : vertexClasses(cell_)) worst = std::min(worst, cell_.covariance(v));
    return worst;
  }
  VertexPattern pattern() const override { return cell_.pattern(vertexClassIndices(cell_)); }
  WorstCovariance worst(const WorstCovarianceOptions& options) override;

 private:
  // A local search from a vertex: the lowest value it found, the first point
  // where, and its evaluations.
  struct Run {
    double value;
    Point at;
    std::size_t evaluations;
  };
  GridCell<N> cell_;
  double margin_;
  int evaluationsPerStart_ = -1;
  std::vector<std::optional<Run>> kept_;  // by vertex class
};

template <std::size_t N>
WorstCovariance SearchIn<N>::worst(const WorstCovarianceOptions& options) {
  if (options.neighbourMargin != margin_) throw std::invalid_argument("Worst covariance: another neighbour margin");
  GridCell<N>& g = cell_;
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
    Vec<N> u;
    for (std::size_t i = 0; i < N; ++i) u[i] = ext(unit(random));
    return toPoint(voronoi::rowTimes(u, g.basis()));
  };
  // A search that may stop runs its local searches from the vertices first,
  // where the worst most often lies: they do not depend on the uniform points,
  // so the points measured, and the lowest of them, are the same in any order.
  const std::vector<Point> vertices = vertexClasses(g);
  const double size = 0.05 * std::sqrt(g.rho2());
  const bool verticesFirst = options.stopBelow > -std::numeric_limits<double>::infinity();
  if (evaluationsPerStart_ != options.evaluationsPerStart || kept_.size() != vertices.size()) {
    evaluationsPerStart_ = options.evaluationsPerStart;
    kept_.assign(vertices.size(), std::nullopt);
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
      auto& kept = kept_[i];
      if (kept) {
        note(kept->value, kept->at);
        g.countEvaluations(kept->evaluations);
        continue;
      }
      double lowest = std::numeric_limits<double>::infinity();
      Point at{};
      const std::size_t first = g.evaluations();
      localMinimum<N>(
          [&](const Point& z) {
            Point reduced;
            const double c = measure(z, reduced);
            if (c < lowest && !stopped()) lowest = c, at = reduced;
            return c;
          },
          vertices[i], size, options.evaluationsPerStart);
      if (!stopped()) kept = Run{lowest, at, g.evaluations() - first};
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
  candidateSort(sampled.begin(), sampled.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t k = 0; k < std::min(options.lowStarts, sampled.size()); ++k) starts.push_back(sampled[k].second);
  for (std::size_t k = 0; k < options.randomStarts; ++k) starts.push_back(randomPoint());
  for (const Point& s : starts) {
    if (stopped()) break;
    localMinimum<N>(objective, s, size, options.evaluationsPerStart);
  }
  r.starts = starts.size() + vertices.size();
  r.evaluations = g.evaluations() - before;
  // Templates beyond the neighbourhood can compare better where the exact
  // covariance does not fall with distance (a few samples: their sum is
  // nearly periodic); the worst reported is the covariance at the point found
  // with every template within the wider reach.
  if (options.widerCheck && !stopped()) r.worst = std::max(r.worst, g.widerCovariance(worstAt));
  const Point at = g.offsetOf(worstAt);
  r.at.assign(at.begin(), at.end());
  return r;
}

}  // namespace

WorstSearch::WorstSearch(const Matrix& generator, const Matrix& fisher, double initialTime, const PhaseSeries& series,
                         double neighbourMargin, const GridShape& shape)
    : search_(inDimension(generator, fisher, shape, [&](auto n) -> std::unique_ptr<Search> {
        return std::make_unique<SearchIn<decltype(n)::value>>(generator, fisher, initialTime, series,
                                                              neighbourMargin, shape);
      })) {}

WorstSearch::~WorstSearch() = default;

double WorstSearch::vertexCovariance() { return search_->vertexCovariance(); }

WorstCovariance WorstSearch::worst(const WorstCovarianceOptions& options) { return search_->worst(options); }

VertexPattern WorstSearch::pattern() const { return search_->pattern(); }

namespace {

// x with 2·x·r_j = |r_j|² for the N vectors r, by elimination with
// partial pivoting in extended; empty when they are (nearly) dependent.
template <std::size_t N>
std::optional<Vec<N>> bisectorsMeet(const std::array<Vec<N>, N>& r) {
  std::array<std::array<Extended, N + 1>, N> a;
  Extended scale = 0;
  for (std::size_t j = 0; j < N; ++j) {
    for (std::size_t k = 0; k < N; ++k) a[j][k] = 2 * r[j][k];
    a[j][N] = voronoi::norm2(r[j]);
    scale = std::max(scale, a[j][N]);
  }
  for (std::size_t col = 0; col < N; ++col) {
    std::size_t pivot = col;
    for (std::size_t row = col + 1; row < N; ++row)
      if (std::fabs(a[row][col]) > std::fabs(a[pivot][col])) pivot = row;
    if (!(a[pivot][col] * a[pivot][col] > Extended{1e-12L} * scale)) return std::nullopt;
    std::swap(a[col], a[pivot]);
    for (std::size_t row = col + 1; row < N; ++row) {
      const Extended m = a[row][col] / a[col][col];
      for (std::size_t k = col; k <= N; ++k) a[row][k] -= m * a[col][k];
    }
  }
  Vec<N> x{};
  for (std::size_t col = N; col-- > 0;) {
    Extended sum = a[col][N];
    for (std::size_t k = col + 1; k < N; ++k) sum -= a[col][k] * x[k];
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

// The first N of up to 8 facets that meet in a point of the cell (all
// relevant vectors' inequalities hold), tried in lexicographic order of their
// indices: the vertex, or empty.
template <std::size_t N>
std::optional<Vec<N>> vertexOfFacets(const std::vector<Vec<N>>& r,
                                     const std::vector<voronoi::RelevantVectorOf<N>>& relevant) {
  const int count = static_cast<int>(r.size());
  std::array<int, N> pick;
  for (std::size_t i = 0; i < N; ++i) pick[i] = static_cast<int>(i);
  if (count < static_cast<int>(N)) return std::nullopt;
  for (;;) {
    std::array<Vec<N>, N> chosen;
    for (std::size_t i = 0; i < N; ++i) chosen[i] = r[pick[i]];
    if (const auto x = bisectorsMeet<N>(chosen)) {
      const bool inCell = std::all_of(relevant.begin(), relevant.end(), [&](const voronoi::RelevantVectorOf<N>& v) {
        return std::fabs(2 * voronoi::dot(*x, v.vector)) <= v.length2 * (1 + vertexTie);
      });
      if (inCell) return x;
    }
    // The next combination: the last index that can still move, then its followers.
    std::size_t i = N;
    while (i > 0 && pick[i - 1] == count - static_cast<int>(N - i + 1)) --i;
    if (i == 0) return std::nullopt;
    ++pick[i - 1];
    for (std::size_t j = i; j < N; ++j) pick[j] = pick[j - 1] + 1;
  }
}

template <std::size_t N>
std::optional<double> vertexBelowIn(std::span<const VertexPattern> patterns, const Matrix& generator,
                                    const Matrix& fisher, double initialTime, const PhaseSeries& series,
                                    double required, double neighbourMargin, const GridShape& shape) {
  using Point = PointOf<N>;
  const Whitening<N> w = whiten<N>(generator, fisher);
  const voronoi::ReductionOf<N> reduced = voronoi::reduceBasis(w.y);
  const std::vector<voronoi::RelevantVectorOf<N>> relevant = voronoi::relevantVectors(reduced.basis);
  const auto basisInverse = voronoi::inverse(reduced.basis);
  if (!basisInverse) return std::nullopt;
  const SingleCovariance<N> single(series, initialTime, shape);
  // A bound on the covering radius in place of the cell's own: the templates
  // compared below are then a superset of those the cell's bound compares.
  const Extended rhoUp = voronoi::cellScale(reduced.basis).radiusBound;
  const double rhoUp2 = toDouble(rhoUp * rhoUp) * (1 + 1e-9);
  for (const VertexPattern& pattern : patterns)
    for (const std::vector<std::array<std::int64_t, 6>>& facets : pattern.vertices) {
      const std::size_t count = std::min<std::size_t>(facets.size(), 8);
      std::vector<Vec<N>> r(count);
      for (std::size_t j = 0; j < count; ++j) {
        Vec<N> n;
        for (std::size_t i = 0; i < N; ++i) n[i] = Extended(facets[j][i]);
        r[j] = voronoi::rowTimes(n, w.y);
      }
      const std::optional<Vec<N>> vertex = vertexOfFacets<N>(r, relevant);
      if (!vertex) continue;
      const Point z = toPoint(*vertex);
      const Point at = offsetOf<N>(w.unwhiten, z);
      double best = GridCell<N>::checked(single(at));
      const double reach = std::sqrt((dist2(z, {}) + neighbourMargin * rhoUp2) * (1 + 1e-9));
      const bool searched =
          latticePointsAround<N>(reduced.basis, *basisInverse, z, reach, mostBoxPoints, [&](const Point& p) {
            // Once a template keeps the requirement the vertex shows nothing.
            if (!(best < required - vertexSlack)) return true;
            const Point q = offsetOf<N>(w.unwhiten, p);
            Point v = at;
            for (std::size_t i = 0; i < N; ++i) v[i] -= q[i];
            best = std::max(best, GridCell<N>::checked(single(v)));
            return false;
          });
      if (!searched) return std::nullopt;
      if (best < required - vertexSlack) return best + vertexSlack;
    }
  return std::nullopt;
}

}  // namespace

std::optional<double> vertexBelow(std::span<const VertexPattern> patterns, const Matrix& generator,
                                  const Matrix& fisher, double initialTime, const PhaseSeries& series, double required,
                                  double neighbourMargin, const GridShape& shape) {
  if (std::all_of(patterns.begin(), patterns.end(), [](const VertexPattern& p) { return p.vertices.empty(); }))
    return std::nullopt;
  try {
    return inDimension(generator, fisher, shape, [&](auto n) {
      return vertexBelowIn<decltype(n)::value>(patterns, generator, fisher, initialTime, series, required,
                                               neighbourMargin, shape);
    });
  } catch (const std::exception&) {
    // What the grid's geometry or sums refuse, the cell's own search refuses as well.
  }
  return std::nullopt;
}

WorstCovariance worstCovariance(const Matrix& generator, const Matrix& fisher, double initialTime,
                                const PhaseSeries& series, const WorstCovarianceOptions& options,
                                const GridShape& shape) {
  return WorstSearch(generator, fisher, initialTime, series, options.neighbourMargin, shape).worst(options);
}

double vertexCovariance(const Matrix& generator, const Matrix& fisher, double initialTime,
                        const PhaseSeries& series, double neighbourMargin, const GridShape& shape) {
  return WorstSearch(generator, fisher, initialTime, series, neighbourMargin, shape).vertexCovariance();
}

void checkComparable(const Matrix& generator, const Matrix& fisher, double neighbourMargin, const GridShape& shape) {
  inDimension(generator, fisher, shape,
              [&](auto n) { GridCell<decltype(n)::value>(generator, fisher, 0, nullptr, neighbourMargin, shape); });
}

std::vector<CellPoint> cellPoints(std::size_t count, std::uint64_t seed, int dimension) {
  if (dimension < 2 || dimension > 6) throw std::invalid_argument("Cell points: the dimension must lie from 2 to 6");
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<CellPoint> points(count);
  for (CellPoint& u : points)
    for (int i = 0; i < dimension; ++i) u[i] = unit(random);
  return points;
}

double bernoulliError(double share, std::size_t points) {
  if (points == 0) return 0;
  return std::sqrt(std::max(0.0, share * (1 - share)) / static_cast<double>(points));
}

namespace {

template <std::size_t N>
CoverageShare coverageShareIn(const Matrix& generator, const Matrix& fisher, double initialTime,
                              const PhaseSeries* series, double c, std::span<const CellPoint> points,
                              const CoverageOptions& options, const GridShape& shape) {
  using Point = PointOf<N>;
  // The Fisher approximation needs no series: the cell's geometry alone.
  GridCell<N> g(generator, fisher, initialTime, series, options.neighbourMargin, shape);
  CoverageShare r;
  std::vector<double> values;
  if (options.statistics) values.reserve(points.size());
  std::size_t misses = 0, stage = 0;
  // Uniform in the basis parallelepiped, which the lattice maps one to one
  // onto the cell (in double: any rounding only moves a random point).
  std::array<Point, N> basis;
  for (std::size_t i = 0; i < N; ++i) basis[i] = toPoint(g.basis()[i]);
  for (const CellPoint& u : points) {
    Point z{};
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t j = 0; j < N; ++j) z[j] += u[i] * basis[i][j];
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

}  // namespace

CoverageShare coverageShare(const Matrix& generator, const Matrix& fisher, double initialTime,
                            const PhaseSeries* series, double c, std::span<const CellPoint> points,
                            const CoverageOptions& options, const GridShape& shape) {
  return inDimension(generator, fisher, shape, [&](auto n) {
    return coverageShareIn<decltype(n)::value>(generator, fisher, initialTime, series, c, points, options, shape);
  });
}

}  // namespace covergrid
