#include "lattice/Voronoi.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "lattice/CandidateSort.h"

namespace covergrid::voronoi {

namespace {

constexpr Extended roundoff = std::numeric_limits<Extended>::epsilon();
// The unit roundoff of the widest format the cell is computed in.
#ifdef __SIZEOF_FLOAT128__
constexpr Extended widestUnit = 0x1p-112L;
#else
constexpr Extended widestUnit = roundoff;
#endif

// Relative accuracy of a vertex computed with unit roundoff `unit`, when a
// genuine vertex's N unit normals have a determinant of at least `floor`:
// elimination on N rows carries a backward error of about N² units, which the
// normals' condition (at most N/floor: cofactors of unit rows are at most 1)
// magnifies.
template <std::size_t N, class T>
T vertexAccuracy(T unit, T floor) {
  return T(1000) * unit + T(N * N * N) * unit / floor;
}

template <std::size_t N>
struct GramSchmidt {
  Mat<N> mu{};     // mu[i][j] = b_i · b*_j / |b*_j|^2 for j < i
  Vec<N> norm2{};  // |b*_i|^2
};

template <std::size_t N>
GramSchmidt<N> gramSchmidt(const Mat<N>& b) {
  GramSchmidt<N> g;
  Mat<N> star = b;
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      g.mu[i][j] = dot(b[i], star[j]) / g.norm2[j];
      for (std::size_t k = 0; k < N; ++k) star[i][k] -= g.mu[i][j] * star[j][k];
    }
    g.norm2[i] = norm2(star[i]);
  }
  return g;
}

[[noreturn]] void tooBadlyConditioned(const char* stage) {
  throw std::runtime_error(std::string("the grid generator is too badly conditioned to ") + stage);
}

// The transform's coefficients stay below 2^53, so that each converts to the
// extended format exactly; a basis that needs more is not one a grid run
// produces.
constexpr std::int64_t largestCoefficient = std::int64_t{1} << 53;

std::int64_t roundedCoefficient(Extended mu) {
  if (!(std::fabs(mu) < static_cast<Extended>(largestCoefficient))) tooBadlyConditioned("reduce");
  return std::llround(mu);
}

// a - q·b, or nothing when the result (or the product on the way) leaves the
// range of the transform's coefficients.
std::optional<std::int64_t> reducedCoefficient(std::int64_t a, std::int64_t q, std::int64_t b) {
  std::int64_t product = 0, difference = 0;
  if (__builtin_mul_overflow(q, b, &product) || __builtin_sub_overflow(a, product, &difference)) return std::nullopt;
  if (difference > largestCoefficient || difference < -largestCoefficient) return std::nullopt;
  return difference;
}

template <std::size_t N>
Mat<N> combine(const std::array<IntVec<N>, N>& t, const Mat<N>& rows) {
  Mat<N> r{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j)
      for (std::size_t k = 0; k < N; ++k) r[i][k] += static_cast<Extended>(t[i][j]) * rows[j][k];
  return r;
}

constexpr const char* dimensionWords[] = {"zero", "one", "two", "three", "four", "five", "six"};

}  // namespace

template <std::size_t N>
ReductionOf<N> reduceBasis(const Mat<N>& generator) {
  const Extended det = determinant(generator);
  if (!(std::fabs(det) > 0) || !std::isfinite(det))
    throw std::runtime_error(std::string("the grid generator is singular: its rows do not span ") +
                             dimensionWords[N] + " dimensions");
  std::array<IntVec<N>, N> t{};
  for (std::size_t i = 0; i < N; ++i) t[i][i] = 1;
  Mat<N> b = generator;
  constexpr Extended delta = 0.99L;
  // Every pass below costs one Gram-Schmidt decomposition. Grids, even
  // compressed by 10^10 along one vector, need fewer than a hundred; a basis
  // that needs more than the limit is rounding in circles.
  int passes = 0;
  const auto nextPass = [&]() {
    ++latticeWork.passes;
    if (++passes > reducePassLimitIn<N>) tooBadlyConditioned("reduce");
  };
  std::size_t k = 1;
  while (k < N) {
    nextPass();
    // Size reduction of row k, repeated until every |mu_kj| <= 0.51: one pass
    // with a large coefficient can leave rounding that a second pass removes
    // (the margin above 1/2 keeps rounding from flipping a coefficient forever).
    GramSchmidt<N> g = gramSchmidt(b);
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t j = k; j-- > 0;) {
        if (!std::isfinite(g.mu[k][j])) tooBadlyConditioned("reduce");
        if (!(std::fabs(g.mu[k][j]) > 0.51L)) continue;
        const std::int64_t q = roundedCoefficient(g.mu[k][j]);
        changed = true;
        for (std::size_t c = 0; c < N; ++c) {
          const std::optional<std::int64_t> reduced = reducedCoefficient(t[k][c], q, t[j][c]);
          if (!reduced) tooBadlyConditioned("reduce");
          t[k][c] = *reduced;
        }
        for (std::size_t l = 0; l < j; ++l) g.mu[k][l] -= static_cast<Extended>(q) * g.mu[j][l];
        g.mu[k][j] -= static_cast<Extended>(q);
      }
      if (changed) {
        nextPass();
        b[k] = combine(t, generator)[k];
        g = gramSchmidt(b);
      }
    }
    if (!(g.norm2[k] > 0) || !std::isfinite(g.norm2[k])) tooBadlyConditioned("reduce");
    if (g.norm2[k] >= (delta - g.mu[k][k - 1] * g.mu[k][k - 1]) * g.norm2[k - 1]) {
      ++k;
    } else {
      std::swap(b[k], b[k - 1]);
      std::swap(t[k], t[k - 1]);
      k = std::max<std::size_t>(k - 1, 1);
    }
  }
  return {combine(t, generator), t};
}

