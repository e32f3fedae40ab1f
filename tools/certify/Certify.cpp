#include "tools/certify/Certify.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lattice/LatticeGenerator.h"
#include "lattice/Small4.h"
#include "lattice/Voronoi.h"

namespace covergrid {

namespace {

using voronoi::Mat;
using voronoi::Vec;

constexpr Extended pi = 3.141592653589793238462643383279502884L;
// Allowance for the computation itself: extended-precision rounding, the
// slack with which a vertex is accepted and the tie tolerance of the
// relevant-vector search all stay far below it.
constexpr Extended computationAllowance = 1e-12L;

template <std::size_t N>
void requireFinite(const Mat<N>& m, const char* what) {
  for (const Vec<N>& row : m)
    for (Extended v : row)
      if (!std::isfinite(v)) throw MalformedInput(std::string(what) + " holds a value that is not a finite number");
}

// Half a unit in the last of `digits` significant digits of v: the most by
// which the value v was printed from can differ from it. Leans to the larger
// unit where v, read back, falls just below a power of ten.
Extended halfUnit(Extended v, int digits) {
  if (v == 0) return 0;
  const Extended exponent = std::floor(std::log10(std::fabs(v) * (1 + 1e-15L)));
  return 0.5L * std::pow(10.0L, exponent + 1 - digits);
}

// Largest value of |w|ᵀE|w| / wᵀFw over w (E >= 0 elementwise), bounded by
// the largest eigenvalue of the pencil (D_s E D_s, F) over the sign patterns s
// of w.
template <std::size_t N>
Extended boundToFisherRatio(const Mat<N>& e, const Mat<N>& choleskyInverse) {
  Extended worst = 0;
  for (int signs = 0; signs < (1 << (N - 1)); ++signs) {
    Mat<N> a{};
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t j = 0; j < N; ++j) {
        const bool flip = ((i > 0 && (signs >> (i - 1) & 1)) != (j > 0 && (signs >> (j - 1) & 1)));
        a[i][j] = flip ? -e[i][j] : e[i][j];
      }
    const Mat<N> m =
        voronoi::product<N>(voronoi::product<N>(choleskyInverse, a), voronoi::transposed<N>(choleskyInverse));
    worst = std::max(worst, voronoi::symmetricEigenvalues<N>(m)[N - 1]);
  }
  return worst;
}

// Relative bound ε on the change of every squared Fisher length z·P·F·Pᵀ·zᵀ
// when each number moves by up to its half unit (E for F, e_ij for P); the
// covering radius squared moves by at most the same factor. With w = z·P:
//   F:  |w δF wᵀ| <= |w|ᵀE|w| <= β wFwᵀ;
//   P:  ‖z δP‖_F <= Σ|z_i| η_i <= α |z Y|, η_i² = Σ e_ij |F_jk| e_ik bounding
//       the F-length of the error of row i, α = max over signs s of |Y⁻¹ (s∘η)|;
// so the squared length changes by a factor within (1 ± β)(1 ± α)².
template <std::size_t N>
Extended inputTolerance(const Mat<N>& p, const Mat<N>& f, const Mat<N>& y, const Mat<N>& choleskyInverse,
                        const InputPrecision& precision) {
  Mat<N> fisherUnits{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) fisherUnits[i][j] = halfUnit(f[i][j], precision.digits);
  const Extended beta = boundToFisherRatio<N>(fisherUnits, choleskyInverse);

  Vec<N> eta{};
  for (std::size_t i = 0; i < N; ++i) {
    Vec<N> e{};
    for (std::size_t j = 0; j < N; ++j) {
      e[j] = p[i][j] != 0 ? halfUnit(p[i][j], precision.digits) : ext(precision.zero);
    }
    Extended s = 0;
    for (std::size_t j = 0; j < N; ++j)
      for (std::size_t k = 0; k < N; ++k) s += e[j] * std::fabs(f[j][k]) * e[k];
    eta[i] = std::sqrt(s);
  }
  const Mat<N> yInverse = *voronoi::inverse<N>(y);
  Extended alpha = 0;
  for (int signs = 0; signs < (1 << (N - 1)); ++signs) {
    Vec<N> c = eta;
    for (std::size_t i = 1; i < N; ++i)
      if (signs >> (i - 1) & 1) c[i] = -c[i];
    Vec<N> image{};
    for (std::size_t r = 0; r < N; ++r) image[r] = voronoi::dot<N>(yInverse[r], c);
    alpha = std::max(alpha, std::sqrt(voronoi::norm2<N>(image)));
  }
  return (1 + beta) * (1 + alpha) * (1 + alpha) - 1;
}

template <std::size_t N>
Extended scaledConditioning(const Mat<N>& f) {
  Mat<N> scaled{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) scaled[i][j] = f[i][j] / std::sqrt(f[i][i] * f[j][j]);
  const Vec<N> e = voronoi::symmetricEigenvalues<N>(scaled);
  return e[N - 1] / e[0];
}

// The volume of the unit ball in N dimensions.
template <std::size_t N>
Extended ballVolume() {
  if constexpr (N == 2) return pi;
  if constexpr (N == 3) return 4 * pi / 3;
  if constexpr (N == 4) return pi * pi / 2;
  if constexpr (N == 5) return 8 * pi * pi / 15;
  return pi * pi * pi / 6;
}

template <std::size_t N>
Mat<N> squareOf(const std::vector<Extended>& v) {
  Mat<N> m{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) m[i][j] = v[N * i + j];
  return m;
}

}  // namespace

