#include "tools/certify/Certify.h"

#include <algorithm>
#include <cmath>

#include "lattice/LatticeGenerator.h"
#include "lattice/Small4.h"
#include "lattice/Voronoi.h"

namespace covergrid {

namespace {

using voronoi::Mat4;
using voronoi::Vec4;

constexpr Extended pi = 3.141592653589793238462643383279502884L;
// Allowance for the computation itself: extended-precision rounding, the
// slack with which a vertex is accepted and the tie tolerance of the
// relevant-vector search all stay far below it.
constexpr Extended computationAllowance = 1e-12L;

void requireFinite(const Mat4& m, const char* what) {
  for (const Vec4& row : m)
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
Extended boundToFisherRatio(const Mat4& e, const Mat4& choleskyInverse) {
  Extended worst = 0;
  for (int signs = 0; signs < 8; ++signs) {
    Mat4 a{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        const bool flip = ((i > 0 && (signs >> (i - 1) & 1)) != (j > 0 && (signs >> (j - 1) & 1)));
        a[i][j] = flip ? -e[i][j] : e[i][j];
      }
    const Mat4 m = voronoi::product(voronoi::product(choleskyInverse, a), voronoi::transposed(choleskyInverse));
    worst = std::max(worst, voronoi::symmetricEigenvalues(m)[3]);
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
Extended inputTolerance(const Mat4& p, const Mat4& f, const Mat4& y, const Mat4& choleskyInverse,
                        const InputPrecision& precision) {
  Mat4 fisherUnits{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) fisherUnits[i][j] = halfUnit(f[i][j], precision.digits);
  const Extended beta = boundToFisherRatio(fisherUnits, choleskyInverse);

  Vec4 eta{};
  for (int i = 0; i < 4; ++i) {
    Vec4 e{};
    for (int j = 0; j < 4; ++j) {
      e[j] = p[i][j] != 0 ? halfUnit(p[i][j], precision.digits) : ext(precision.zero);
    }
    Extended s = 0;
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) s += e[j] * std::fabs(f[j][k]) * e[k];
    eta[i] = std::sqrt(s);
  }
  const Mat4 yInverse = *voronoi::inverse(y);
  Extended alpha = 0;
  for (int signs = 0; signs < 8; ++signs) {
    Vec4 c = eta;
    for (int i = 1; i < 4; ++i)
      if (signs >> (i - 1) & 1) c[i] = -c[i];
    Vec4 image{};
    for (int r = 0; r < 4; ++r) image[r] = voronoi::dot(yInverse[r], c);
    alpha = std::max(alpha, std::sqrt(voronoi::norm2(image)));
  }
  return (1 + beta) * (1 + alpha) * (1 + alpha) - 1;
}

Extended scaledConditioning(const Mat4& f) {
  Mat4 scaled{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) scaled[i][j] = f[i][j] / std::sqrt(f[i][i] * f[j][j]);
  const Vec4 e = voronoi::symmetricEigenvalues(scaled);
  return e[3] / e[0];
}

}  // namespace

Certificate certify(const Matrix& generator, const Matrix& fisher, std::optional<double> covariance,
                    const CertifyOptions& options) {
  if (generator.size() != 16) throw MalformedInput("the grid generator must have 16 numbers");
  if (fisher.size() != 16) throw MalformedInput("the Fisher matrix must have 16 numbers");
  return certify(voronoi::widen(generator), voronoi::widen(fisher), covariance, options);
}

Certificate certify(const Mat4& generator, const Mat4& fisher, std::optional<double> covariance,
                    const CertifyOptions& options) {
  requireFinite(generator, "the grid generator");
  requireFinite(fisher, "the Fisher matrix");
  if (covariance && !(*covariance >= 0 && *covariance < 1))
    throw MalformedInput(covarianceLimits);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < i; ++j) {
      const Extended a = fisher[i][j], b = fisher[j][i];
      if (std::fabs(a - b) > halfUnit(a, options.precision.digits) + halfUnit(b, options.precision.digits))
        throw MalformedInput("the Fisher matrix is not symmetric");
    }
  const Mat4& f = fisher;
  const std::optional<Mat4> l = voronoi::choleskyFactor(f);
  const std::optional<Mat4> whitened = voronoi::whitened(generator, fisher);
  if (!l || !whitened) throw MalformedInput("the Fisher matrix is not positive definite");
  const Mat4& y = *whitened;
  const Extended det = std::fabs(voronoi::determinant(y));
  if (!(det > 0)) throw MalformedInput("the grid generator is singular: its rows do not span four dimensions");
  // The figures are reported as doubles; a grid whose scale they cannot hold
  // (the extended format reaches far beyond) has no meaningful report.
  const auto beyondDouble = [] {
    return MalformedInput("the grid's figures (volume per grid point, covering radius) lie beyond the range of a double");
  };
  if (!std::isnormal(toDouble(det))) throw beyondDouble();

  const voronoi::Reduction reduced = voronoi::reduceBasis(y);
  const auto relevant = voronoi::relevantVectors(reduced.basis);
  const voronoi::Cell cell = voronoi::voronoiCell(relevant, reduced.basis);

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
  const Mat4 yInverse = *voronoi::inverse(y);

  // The deep hole in grid coordinates, moved by whole grid vectors into the
  // cell [0, 1)^4 of the generator: the same hole, at the same distance.
  const Vec4 hole = voronoi::rowTimes(cell.deepHole, yInverse);
  for (int i = 0; i < 4; ++i) c.deepHole[i] = toDouble(hole[i] - std::floor(hole[i]));
  c.thickness = toDouble(pi * pi / 2 * cell.coveringRadius2 * cell.coveringRadius2 / det);
  c.fisherConditioning = toDouble(scaledConditioning(f));
  const Extended tolerance =
      inputTolerance(generator, f, y, *voronoi::inverse(*l), options.precision) + computationAllowance;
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

FourierBin fourierBin(const Mat4& generator, std::uint32_t dataLength, std::uint32_t exponent) {
  const Vec4& row = generator[0];
  const Extended along = row[0] * row[0];
  Extended across = 0;
  for (int j = 1; j < 4; ++j) across += row[j] * row[j];
  const Extended length = std::sqrt(along + across);
  const Extended bin = std::ldexp(2 * pi * static_cast<Extended>(dataLength), -static_cast<int>(exponent));
  FourierBin r;
  r.rowLength = toDouble(length);
  r.offAxis = toDouble(length > 0 ? std::sqrt(across) / length : 0);
  r.bin = toDouble(bin);
  r.ratio = toDouble(length / bin);
  return r;
}

}  // namespace covergrid