template <std::size_t N>
CellScale cellScale(const Mat<N>& basis) {
  const GramSchmidt<N> g = gramSchmidt(basis);
  Extended spread = 0, volume = 1;
  for (std::size_t i = 0; i < N; ++i) spread += g.norm2[i], volume *= std::sqrt(g.norm2[i]);
  // (Σ|b*_i|²)^(N/2), the bound on (2ρ)^N.
  Extended power = spread;
  for (std::size_t i = 2; i + 1 < N; i += 2) power *= spread;
  if (N % 2 == 1) power *= std::sqrt(spread);
  CellScale s;
  s.floor = volume / power / 2;
  s.radiusBound = std::sqrt(spread) / 2;
  s.tie = 1e4L * vertexAccuracy<N>(widestUnit, s.floor);
  return s;
}

// Why the search is exact. Every relevant vector v is a shortest vector of its
// class modulo 2, so |v|² <= M_c, any upper bound of that class's minimum;
// the sums and differences of basis rows with coefficients in {-1, 0, 1} give
// one for every class. For each class the search (Fincke-Pohst, over the
// Gram-Schmidt decomposition, coefficients of the class's parity only) visits
// every coefficient vector x with |x·B|² <= M_c, except that the innermost
// coefficient takes only the two values of its parity nearest to its optimum
// (one on each side): any other value gives a strictly longer vector of the
// same class, which can be neither the shortest nor tie with it. So the class
// minimum and all vectors attaining it are found. The innermost rule keeps
// the search small when the lattice is strongly compressed along one vector.
template <std::size_t N>
std::vector<RelevantVectorOf<N>> relevantVectors(const Mat<N>& basis) {
  constexpr int classes = 1 << N;
  int codes = 1;
  for (std::size_t i = 0; i < N; ++i) codes *= 3;
  const Extended tieTolerance = cellScale(basis).tie;
  const GramSchmidt<N> g = gramSchmidt(basis);
  std::array<Extended, classes> classBound;
  classBound.fill(std::numeric_limits<Extended>::infinity());
  for (int code = 1; code < codes; ++code) {
    Vec<N> x{};
    int cls = 0;
    int c = code;
    for (std::size_t i = 0; i < N; ++i, c /= 3) {
      x[i] = static_cast<Extended>(c % 3 - 1);
      if (x[i] != 0) cls |= 1 << i;
    }
    if (cls == 0) continue;
    classBound[cls] = std::min(classBound[cls], norm2(rowTimes(x, basis)));
  }

  struct Candidate {
    Extended length2;
    IntVec<N> x;
    Vec<N> v;
  };
  std::vector<RelevantVectorOf<N>> relevant;
  // Search steps for all classes together: a reduced basis needs about a
  // hundred per class, however compressed.
  long visited = 0;
  for (int cls = 1; cls < classes; ++cls) {
    const Extended limit = classBound[cls] * (1 + 1e-12L);
    const Extended prune = limit * (1 + 1e-9L);  // Gram-Schmidt sums carry rounding: prune a little wider
    std::vector<Candidate> found;
    Extended shortestSoFar = std::numeric_limits<Extended>::infinity();
    IntVec<N> x{};
    const auto record = [&]() {
      const auto first = std::find_if(x.begin(), x.end(), [](std::int64_t c) { return c != 0; });
      if (*first < 0) return;  // one of each pair ±x
      Vec<N> xe;
      for (std::size_t i = 0; i < N; ++i) xe[i] = static_cast<Extended>(x[i]);
      const Vec<N> v = rowTimes(xe, basis);
      const Extended l = norm2(v);
      if (!(l <= limit)) return;
      // Only candidates that may still tie with the shortest are kept, so the
      // list stays as short as the ties are many.
      if (l < shortestSoFar) {
        shortestSoFar = l;
        std::erase_if(found, [&](const Candidate& k) { return k.length2 > shortestSoFar * (1 + tieTolerance); });
      }
      if (l <= shortestSoFar * (1 + tieTolerance)) found.push_back({l, x, v});
    };
    const auto search = [&](const auto& self, std::size_t level, Extended partial) -> void {
      ++latticeWork.visits;
      if (++visited > searchVisitLimitIn<N>) tooBadlyConditioned("search");
      Extended centre = 0;
      for (std::size_t j = level + 1; j < N; ++j) centre -= g.mu[j][level] * static_cast<Extended>(x[j]);
      // Coefficients this large belong to no basis a reduction leaves.
      if (!(std::fabs(centre) < 1e15L)) tooBadlyConditioned("search");
      const int parity = cls >> level & 1;
      const auto matchParity = [&](Extended k) { return static_cast<std::int64_t>(k) - ((static_cast<std::int64_t>(k) - parity) & 1); };
      if (level == 0) {
        const std::int64_t below = matchParity(std::floor(centre));
        for (const std::int64_t k : {below, below + 2}) {
          const Extended offset = static_cast<Extended>(k) - centre;
          if (partial + g.norm2[0] * offset * offset > prune) continue;
          x[0] = k;
          record();
        }
        return;
      }
      const Extended room = std::sqrt(std::max(Extended(0), (prune - partial) / g.norm2[level]));
      if (!(room < 1e12L)) tooBadlyConditioned("search");
      for (std::int64_t k = matchParity(std::ceil(centre - room) + 1); static_cast<Extended>(k) <= centre + room; k += 2) {
        const Extended offset = static_cast<Extended>(k) - centre;
        x[level] = k;
        self(self, level - 1, partial + g.norm2[level] * offset * offset);
      }
    };
    search(search, N - 1, 0);

    if (found.empty()) continue;  // cannot happen: the class bound itself lies in the search
    Extended shortest = found.front().length2;
    for (const Candidate& k : found) shortest = std::min(shortest, k.length2);
    const Candidate* only = nullptr;
    int count = 0;
    for (const Candidate& k : found)
      if (k.length2 <= shortest * (1 + tieTolerance)) ++count, only = &k;
    if (count == 1) relevant.push_back({only->v, only->x, only->length2});
  }
  candidateSort(relevant.begin(), relevant.end(),
            [](const RelevantVectorOf<N>& a, const RelevantVectorOf<N>& b) { return a.length2 < b.length2; });
  return relevant;
}