Certificate certify(const Matrix& generator, const Matrix& fisher, std::optional<double> covariance,
                    const CertifyOptions& options) {
  return certify(std::vector<Extended>(generator.begin(), generator.end()),
                 std::vector<Extended>(fisher.begin(), fisher.end()), covariance, options);
}

Certificate certify(const std::vector<Extended>& generator, const std::vector<Extended>& fisher,
                    std::optional<double> covariance, const CertifyOptions& options) {
  std::size_t n = 2;
  while (n < 6 && n * n != generator.size()) ++n;
  if (n * n != generator.size())
    throw MalformedInput("the grid generator must have 4, 9, 16, 25 or 36 numbers (n x n, n from 2 to 6)");
  if (fisher.size() != generator.size())
    throw MalformedInput("the Fisher matrix must have " + std::to_string(generator.size()) +
                         " numbers, as many as the grid generator");
  return voronoi::byDimension(n, [&](auto order) {
    constexpr std::size_t N = decltype(order)::value;
    return certify<N>(squareOf<N>(generator), squareOf<N>(fisher), covariance, options);
  });
}

Certificate certify(const voronoi::Mat4& generator, const voronoi::Mat4& fisher, std::optional<double> covariance,
                    const CertifyOptions& options) {
  return certify<4>(generator, fisher, covariance, options);
}

