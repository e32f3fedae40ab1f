#include "lattice/Voronoi.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <string>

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
// genuine vertex's four unit normals have a determinant of at least `floor`.
template <class T>
T vertexAccuracy(T unit, T floor) {
  return T(1000) * unit + T(64) * unit / floor;
}

struct GramSchmidt {
  Mat4 mu{};    // mu[i][j] = b_i · b*_j / |b*_j|^2 for j < i
  Vec4 norm2{};  // |b*_i|^2
};

GramSchmidt gramSchmidt(const Mat4& b) {
  GramSchmidt g;
  Mat4 star = b;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < i; ++j) {
      g.mu[i][j] = dot(b[i], star[j]) / g.norm2[j];
      for (int k = 0; k < 4; ++k) star[i][k] -= g.mu[i][j] * star[j][k];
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

Mat4 combine(const std::array<Coefficients, 4>& t, const Mat4& rows) {
  Mat4 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[i][k] += static_cast<Extended>(t[i][j]) * rows[j][k];
  return r;
}

}  // namespace

Reduction reduceBasis(const Mat4& generator) {
  const Extended det = determinant(generator);
  if (!(std::fabs(det) > 0) || !std::isfinite(det))
    throw std::runtime_error("the grid generator is singular: its rows do not span four dimensions");
  std::array<Coefficients, 4> t{};
  for (int i = 0; i < 4; ++i) t[i][i] = 1;
  Mat4 b = generator;
  constexpr Extended delta = 0.99L;
  // Every pass below costs one Gram-Schmidt decomposition. Grids, even
  // compressed by 10^10 along one vector, need fewer than a hundred; a basis
  // that needs more than reducePassLimit (about 10 ms) is rounding in circles.
  int passes = 0;
  const auto nextPass = [&]() {
    ++latticeWork.passes;
    if (++passes > reducePassLimit) tooBadlyConditioned("reduce");
  };
  int k = 1;
  while (k < 4) {
    nextPass();
    // Size reduction of row k, repeated until every |mu_kj| <= 0.51: one pass
    // with a large coefficient can leave rounding that a second pass removes
    // (the margin above 1/2 keeps rounding from flipping a coefficient forever).
    GramSchmidt g = gramSchmidt(b);
    for (bool changed = true; changed;) {
      changed = false;
      for (int j = k - 1; j >= 0; --j) {
        if (!std::isfinite(g.mu[k][j])) tooBadlyConditioned("reduce");
        if (!(std::fabs(g.mu[k][j]) > 0.51L)) continue;
        const std::int64_t q = roundedCoefficient(g.mu[k][j]);
        changed = true;
        for (int c = 0; c < 4; ++c) {
          const std::optional<std::int64_t> reduced = reducedCoefficient(t[k][c], q, t[j][c]);
          if (!reduced) tooBadlyConditioned("reduce");
          t[k][c] = *reduced;
        }
        for (int l = 0; l < j; ++l) g.mu[k][l] -= static_cast<Extended>(q) * g.mu[j][l];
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
      k = std::max(k - 1, 1);
    }
  }
  return {combine(t, generator), t};
}

CellScale cellScale(const Mat4& basis) {
  const GramSchmidt g = gramSchmidt(basis);
  Extended spread = 0, volume = 1;
  for (int i = 0; i < 4; ++i) spread += g.norm2[i], volume *= std::sqrt(g.norm2[i]);
  CellScale s;
  s.floor = volume / (spread * spread) / 2;
  s.radiusBound = std::sqrt(spread) / 2;
  s.tie = 1e4L * vertexAccuracy(widestUnit, s.floor);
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
std::vector<RelevantVector> relevantVectors(const Mat4& basis) {
  const Extended tieTolerance = cellScale(basis).tie;
  const GramSchmidt g = gramSchmidt(basis);
  std::array<Extended, 16> classBound;
  classBound.fill(std::numeric_limits<Extended>::infinity());
  for (int code = 1; code < 81; ++code) {
    Vec4 x{};
    int cls = 0;
    for (int i = 0, c = code; i < 4; ++i, c /= 3) {
      x[i] = static_cast<Extended>(c % 3 - 1);
      if (x[i] != 0) cls |= 1 << i;
    }
    if (cls == 0) continue;
    classBound[cls] = std::min(classBound[cls], norm2(rowTimes(x, basis)));
  }

  struct Candidate {
    Extended length2;
    Coefficients x;
    Vec4 v;
  };
  std::vector<RelevantVector> relevant;
  // Search steps for all classes together: a reduced basis needs about a
  // hundred, however compressed; searchVisitLimit take some 30 ms.
  long visited = 0;
  for (int cls = 1; cls < 16; ++cls) {
    const Extended limit = classBound[cls] * (1 + 1e-12L);
    const Extended prune = limit * (1 + 1e-9L);  // Gram-Schmidt sums carry rounding: prune a little wider
    std::vector<Candidate> found;
    Extended shortestSoFar = std::numeric_limits<Extended>::infinity();
    Coefficients x{};
    const auto record = [&]() {
      const auto first = std::find_if(x.begin(), x.end(), [](std::int64_t c) { return c != 0; });
      if (*first < 0) return;  // one of each pair ±x
      Vec4 xe;
      for (int i = 0; i < 4; ++i) xe[i] = static_cast<Extended>(x[i]);
      const Vec4 v = rowTimes(xe, basis);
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
    const auto search = [&](const auto& self, int level, Extended partial) -> void {
      ++latticeWork.visits;
      if (++visited > searchVisitLimit) tooBadlyConditioned("search");
      Extended centre = 0;
      for (int j = level + 1; j < 4; ++j) centre -= g.mu[j][level] * static_cast<Extended>(x[j]);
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
    search(search, 3, 0);

    if (found.empty()) continue;  // cannot happen: the class bound itself lies in the search
    Extended shortest = found.front().length2;
    for (const Candidate& k : found) shortest = std::min(shortest, k.length2);
    const Candidate* only = nullptr;
    int count = 0;
    for (const Candidate& k : found)
      if (k.length2 <= shortest * (1 + tieTolerance)) ++count, only = &k;
    if (count == 1) relevant.push_back({only->v, only->x, only->length2});
  }
  std::sort(relevant.begin(), relevant.end(),
            [](const RelevantVector& a, const RelevantVector& b) { return a.length2 < b.length2; });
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

template <class T>
using Vector = std::array<T, 4>;

template <class T>
T dotT(const Vector<T>& a, const Vector<T>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

template <class T>
Vector<T> scaled(const Vector<T>& a, T s) {
  return {a[0] * s, a[1] * s, a[2] * s, a[3] * s};
}

template <class T>
Vector<T> minus(const Vector<T>& a, const Vector<T>& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]};
}

// The first three columns of rows⁻¹, by elimination with partial pivoting
// (rows exchanged through an index, not moved); false when a pivot vanishes.
template <class T>
bool pseudoInverseColumns(std::array<Vector<T>, 4> rows, std::array<Vector<T>, 3>& columns) {
  using A = Arithmetic<T>;
  std::array<Vector<T>, 4> rhs{};  // rhs[r][i]: right-hand side i (unit vector e_i, i < 3) in row r
  for (int i = 0; i < 3; ++i) rhs[i][i] = 1;
  int order[4] = {0, 1, 2, 3};
  for (int c = 0; c < 4; ++c) {
    int p = c;
    for (int r = c + 1; r < 4; ++r)
      if (A::magnitude(rows[order[r]][c]) > A::magnitude(rows[order[p]][c])) p = r;
    std::swap(order[p], order[c]);
    const Vector<T>& pivotRow = rows[order[c]];
    if (pivotRow[c] == 0) return false;
    for (int r = c + 1; r < 4; ++r) {
      Vector<T>& row = rows[order[r]];
      const T f = row[c] / pivotRow[c];
      for (int k = c; k < 4; ++k) row[k] -= f * pivotRow[k];
      for (int i = 0; i < 3; ++i) rhs[order[r]][i] -= f * rhs[order[c]][i];
    }
  }
  for (int i = 0; i < 3; ++i)
    for (int c = 3; c >= 0; --c) {
      const Vector<T>& row = rows[order[c]];
      T s = rhs[order[c]][i];
      for (int k = c + 1; k < 4; ++k) s -= row[k] * columns[i][k];
      columns[i][c] = s / row[c];
    }
  return true;
}

// The vector orthogonal to a, b and c whose dot product with any n is the
// determinant of the rows a, b, c, n.
template <class T>
Vector<T> crossProduct(const Vector<T>& a, const Vector<T>& b, const Vector<T>& c) {
  Vector<T> d{};
  for (int k = 0; k < 4; ++k) {
    int col[3];
    for (int j = 0, n = 0; j < 4; ++j)
      if (j != k) col[n++] = j;
    const T minor = a[col[0]] * (b[col[1]] * c[col[2]] - b[col[2]] * c[col[1]]) -
                    a[col[1]] * (b[col[0]] * c[col[2]] - b[col[2]] * c[col[0]]) +
                    a[col[2]] * (b[col[0]] * c[col[1]] - b[col[1]] * c[col[0]]);
    d[k] = (k % 2 == 1) ? minor : -minor;
  }
  return d;
}

// Two orthonormal vectors spanning the plane orthogonal to the unit vector n
// and the vector g (not parallel to n).
template <class T>
std::array<Vector<T>, 2> planeBasis(const Vector<T>& n, const Vector<T>& g) {
  using A = Arithmetic<T>;
  std::array<Vector<T>, 4> frame{};
  frame[0] = n;
  frame[1] = minus(g, scaled(n, dotT(g, n)));
  frame[1] = scaled(frame[1], T(1) / A::root(dotT(frame[1], frame[1])));
  for (int f = 2; f < 4; ++f) {
    // The axis that keeps the most after removing the frame so far.
    Vector<T> best{};
    T bestNorm = -1;
    for (int axis = 0; axis < 4; ++axis) {
      Vector<T> e{};
      e[axis] = 1;
      for (int k = 0; k < f; ++k) e = minus(e, scaled(frame[k], dotT(e, frame[k])));
      const T l = dotT(e, e);
      if (l > bestNorm) bestNorm = l, best = e;
    }
    frame[f] = scaled(best, T(1) / A::root(bestNorm));
  }
  return {frame[2], frame[3]};
}

// Area of the convex polygon through the given points of a plane (in any
// order, duplicates allowed), in the plane's orthonormal coordinates uv.
template <class T>
T polygonArea(const std::vector<Vector<T>>& points, const std::array<Vector<T>, 2>& uv) {
  Vector<T> centre{};
  for (const Vector<T>& p : points)
    for (int k = 0; k < 4; ++k) centre[k] += p[k];
  centre = scaled(centre, T(1) / static_cast<T>(points.size()));
  struct Planar {
    T x, y;
    bool upper() const { return y > 0 || (y == 0 && x > 0); }
  };
  std::vector<Planar> planar;
  for (const Vector<T>& p : points) {
    const Vector<T> d = minus(p, centre);
    planar.push_back({dotT(d, uv[0]), dotT(d, uv[1])});
  }
  // By angle around the centre: the upper half-plane first, then by turn.
  std::sort(planar.begin(), planar.end(), [](const Planar& a, const Planar& b) {
    if (a.upper() != b.upper()) return a.upper();
    return a.x * b.y - a.y * b.x > 0;
  });
  T twice = 0;
  for (std::size_t i = 0; i < planar.size(); ++i) {
    const Planar& a = planar[i];
    const Planar& b = planar[(i + 1) % planar.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return Arithmetic<T>::magnitude(twice) / 2;
}

template <class T>
struct CellIn {
  std::vector<Vector<T>> vertices;
  std::vector<std::uint32_t> facets;
  T coveringRadius2 = 0;
  Vector<T> deepHole{};
  T volume = 0;
};

template <class T>
CellIn<T> cellIn(const std::vector<RelevantVector>& relevant, const Mat4& basis) {
  using A = Arithmetic<T>;
  const int m = static_cast<int>(relevant.size());

  // Facet p in distance form: unit normal n_p, distance d_p = |v_p|/2.
  std::vector<Vector<T>> normal(m);
  std::vector<T> distance(m);
  for (int p = 0; p < m; ++p) {
    Vector<T> v;
    for (int k = 0; k < 4; ++k) v[k] = static_cast<T>(relevant[p].vector[k]);
    const T length = A::root(dotT(v, v));
    normal[p] = scaled(v, T(1) / length);
    distance[p] = length / 2;
  }

  const CellScale scale = cellScale(basis);
  const T floor = static_cast<T>(scale.floor);
  const T accuracy = vertexAccuracy(A::unit(), floor);
  const T slack = static_cast<T>(scale.radiusBound) * accuracy;

  const auto inside = [&](const Vector<T>& x) {
    for (int q = 0; q < m; ++q)
      if (A::magnitude(dotT(normal[q], x)) > distance[q] + slack) return false;
    return true;
  };

  // Every vertex is an end of the segment in which the line of three of its
  // facets meets the cell, and every such end is a vertex (a fourth facet
  // stops the line there). So for each three facets: the line x0 + t·d, its
  // segment by a ratio test over the facets, and the two ends. For the facet
  // pairs ±n_0, ±n_1, ±n_2 the lines share the direction d; their points
  // nearest the centre are x0 = Σ r_i X_i with r_i = ±d_i and X_i the columns
  // of the pseudo-inverse of the three normals. The first facet keeps its
  // sign; the opposite signs give the opposite line.
  CellIn<T> cell;
  std::vector<Vector<T>> points;
  std::vector<T> beta(m), inverseBeta(m);
  std::vector<std::array<T, 3>> reach(m);  // reach[q][i] = n_q · X_i
  std::vector<bool> known(m);
  for (int p0 = 0; p0 < m; ++p0)
    for (int p1 = p0 + 1; p1 < m; ++p1)
      for (int p2 = p1 + 1; p2 < m; ++p2) {
        // d: orthogonal to the three normals; n·d is the determinant of the
        // three normals with n, and |d| their 3-volume.
        const Vector<T> d = crossProduct(normal[p0], normal[p1], normal[p2]);
        const T length = A::root(dotT(d, d));
        if (!(length >= floor)) continue;
        // X_i: the first three columns of the inverse of the rows n_0, n_1,
        // n_2, d/|d| (so n_j·X_i = δ_ij and d·X_i = 0), by elimination with
        // partial pivoting: its conditioning is that of the vertex itself.
        std::array<Vector<T>, 3> column{};
        if (!pseudoInverseColumns<T>({normal[p0], normal[p1], normal[p2], scaled(d, T(1) / length)}, column))
          continue;
        // Facet q's crossing with the lines, formed when first needed: most
        // lines miss the cell after a few facets.
        std::fill(known.begin(), known.end(), false);
        const auto crosses = [&](int q) {
          if (!known[q]) {
            known[q] = true;
            beta[q] = dotT(normal[q], d);
            if (A::magnitude(beta[q]) >= floor) {
              inverseBeta[q] = T(1) / beta[q];
              for (int i = 0; i < 3; ++i) reach[q][i] = dotT(normal[q], column[i]);
            }
          }
          return A::magnitude(beta[q]) >= floor;  // nearly parallel: checked at the ends
        };
        for (int signs = 0; signs < 4; ++signs) {
          const std::array<T, 3> r{distance[p0], (signs & 1) ? -distance[p1] : distance[p1],
                                   (signs & 2) ? -distance[p2] : distance[p2]};
          bool bounded[2] = {false, false};
          T lo = 0, hi = 0;
          for (int q = 0; q < m; ++q) {
            if (!crosses(q)) continue;
            const T alpha = r[0] * reach[q][0] + r[1] * reach[q][1] + r[2] * reach[q][2];
            const T upper = (distance[q] - alpha) * inverseBeta[q];
            const T lower = (-distance[q] - alpha) * inverseBeta[q];
            const T first = upper < lower ? upper : lower, last = upper < lower ? lower : upper;
            if (!bounded[0] || first > lo) lo = first, bounded[0] = true;
            if (!bounded[1] || last < hi) hi = last, bounded[1] = true;
            if ((lo - hi) * length > slack) break;  // the line misses the cell
          }
          if (!bounded[0] || (lo - hi) * length > slack) continue;
          for (const T t : {lo, hi}) {
            Vector<T> x;
            for (int k = 0; k < 4; ++k) x[k] = r[0] * column[0][k] + r[1] * column[1][k] + r[2] * column[2][k] + t * d[k];
            if (inside(x)) points.push_back(x);
          }
        }
      }

  // Each vertex is found once for every independent three of its facets; its
  // set of facets identifies it. The opposite vertex -x lies on the opposite
  // facets: its mask has each pair of bits swapped.
  std::vector<std::pair<std::uint32_t, Vector<T>>> keyed;
  for (const Vector<T>& x : points) {
    const T l = dotT(x, x);
    if (l > cell.coveringRadius2) cell.coveringRadius2 = l, cell.deepHole = x;
    std::uint32_t mask = 0;
    for (int q = 0; q < m; ++q) {
      const T s = dotT(normal[q], x);
      if (s >= distance[q] - slack) mask |= 1u << (2 * q);
      if (-s >= distance[q] - slack) mask |= 1u << (2 * q + 1);
    }
    keyed.emplace_back(mask, x);
    keyed.emplace_back(((mask & 0x55555555u) << 1) | ((mask >> 1) & 0x55555555u), scaled(x, T(-1)));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    if (i == 0 || keyed[i].first != keyed[i - 1].first) {
      cell.vertices.push_back(keyed[i].second);
      cell.facets.push_back(keyed[i].first);
    }

  // Volume: a pyramid from the centre over each facet; each facet's 3D volume
  // likewise from its centroid over its 2-faces, each a convex polygon.
  const auto facetNormal = [&](int f) { return (f & 1) ? scaled(normal[f / 2], T(-1)) : normal[f / 2]; };
  for (int f = 0; f < 2 * m; ++f) {
    std::vector<std::size_t> onFacet;
    for (std::size_t i = 0; i < cell.vertices.size(); ++i)
      if (cell.facets[i] >> f & 1) onFacet.push_back(i);
    if (onFacet.size() < 4) continue;
    Vector<T> centroid{};
    for (std::size_t i : onFacet)
      for (int k = 0; k < 4; ++k) centroid[k] += cell.vertices[i][k];
    centroid = scaled(centroid, T(1) / static_cast<T>(onFacet.size()));
    const Vector<T> nf = facetNormal(f);
    T facetVolume = 0;
    for (int h = 0; h < 2 * m; ++h) {
      if (h / 2 == f / 2) continue;
      std::vector<Vector<T>> face;
      for (std::size_t i : onFacet)
        if (cell.facets[i] >> h & 1) face.push_back(cell.vertices[i]);
      if (face.size() < 3) continue;
      const Vector<T> nh = facetNormal(h);
      const Vector<T> across = minus(nh, scaled(nf, dotT(nh, nf)));
      const T height = (distance[h / 2] - dotT(nh, centroid)) / A::root(dotT(across, across));
      facetVolume += height * polygonArea(face, planeBasis(nf, nh)) / 3;
    }
    cell.volume += distance[f / 2] * facetVolume / 4;
  }
  return cell;
}

template <class T>
Cell rounded(const CellIn<T>& in) {
  const auto round = [](const Vector<T>& v) {
    return Vec4{static_cast<Extended>(v[0]), static_cast<Extended>(v[1]), static_cast<Extended>(v[2]),
                static_cast<Extended>(v[3])};
  };
  Cell cell;
  for (const Vector<T>& v : in.vertices) cell.vertices.push_back(round(v));
  cell.facets = in.facets;
  cell.coveringRadius2 = static_cast<Extended>(in.coveringRadius2);
  cell.deepHole = round(in.deepHole);
  cell.volume = static_cast<Extended>(in.volume);
  return cell;
}

}  // namespace

Cell voronoiCell(const std::vector<RelevantVector>& relevant, const Mat4& basis) {
  const int m = static_cast<int>(relevant.size());
  if (m < 4 || m > 15)
    throw std::runtime_error("the grid generator is too badly conditioned: its Voronoi cell cannot be resolved");
  const Extended det = std::fabs(determinant(basis));
  const auto mismatch = [&](const Cell& c) { return std::fabs(c.volume - det) / det; };
  Cell cell = rounded(cellIn<Extended>(relevant, basis));
#ifdef __SIZEOF_FLOAT128__
  // Where extended precision leaves the cell's volume short of agreement,
  // the facets are too nearly parallel for it: once more in quadruple.
  if (!(mismatch(cell) <= 1e-12L)) {
    Cell wide = rounded(cellIn<Wide>(relevant, basis));
    if (mismatch(wide) < mismatch(cell) || !(mismatch(cell) == mismatch(cell))) cell = wide;
  }
#endif
  return cell;
}

}  // namespace covergrid::voronoi