namespace {

// The arithmetic of the cell computation, for the extended format and, where
// the compiler has it, quadruple precision: a strongly compressed lattice has
// facets so nearly parallel that extended precision cannot tell them apart.
template <class T>
struct Arithmetic;

template <>
struct Arithmetic<Extended> {
  static Extended root(Extended x) { return std::sqrt(x); }
  static Extended magnitude(Extended x) { return std::fabs(x); }
  static Extended unit() { return roundoff; }
};

#ifdef __SIZEOF_FLOAT128__
template <>
struct Arithmetic<Wide> {
  static Wide root(Wide x) { return wideSqrt(x); }
  static Wide magnitude(Wide x) { return x < 0 ? -x : x; }
  static Wide unit() { return static_cast<Wide>(widestUnit); }
};
#endif

template <class T, std::size_t N>
using Vector = std::array<T, N>;

template <class T, std::size_t N>
T dotT(const Vector<T, N>& a, const Vector<T, N>& b) {
  T s = a[0] * b[0];
#pragma GCC unroll 8
  for (std::size_t i = 1; i < N; ++i) s += a[i] * b[i];
  return s;
}

template <class T, std::size_t N>
Vector<T, N> scaled(const Vector<T, N>& a, T s) {
  Vector<T, N> r;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < N; ++i) r[i] = a[i] * s;
  return r;
}

template <class T, std::size_t N>
Vector<T, N> minus(const Vector<T, N>& a, const Vector<T, N>& b) {
  Vector<T, N> r;
#pragma GCC unroll 8
  for (std::size_t i = 0; i < N; ++i) r[i] = a[i] - b[i];
  return r;
}

// Facet sets: add one, the opposite vertex's set (each ± pair of bits swapped).
template <class M>
M withFacet(M m, int f) {
  return m | (M{1} << f);
}
inline FacetBits128 withFacet(FacetBits128 m, int f) {
  (f < 64 ? m.low : m.high) |= std::uint64_t{1} << (f & 63);
  return m;
}
template <class M>
M oppositeFacets(M m) {
  const M odd = static_cast<M>(0x5555555555555555ull);
  return static_cast<M>(((m & odd) << 1) | ((m >> 1) & odd));
}
inline FacetBits128 oppositeFacets(FacetBits128 m) { return {oppositeFacets(m.low), oppositeFacets(m.high)}; }
inline FacetBits128 operator|(FacetBits128 a, FacetBits128 b) { return {a.low | b.low, a.high | b.high}; }
inline FacetBits128 operator&(FacetBits128 a, FacetBits128 b) { return {a.low & b.low, a.high & b.high}; }

// The determinant of the K x K matrix rows[i][col[j]]: by cofactors up to
// K = 3, beyond by elimination with partial pivoting.
template <class T, std::size_t N, std::size_t K>
T minorDeterminant(const std::array<Vector<T, N>, K>& rows, const std::array<std::size_t, K>& col) {
  if constexpr (K == 1) {
    return rows[0][col[0]];
  } else if constexpr (K == 2) {
    return rows[0][col[0]] * rows[1][col[1]] - rows[0][col[1]] * rows[1][col[0]];
  } else if constexpr (K == 3) {
    const Vector<T, N>&a = rows[0], &b = rows[1], &c = rows[2];
    return a[col[0]] * (b[col[1]] * c[col[2]] - b[col[2]] * c[col[1]]) -
           a[col[1]] * (b[col[0]] * c[col[2]] - b[col[2]] * c[col[0]]) +
           a[col[2]] * (b[col[0]] * c[col[1]] - b[col[1]] * c[col[0]]);
  } else {
    std::array<std::array<T, K>, K> m;
    for (std::size_t i = 0; i < K; ++i)
      for (std::size_t j = 0; j < K; ++j) m[i][j] = rows[i][col[j]];
    return eliminationDeterminant<T, K>(m);
  }
}

// The vector orthogonal to the N - 1 rows whose dot product with any n is the
// determinant of the rows followed by n.
template <class T, std::size_t N>
Vector<T, N> crossProduct(const std::array<Vector<T, N>, N - 1>& rows) {
  Vector<T, N> d{};
  for (std::size_t k = 0; k < N; ++k) {
    std::array<std::size_t, N - 1> col;
    for (std::size_t j = 0, n = 0; j < N; ++j)
      if (j != k) col[n++] = j;
    const T minor = minorDeterminant<T, N, N - 1>(rows, col);
    d[k] = ((N - 1 + k) % 2 == 0) ? minor : -minor;
  }
  return d;
}

// The first N - 1 columns of rows⁻¹, by elimination with partial pivoting
// (rows exchanged through an index, not moved); false when a pivot vanishes.
template <class T, std::size_t N>
bool pseudoInverseColumns(std::array<Vector<T, N>, N> rows, std::array<Vector<T, N>, N - 1>& columns) {
  using A = Arithmetic<T>;
  std::array<std::array<T, N - 1>, N> rhs{};  // rhs[r][i]: right-hand side i (unit vector e_i) in row r
  for (std::size_t i = 0; i + 1 < N; ++i) rhs[i][i] = 1;
  std::array<std::size_t, N> order;
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (std::size_t c = 0; c < N; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < N; ++r)
      if (A::magnitude(rows[order[r]][c]) > A::magnitude(rows[order[p]][c])) p = r;
    std::swap(order[p], order[c]);
    const Vector<T, N>& pivotRow = rows[order[c]];
    if (pivotRow[c] == 0) return false;
    for (std::size_t r = c + 1; r < N; ++r) {
      Vector<T, N>& row = rows[order[r]];
      const T f = row[c] / pivotRow[c];
#pragma GCC unroll 8
      for (std::size_t k = c; k < N; ++k) row[k] -= f * pivotRow[k];
#pragma GCC unroll 8
      for (std::size_t i = 0; i + 1 < N; ++i) rhs[order[r]][i] -= f * rhs[order[c]][i];
    }
  }
  for (std::size_t i = 0; i + 1 < N; ++i)
    for (std::size_t c = N; c-- > 0;) {
      const Vector<T, N>& row = rows[order[c]];
      T s = rhs[order[c]][i];
#pragma GCC unroll 8
      for (std::size_t k = c + 1; k < N; ++k) s -= row[k] * columns[i][k];
      columns[i][c] = s / row[c];
    }
  return true;
}