template <std::size_t N>
Certificate certify(const Mat<N>& generator, const Mat<N>& fisher, std::optional<double> covariance,
                    const CertifyOptions& options) {
  requireFinite<N>(generator, "the grid generator");
  requireFinite<N>(fisher, "the Fisher matrix");
  if (covariance && !(*covariance >= 0 && *covariance < 1))
    throw MalformedInput(covarianceLimits);
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const Extended a = fisher[i][j], b = fisher[j][i];
      if (std::fabs(a - b) > halfUnit(a, options.precision.digits) + halfUnit(b, options.precision.digits))
        throw MalformedInput("the Fisher matrix is not symmetric");
    }
  const Mat<N>& f = fisher;
  const std::optional<Mat<N>> l = voronoi::choleskyFactor<N>(f);
  const std::optional<Mat<N>> whitened = voronoi::whitened<N>(generator, fisher);
  if (!l || !whitened) throw MalformedInput("the Fisher matrix is not positive definite");
  const Mat<N>& y = *whitened;
  const Extended det = std::fabs(voronoi::determinant<N>(y));
  if (!(det > 0)) {
    static const char* const count[] = {"", "", "two", "three", "four", "five", "six"};
    throw MalformedInput(std::string("the grid generator is singular: its rows do not span ") + count[N] +
                         " dimensions");
  }
  // The figures are reported as doubles; a grid whose scale they cannot hold
  // (the extended format reaches far beyond) has no meaningful report.
  const auto beyondDouble = [] {
    return MalformedInput("the grid's figures (volume per grid point, covering radius) lie beyond the range of a double");
  };
  if (!std::isnormal(toDouble(det))) throw beyondDouble();

  const voronoi::ReductionOf<N> reduced = voronoi::reduceBasis<N>(y);
  const auto relevant = voronoi::relevantVectors<N>(reduced.basis);
  const voronoi::CellOf<N> cell = voronoi::voronoiCell<N>(relevant, reduced.basis);

  Certificate c;
  c.determinant = toDouble(det);
  c.relevantPairs = static_cast<int>(relevant.size());
  c.vertices = static_cast<int>(cell.vertices.size());
  c.cellVolume = toDouble(cell.volume);
  c.volumeMismatch = toDouble(std::fabs(cell.volume - det) / det);
  c.cellComplete = c.volumeMismatch <= options.volumeAgreement;
  c.coveringRadius2 = toDouble(cell.coveringRadius2);
  c.coveringRadius = toDouble(std::sqrt(cell.coveringRadius2));
  if (!std::isnormal(c.coveringRadius2)) throw beyondDouble();
  const Mat<N> yInverse = *voronoi::inverse<N>(y);

  // The deep hole in grid coordinates, moved by whole grid vectors into the
  // cell [0, 1)^N of the generator: the same hole, at the same distance.
  const Vec<N> hole = voronoi::rowTimes<N>(cell.deepHole, yInverse);
  c.deepHole.resize(N);
  for (std::size_t i = 0; i < N; ++i) c.deepHole[i] = toDouble(hole[i] - std::floor(hole[i]));
  // V_N ρ^N / det: in four dimensions (π²/2)·ρ⁴/det, as ever.
  Extended radiusPower = 1;
  for (std::size_t i = 0; i < N / 2; ++i) radiusPower *= cell.coveringRadius2;
  if (N % 2 == 1) radiusPower *= std::sqrt(cell.coveringRadius2);
  c.thickness = N == 4 ? toDouble(pi * pi / 2 * cell.coveringRadius2 * cell.coveringRadius2 / det)
                       : toDouble(ballVolume<N>() * radiusPower / det);
  c.fisherConditioning = toDouble(scaledConditioning<N>(f));
  const Extended tolerance =
      inputTolerance<N>(generator, f, y, *voronoi::inverse<N>(*l), options.precision) + computationAllowance;
  c.tolerance = toDouble(tolerance);

  c.covariance = covariance;
  if (covariance) {
    const Extended ratio = cell.coveringRadius2 / (1 - ext(*covariance));
    c.ratio = toDouble(ratio);
    if (!c.cellComplete)
      c.verdict = Verdict::cellIncomplete;
    else if (tolerance > ext(options.maxTolerance))
      c.verdict = Verdict::undetermined;
    else
      c.verdict = ratio <= 1 + tolerance ? Verdict::certified : Verdict::notCovering;
  } else {
    c.verdict = c.cellComplete ? Verdict::measured : Verdict::cellIncomplete;
  }
  return c;
}

FourierBin fourierBin(const std::vector<Extended>& row, std::uint32_t dataLength, std::uint32_t exponent) {
  const Extended along = row[0] * row[0];
  Extended across = 0;
  for (std::size_t j = 1; j < row.size(); ++j) across += row[j] * row[j];
  const Extended length = std::sqrt(along + across);
  const Extended bin = std::ldexp(2 * pi * static_cast<Extended>(dataLength), -static_cast<int>(exponent));
  FourierBin r;
  r.rowLength = toDouble(length);
  r.offAxis = toDouble(length > 0 ? std::sqrt(across) / length : 0);
  r.bin = toDouble(bin);
  r.ratio = toDouble(length / bin);
  return r;
}

FourierBin fourierBin(const voronoi::Mat4& generator, std::uint32_t dataLength, std::uint32_t exponent) {
  return fourierBin(std::vector<Extended>(generator[0].begin(), generator[0].end()), dataLength, exponent);
}

template Certificate certify<2>(const Mat<2>&, const Mat<2>&, std::optional<double>, const CertifyOptions&);
template Certificate certify<3>(const Mat<3>&, const Mat<3>&, std::optional<double>, const CertifyOptions&);
template Certificate certify<4>(const Mat<4>&, const Mat<4>&, std::optional<double>, const CertifyOptions&);
template Certificate certify<5>(const Mat<5>&, const Mat<5>&, std::optional<double>, const CertifyOptions&);
template Certificate certify<6>(const Mat<6>&, const Mat<6>&, std::optional<double>, const CertifyOptions&);

}  // namespace covergrid