// The coordinate axes with the orthonormal vector e projected out of each:
// the axes outside a frame, one frame vector at a time.
template <class T, std::size_t N>
void projectOut(std::array<Vector<T, N>, N>& axes, const Vector<T, N>& e) {
  for (Vector<T, N>& a : axes) a = minus(a, scaled(e, dotT(a, e)));
}

template <class T, std::size_t N>
std::array<Vector<T, N>, N> coordinateAxes() {
  std::array<Vector<T, N>, N> axes{};
  for (std::size_t axis = 0; axis < N; ++axis) axes[axis][axis] = 1;
  return axes;
}

// The two last vectors of an orthonormal frame completing a frame of N - 2
// orthonormal vectors, given the axes outside it (the coordinate axes with
// the frame vectors projected out in turn): each the axis that keeps the most
// after removing the frame so far.
template <class T, std::size_t N>
std::array<Vector<T, N>, 2> planeBasis(const std::array<Vector<T, N>, N>& outside) {
  using A = Arithmetic<T>;
  std::array<Vector<T, N>, 2> plane;
  for (std::size_t f = 0; f < 2; ++f) {
    Vector<T, N> best{};
    T bestNorm = -1;
    for (std::size_t axis = 0; axis < N; ++axis) {
      Vector<T, N> e = outside[axis];
      if (f == 1) e = minus(e, scaled(plane[0], dotT(e, plane[0])));
      const T l = dotT(e, e);
      if (l > bestNorm) bestNorm = l, best = e;
    }
    plane[f] = scaled(best, T(1) / A::root(bestNorm));
  }
  return plane;
}

// A point in a plane's orthonormal coordinates.
template <class T>
struct Planar {
  T x, y;
  bool upper() const { return y > 0 || (y == 0 && x > 0); }
};

// Area of the convex polygon through the given points of a plane (in any
// order, duplicates allowed), in the plane's orthonormal coordinates uv.
// `planar` is room for the points' coordinates.
template <class T, std::size_t N>
T polygonArea(const std::vector<Vector<T, N>>& points, const std::array<Vector<T, N>, 2>& uv,
              std::vector<Planar<T>>& planar) {
  Vector<T, N> centre{};
  for (const Vector<T, N>& p : points)
    for (std::size_t k = 0; k < N; ++k) centre[k] += p[k];
  centre = scaled(centre, T(1) / static_cast<T>(points.size()));
  planar.clear();
  for (const Vector<T, N>& p : points) {
    const Vector<T, N> d = minus(p, centre);
    planar.push_back({dotT(d, uv[0]), dotT(d, uv[1])});
  }
  // By angle around the centre: the upper half-plane first, then by turn.
  candidateSort(planar.begin(), planar.end(), [](const Planar<T>& a, const Planar<T>& b) {
    if (a.upper() != b.upper()) return a.upper();
    return a.x * b.y - a.y * b.x > 0;
  });
  T twice = 0;
  for (std::size_t i = 0; i < planar.size(); ++i) {
    const Planar<T>& a = planar[i];
    const Planar<T>& b = planar[(i + 1) % planar.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return Arithmetic<T>::magnitude(twice) / 2;
}

template <class T, std::size_t N>
struct CellIn {
  std::vector<Vector<T, N>> vertices;
  std::vector<FacetMask<N>> facets;
  T coveringRadius2 = 0;
  Vector<T, N> deepHole{};
  T volume = 0;
  bool unresolvable = false;  // the arithmetic cannot decide the facets (Facets::decisive)
};

// A point found on a line, and the facets it lies on.
template <class T, std::size_t N>
struct LinePoint {
  Vector<T, N> x;
  FacetMask<N> on;
};

// The cell's facets in distance form (unit normal n_p, distance d_p = |v_p|/2)
// and the accuracy of the decisions about them.
template <class T, std::size_t N>
struct Facets {
  using A = Arithmetic<T>;
  using V = Vector<T, N>;
  static constexpr std::size_t L = N - 1;  // facets through a line

  int m = 0;
  std::vector<V> normal;
  std::vector<T> distance;
  T floor = 0, accuracy = 0, slack = 0;

  Facets(const std::vector<RelevantVectorOf<N>>& relevant, const Mat<N>& basis)
      : m(static_cast<int>(relevant.size())), normal(m), distance(m), beta(m), inverseBeta(m), reach(m), known(m) {
    for (int p = 0; p < m; ++p) {
      V v;
      for (std::size_t k = 0; k < N; ++k) v[k] = static_cast<T>(relevant[p].vector[k]);
      const T length = A::root(dotT(v, v));
      normal[p] = scaled(v, T(1) / length);
      distance[p] = length / 2;
    }
    const CellScale scale = cellScale(basis);
    floor = static_cast<T>(scale.floor);
    accuracy = vertexAccuracy<N>(A::unit(), floor);
    slack = static_cast<T>(scale.radiusBound) * accuracy;
  }

  V facetNormal(int f) const { return (f & 1) ? scaled(normal[f / 2], T(-1)) : normal[f / 2]; }

  // Whether the slack is below the distance of the nearest facet. Where it
  // is not (a basis so stretched that the floor, and with it the accuracy,
  // collapses), every point counts as inside and on most facets, and the
  // vertices found multiply without end instead of resolving the cell.
  bool decisive() const {
    for (int p = 0; p < m; ++p)
      if (!(slack < distance[p])) return false;
    return true;
  }

  // Whether x lies in the cell, to the slack, and if so the facets it lies
  // on, to the slack.
  bool inside(const V& x, FacetMask<N>& on) const {
    on = {};
    for (int q = 0; q < m; ++q) {
      const T s = dotT(normal[q], x);
      if (A::magnitude(s) > distance[q] + slack) return false;
      if (s >= distance[q] - slack) on = withFacet(on, 2 * q);
      if (-s >= distance[q] - slack) on = withFacet(on, 2 * q + 1);
    }
    return true;
  }

  // Every vertex is an end of the segment in which the line of N - 1 of its
  // facets meets the cell, and every such end is a vertex (a further facet
  // stops the line there). So for N - 1 pairs: the line x0 + t·d, its segment
  // by a ratio test over the facets, and the two ends, appended to `points`
  // with their facets when inside. For the facet pairs ±n_0, ..., ±n_{N-2}
  // the lines share the direction d; their points nearest the centre are
  // x0 = Σ r_i X_i with r_i = ±d_i and X_i the columns of the pseudo-inverse
  // of the normals. The first facet keeps its sign; the opposite signs give
  // the opposite line.
  static constexpr unsigned patterns = 1u << (L - 1);  // sign patterns of a line's facets, the first +

  // The lines of all sign patterns, or of the one pattern `only` (bit i - 1
  // set: facet i of the opposite sign).
  void examineLine(const std::array<int, L>& pair, std::vector<LinePoint<T, N>>& points, unsigned only = patterns) {
    std::array<V, L> rows;
    for (std::size_t i = 0; i < L; ++i) rows[i] = normal[pair[i]];
    // d: orthogonal to the normals; n·d is the determinant of the normals
    // with n, and |d| their (N-1)-volume.
    const V d = crossProduct<T, N>(rows);
    const T length = A::root(dotT(d, d));
    if (!(length >= floor)) return;
    // X_i: the first N - 1 columns of the inverse of the rows n_0, ...,
    // n_{N-2}, d/|d| (so n_j·X_i = δ_ij and d·X_i = 0), by elimination with
    // partial pivoting: its conditioning is that of the vertex itself.
    std::array<V, L> column{};
    std::array<V, N> system;
    for (std::size_t i = 0; i < L; ++i) system[i] = rows[i];
    system[L] = scaled(d, T(1) / length);
    if (!pseudoInverseColumns<T, N>(system, column)) return;
    // Facet q's crossing with the lines, formed when first needed: most
    // lines miss the cell after a few facets.
    std::fill(known.begin(), known.end(), false);
    const auto crosses = [&](int q) {
      if (!known[q]) {
        known[q] = true;
        beta[q] = dotT(normal[q], d);
        if (A::magnitude(beta[q]) >= floor) {
          inverseBeta[q] = T(1) / beta[q];
          for (std::size_t i = 0; i < L; ++i) reach[q][i] = dotT(normal[q], column[i]);
        }
      }
      return A::magnitude(beta[q]) >= floor;  // nearly parallel: checked at the ends
    };
    const unsigned first = only < patterns ? only : 0, end = only < patterns ? only + 1 : patterns;
    for (unsigned signs = first; signs < end; ++signs) {
      std::array<T, L> r;
      r[0] = distance[pair[0]];
      for (std::size_t i = 1; i < L; ++i) r[i] = (signs >> (i - 1) & 1) ? -distance[pair[i]] : distance[pair[i]];
      bool bounded[2] = {false, false};
      T lo = 0, hi = 0;
      for (int q = 0; q < m; ++q) {
        if (!crosses(q)) continue;
        T alpha = r[0] * reach[q][0];
#pragma GCC unroll 8
        for (std::size_t i = 1; i < L; ++i) alpha += r[i] * reach[q][i];
        const T upper = (distance[q] - alpha) * inverseBeta[q];
        const T lower = (-distance[q] - alpha) * inverseBeta[q];
        const T first = upper < lower ? upper : lower, last = upper < lower ? lower : upper;
        if (!bounded[0] || first > lo) lo = first, bounded[0] = true;
        if (!bounded[1] || last < hi) hi = last, bounded[1] = true;
        if ((lo - hi) * length > slack) break;  // the line misses the cell
      }
      if (!bounded[0] || (lo - hi) * length > slack) continue;
      for (const T t : {lo, hi}) {
        V x;
        for (std::size_t k = 0; k < N; ++k) {
          T s = r[0] * column[0][k];
#pragma GCC unroll 8
          for (std::size_t i = 1; i < L; ++i) s += r[i] * column[i][k];
          x[k] = s + t * d[k];
        }
        FacetMask<N> on;
        if (inside(x, on)) points.push_back({x, on});
      }
    }
  }

 private:
  std::vector<T> beta, inverseBeta;
  std::vector<std::array<T, L>> reach;  // reach[q][i] = n_q · X_i
  std::vector<bool> known;
};

// The next N - 1 of `count` indices in lexicographic order; false after the last.
template <std::size_t L>
bool nextCombination(std::array<int, L>& index, int count) {
  std::size_t i = L;
  while (i-- > 0)
    if (index[i] < count - static_cast<int>(L - i)) {
      ++index[i];
      for (std::size_t j = i + 1; j < L; ++j) index[j] = index[j - 1] + 1;
      return true;
    }
  return false;
}

template <std::size_t L>
std::array<int, L> firstCombination() {
  std::array<int, L> index;
  std::iota(index.begin(), index.end(), 0);
  return index;
}

// The points of the lines of every N - 1 pairs, in lexicographic order.
template <class T, std::size_t N>
std::vector<LinePoint<T, N>> pointsOfEveryLine(Facets<T, N>& facets) {
  constexpr std::size_t L = N - 1;
  std::vector<LinePoint<T, N>> points;
  if (facets.m < static_cast<int>(L)) return points;
  std::array<int, L> pair = firstCombination<L>();
  do facets.examineLine(pair, points);
  while (nextCombination(pair, facets.m));
  return points;
}

// The N facets at which a ray from the centre, then along the facets it
// meets, first stops: a vertex of the cell (to rounding). Empty when the ray
// cannot be continued.
template <class T, std::size_t N>
FacetMask<N> facetsAtOneVertex(const Facets<T, N>& facets) {
  using A = Arithmetic<T>;
  using V = Vector<T, N>;
  V x{}, c{};
  // A direction in no special relation to any lattice.
  for (std::size_t k = 0; k < N; ++k) c[k] = T(1) + T(k) / T(7) + T(k * k) / T(97);
  std::vector<V> frame;  // orthonormal, spanning the normals of the facets reached
  std::uint64_t pairs = 0;
  FacetMask<N> at{};
  for (std::size_t step = 0; step < N; ++step) {
    V u = c;
    for (const V& e : frame) u = minus(u, scaled(e, dotT(u, e)));
    const T uLength = A::root(dotT(u, u));
    if (!(uLength > 0)) return {};
    u = scaled(u, T(1) / uLength);
    int best = -1, bestSide = 0;
    T bestT = 0;
    V bestNormal{};
    for (int q = 0; q < facets.m; ++q) {
      if (pairs >> q & 1) continue;
      for (const int side : {0, 1}) {
        const V n = facets.facetNormal(2 * q + side);
        const T b = dotT(n, u);
        if (!(b > facets.floor)) continue;
        const T t = (facets.distance[q] - dotT(n, x)) / b;
        if (best < 0 || t < bestT) best = q, bestSide = side, bestT = t, bestNormal = n;
      }
    }
    if (best < 0) return {};
    for (std::size_t k = 0; k < N; ++k) x[k] += bestT * u[k];
    pairs |= std::uint64_t{1} << best;
    at = withFacet(at, 2 * best + bestSide);
    V e = bestNormal;
    for (const V& f : frame) e = minus(e, scaled(f, dotT(e, f)));
    const T eLength = A::root(dotT(e, e));
    if (!(eLength > 0)) return {};
    frame.push_back(scaled(e, T(1) / eLength));
  }
  return at;
}

// The points of the lines through N - 1 facets of the vertices found, from
// one vertex on (breadth first over the vertices' sets of facets), in the
// order pointsOfEveryLine gives them. Each line (N - 1 pairs and a sign
// pattern, the first facet +: a line through the opposite facets is the
// opposite line) is tried once. Falls back to every line when the walk does
// not start or would try more lines than there are.
template <class T, std::size_t N>
std::vector<LinePoint<T, N>> pointsOfWalk(Facets<T, N>& facets) {
  constexpr std::size_t L = N - 1;
  const FacetMask<N> seed = facetsAtOneVertex(facets);
  std::uint64_t budget = Facets<T, N>::patterns;  // the lines every line tries
  for (std::size_t i = 0; i < L; ++i) budget = budget * static_cast<std::uint64_t>(facets.m - i) / (i + 1);

  std::set<FacetMask<N>> reached{seed};
  std::vector<FacetMask<N>> queue{seed};
  std::unordered_set<std::uint64_t> tried;
  // Key: the pairs, 6 bits each, first highest, then the sign pattern.
  std::vector<std::pair<std::uint64_t, std::vector<LinePoint<T, N>>>> lines;
  std::uint64_t enumerated = 0;
  for (std::size_t next = 0; next < queue.size(); ++next) {
    std::vector<int> at;  // the vertex's facets, ascending
    for (int f = 0; f < 2 * facets.m; ++f)
      if (hasFacet(queue[next], f)) at.push_back(f);
    if (next == 0 && at.size() != N) return pointsOfEveryLine(facets);
    if (at.size() < L) continue;
    std::array<int, L> index = firstCombination<L>();
    do {
      std::array<int, L> pair;
      std::uint64_t key = 0;
      unsigned pattern = 0;
      bool distinct = true;
      for (std::size_t i = 0; i < L; ++i) {
        const int f = at[index[i]];
        pair[i] = f / 2;
        if (i > 0 && pair[i] == pair[i - 1]) distinct = false;  // both facets of a pair
        if (i > 0 && (f & 1) != (at[index[0]] & 1)) pattern |= 1u << (i - 1);
        key = key << 6 | static_cast<std::uint64_t>(pair[i]);
      }
      if (!distinct) continue;
      if (++enumerated > budget) return pointsOfEveryLine(facets);
      key = key * Facets<T, N>::patterns + pattern;
      if (!tried.insert(key).second) continue;
      std::vector<LinePoint<T, N>> points;
      facets.examineLine(pair, points, pattern);
      if (points.empty()) continue;
      for (const LinePoint<T, N>& p : points)
        if (reached.insert(p.on).second) queue.push_back(p.on);
      lines.emplace_back(key, std::move(points));
    } while (nextCombination(index, static_cast<int>(at.size())));
  }
  candidateSort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LinePoint<T, N>> points;
  for (const auto& line : lines) points.insert(points.end(), line.second.begin(), line.second.end());
  return points;
}

// The measure of a face of the cell (its k-volume), as pyramids from its
// centroid over its (k-1)-faces, down to polygons and segments. A face's
// frame holds orthonormal vectors spanning the normals of the facets it was
// reached through (its chain).
//
// Up to four dimensions the (k-1)-faces of a face are its intersections with
// the other facets that hold at least k vertices. From five dimensions on,
// where a facet set rounded to the vertices' accuracy (or a vertex on more
// than N facets) can make such an intersection a lower face or repeat one,
// they are the largest of those intersections, each once, short of the whole
// face; and ridges and lower faces, reached from several facets, are measured
// once (by their dimension and set of facets).
template <class T, std::size_t N>
struct FaceMeasure {
  using A = Arithmetic<T>;
  using V = Vector<T, N>;
  static constexpr bool largestOnly = N >= 5;

  FaceMeasure(const Facets<T, N>& f, const CellIn<T, N>& c) : facets(f), cell(c) {}

  const Facets<T, N>& facets;
  const CellIn<T, N>& cell;
  std::vector<V> frame;
  std::vector<int> chain;  // the pairs of the facets the face was reached through
  std::map<std::pair<std::size_t, FacetMask<N>>, T> measured;
  // outside[j]: the coordinate axes with frame[0..j] projected out, known for
  // j < outsideKnown (shared by the faces below frame[j]).
  std::vector<std::array<V, N>> outside;
  std::size_t outsideKnown = 0;
  std::vector<V> corners;
  std::vector<Planar<T>> planar;

  struct Subface {
    int facet;
    std::vector<std::size_t> vertices;  // ascending
    FacetMask<N> key;                   // the facets all of them lie on
  };

  FacetMask<N> common(const std::vector<std::size_t>& onFace) const {
    FacetMask<N> all = cell.facets[onFace.front()];
    for (std::size_t i : onFace) all = all & cell.facets[i];
    return all;
  }

  // Calls visit(h, vertices, key) for each (k-1)-face of the k-face with the
  // vertices onFace (ascending), by facet h ascending: its vertices
  // (ascending) and, from five dimensions on, its set of facets.
  template <class Visit>
  void forEachSubface(std::size_t k, const std::vector<std::size_t>& onFace, Visit&& visit) const {
    FacetMask<N> present{};
    for (std::size_t i : onFace) present = present | cell.facets[i];
    std::vector<Subface> found;
    std::vector<std::size_t> sub;
    for (int h = 0; h < 2 * facets.m; ++h) {
      if (!hasFacet(present, h) || std::find(chain.begin(), chain.end(), h / 2) != chain.end()) continue;
      sub.clear();
      for (std::size_t i : onFace)
        if (hasFacet(cell.facets[i], h)) sub.push_back(i);
      if (sub.size() < k) continue;
      if (!largestOnly) {
        visit(h, sub, FacetMask<N>{});
        continue;
      }
      if (sub.size() == onFace.size()) continue;  // the face lies on h
      found.push_back({h, sub, common(sub)});
    }
    for (std::size_t a = 0; a < found.size(); ++a) {
      bool kept = true;
      for (std::size_t b = 0; b < found.size() && kept; ++b) {
        if (a == b || found[b].vertices.size() < found[a].vertices.size()) continue;
        // Inside b only if every facet all of b's vertices lie on holds a's too.
        if (!((found[a].key & found[b].key) == found[b].key)) continue;
        const bool within = std::includes(found[b].vertices.begin(), found[b].vertices.end(),
                                          found[a].vertices.begin(), found[a].vertices.end());
        // Inside a larger one, or the same as an earlier one.
        if (within && (found[b].vertices.size() > found[a].vertices.size() || b < a)) kept = false;
      }
      if (kept) visit(found[a].facet, found[a].vertices, found[a].key);
    }
  }

  // The measure of the k-face (k < N) with the vertices onFace (ascending)
  // and the set of facets `key`.
  T operator()(std::size_t k, const std::vector<std::size_t>& onFace, const FacetMask<N>& key) {
    const bool remember = largestOnly && k + 2 <= N;  // a ridge or lower
    if (remember)
      if (const auto it = measured.find({k, key}); it != measured.end()) return it->second;
    const T result = measure(k, onFace);
    if (remember) measured.emplace(std::make_pair(k, key), result);
    return result;
  }

  T measure(std::size_t k, const std::vector<std::size_t>& onFace) {
    if (k == 1) {
      T longest = 0;
      for (std::size_t i : onFace)
        for (std::size_t j : onFace) {
          const V d = minus(cell.vertices[i], cell.vertices[j]);
          longest = std::max(longest, dotT(d, d));
        }
      return A::root(longest);
    }
    if (k == 2) {
      corners.clear();
      for (std::size_t i : onFace) corners.push_back(cell.vertices[i]);
      return polygonArea(corners, planeBasis<T, N>(axesOutsideFrame()), planar);
    }
    V centroid{};
    for (std::size_t i : onFace)
      for (std::size_t j = 0; j < N; ++j) centroid[j] += cell.vertices[i][j];
    centroid = scaled(centroid, T(1) / static_cast<T>(onFace.size()));
    T total = 0;
    forEachSubface(k, onFace, [&](int h, const std::vector<std::size_t>& sub, const FacetMask<N>& key) {
      const V nh = facets.facetNormal(h);
      V across = nh;
      for (const V& e : frame) across = minus(across, scaled(e, dotT(across, e)));
      const T acrossLength = A::root(dotT(across, across));
      const T height = (facets.distance[h / 2] - dotT(nh, centroid)) / acrossLength;
      frame.push_back(scaled(across, T(1) / acrossLength));
      chain.push_back(h / 2);
      const T subMeasure = (*this)(k - 1, sub, key);
      frame.pop_back();
      chain.pop_back();
      outsideKnown = std::min(outsideKnown, frame.size());
      total += height * subMeasure / static_cast<T>(k);
    });
    return total;
  }

  // The coordinate axes with the frame projected out.
  const std::array<V, N>& axesOutsideFrame() {
    if (outside.size() < frame.size()) outside.resize(frame.size());
    for (; outsideKnown < frame.size(); ++outsideKnown) {
      outside[outsideKnown] = outsideKnown == 0 ? coordinateAxes<T, N>() : outside[outsideKnown - 1];
      projectOut(outside[outsideKnown], frame[outsideKnown]);
    }
    return outside[frame.size() - 1];
  }

  // The cell's volume: a pyramid from the centre over each facet.
  T volume() {
    std::vector<std::size_t> all(cell.vertices.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    T total = 0;
    forEachSubface(N, all, [&](int f, const std::vector<std::size_t>& onFacet, const FacetMask<N>& key) {
      frame = {facets.facetNormal(f)};
      chain = {f / 2};
      outsideKnown = 0;
      const T facetMeasure = (*this)(N - 1, onFacet, key);
      frame.clear();
      chain.clear();
      total += facets.distance[f / 2] * facetMeasure / static_cast<T>(N);
    });
    return total;
  }
};

template <class T, std::size_t N>
CellIn<T, N> cellIn(const std::vector<RelevantVectorOf<N>>& relevant, const Mat<N>& basis, VertexSearch search) {
  Facets<T, N> facets(relevant, basis);
  if (!facets.decisive()) {
    CellIn<T, N> unresolved;
    unresolved.unresolvable = true;
    return unresolved;
  }
  const std::vector<LinePoint<T, N>> points =
      search == VertexSearch::walk ? pointsOfWalk(facets) : pointsOfEveryLine(facets);

  // Each vertex is found once for every independent N - 1 of its facets; its
  // set of facets identifies it. The opposite vertex -x lies on the opposite
  // facets.
  CellIn<T, N> cell;
  std::vector<std::pair<FacetMask<N>, Vector<T, N>>> keyed;
  for (const auto& [x, mask] : points) {
    const T l = dotT(x, x);
    if (l > cell.coveringRadius2) cell.coveringRadius2 = l, cell.deepHole = x;
    keyed.emplace_back(mask, x);
    keyed.emplace_back(oppositeFacets(mask), scaled(x, T(-1)));
  }
  candidateSort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    if (i == 0 || !(keyed[i].first == keyed[i - 1].first)) {
      cell.vertices.push_back(keyed[i].second);
      cell.facets.push_back(keyed[i].first);
    }

  cell.volume = FaceMeasure<T, N>(facets, cell).volume();
  return cell;
}

template <class T, std::size_t N>
CellOf<N> rounded(const CellIn<T, N>& in) {
  const auto round = [](const Vector<T, N>& v) {
    Vec<N> r;
    for (std::size_t k = 0; k < N; ++k) r[k] = static_cast<Extended>(v[k]);
    return r;
  };
  CellOf<N> cell;
  for (const Vector<T, N>& v : in.vertices) cell.vertices.push_back(round(v));
  cell.facets = in.facets;
  cell.coveringRadius2 = static_cast<Extended>(in.coveringRadius2);
  cell.deepHole = round(in.deepHole);
  cell.volume = static_cast<Extended>(in.volume);
  return cell;
}

}  // namespace

template <std::size_t N>
CellOf<N> voronoiCell(const std::vector<RelevantVectorOf<N>>& relevant, const Mat<N>& basis, VertexSearch search) {
  const int m = static_cast<int>(relevant.size());
  if (m < static_cast<int>(N) || m > (1 << N) - 1)
    throw std::runtime_error(unresolvableCell);
  const Extended det = std::fabs(determinant(basis));
  const auto mismatch = [&](const CellOf<N>& c) { return std::fabs(c.volume - det) / det; };
  const CellIn<Extended, N> extended = cellIn<Extended, N>(relevant, basis, search);
  bool unresolvable = extended.unresolvable;
  CellOf<N> cell = rounded(extended);
#ifdef __SIZEOF_FLOAT128__
  // Where extended precision leaves the cell's volume short of agreement, or
  // cannot decide its facets at all, the facets are too nearly parallel for
  // it: once more in quadruple.
  if (unresolvable || !(mismatch(cell) <= 1e-12L)) {
    const CellIn<Wide, N> quadruple = cellIn<Wide, N>(relevant, basis, search);
    if (!quadruple.unresolvable) {
      CellOf<N> wide = rounded(quadruple);
      if (unresolvable || mismatch(wide) < mismatch(cell) || !(mismatch(cell) == mismatch(cell))) cell = wide;
      unresolvable = false;
    }
  }
#endif
  if (unresolvable)
    throw std::runtime_error(unresolvableCell);
  return cell;
}

template <std::size_t N>
CellOf<N> voronoiCell(const std::vector<RelevantVectorOf<N>>& relevant, const Mat<N>& basis) {
  // Up to four dimensions the lines are a few hundred: trying them all costs
  // less than walking.
  return voronoiCell(relevant, basis, N <= 4 ? VertexSearch::everyLine : VertexSearch::walk);
}

#define COVERGRID_VORONOI_INSTANCES(N)                                                                         \
  template ReductionOf<N> reduceBasis<N>(const Mat<N>&);                                                       \
  template CellScale cellScale<N>(const Mat<N>&);                                                              \
  template std::vector<RelevantVectorOf<N>> relevantVectors<N>(const Mat<N>&);                                 \
  template CellOf<N> voronoiCell<N>(const std::vector<RelevantVectorOf<N>>&, const Mat<N>&);                   \
  template CellOf<N> voronoiCell<N>(const std::vector<RelevantVectorOf<N>>&, const Mat<N>&, VertexSearch);
COVERGRID_VORONOI_INSTANCES(2)
COVERGRID_VORONOI_INSTANCES(3)
COVERGRID_VORONOI_INSTANCES(4)
COVERGRID_VORONOI_INSTANCES(5)
COVERGRID_VORONOI_INSTANCES(6)
#undef COVERGRID_VORONOI_INSTANCES

}  // namespace covergrid::voronoi
