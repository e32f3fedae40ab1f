#pragma once
// Certification of a grid: the exact covering radius of the lattice spanned by
// the rows of a grid generator P, measured in the Fisher metric F, its true
// thickness, and the verdict whether it covers at a covariance C.
//
// Whitening: L is the Cholesky factor of F (F = L·Lᵀ) and Y = P·L; the rows
// of Y are the grid vectors in coordinates where the Fisher distance is
// Euclidean. Everything is formed in extended precision; the figures of a
// Certificate are rounded to double once, when it is filled in.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/Matrix.h"
#include "lattice/Small4.h"

namespace covergrid {

// Input that cannot be certified at all: non-finite numbers, a Fisher matrix
// that is not symmetric or not positive definite, a singular generator, a
// covariance outside [0, 1), a grid whose volume per point or covering radius
// squared lies beyond the range of a double. The message is one plain sentence.
class MalformedInput : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How precisely the numbers stand for the grid that was designed: each
// number v may differ from the value it was printed from by half a unit in
// its last significant digit, 0.5·10^(floor(log10|v|) + 1 - digits).
struct InputPrecision {
  // Significant digits: 12 in grid and Fisher files; 16 for matrices held in
  // memory (double precision).
  int digits = 12;
  // A generator entry written as 0 may stand for any value of magnitude below
  // this (the chop option clears entries below 1e-12). 0 for exact zeros.
  double zero = 1e-12;
};

struct CertifyOptions {
  InputPrecision precision;
  // A certificate is refused when the numbers fix ρ² only more loosely than
  // this, so no grid whose ρ² exceeds 1 - C by more than 1% is ever certified.
  double maxTolerance = 1e-2;
  // Largest relative difference between the cell's volume and |det Y| that
  // counts as agreement (the vertex set is then complete).
  double volumeAgreement = 1e-9;
};

enum class Verdict {
  certified,      // ρ² <= (1 - C)(1 + tolerance)
  notCovering,    // ρ² > (1 - C)(1 + tolerance)
  undetermined,   // tolerance > maxTolerance: the numbers cannot decide
  cellIncomplete, // the cell's volume disagrees with |det Y|: no verdict
  measured,       // no covariance given: figures only
};

struct Certificate {
  double determinant = 0;       // |det Y|: the Fisher volume per grid point
  int relevantPairs = 0;        // Voronoi-relevant vectors, counted as ± pairs
  int vertices = 0;             // vertices of the Voronoi cell
  double cellVolume = 0;        // volume of the cell from its vertices
  double volumeMismatch = 0;    // |cellVolume - determinant| / determinant
  bool cellComplete = false;    // volumeMismatch within CertifyOptions::volumeAgreement
  double coveringRadius = 0;    // ρ: largest Fisher distance to the nearest grid point
  double coveringRadius2 = 0;   // ρ²
  // A point at Fisher distance ρ from every grid point (a deepest hole), as
  // coefficients of the rows of P in [0, 1) (n of them).
  std::vector<double> deepHole;
  double thickness = 0;         // V_n·ρⁿ/|det Y| ((π²/2)·ρ⁴/|det Y| in four dimensions): grid points per covering sphere, on average
  double fisherConditioning = 0;  // λmax/λmin of F scaled to unit diagonal
  double tolerance = 0;         // relative bound on ρ² from the input precision, plus 1e-12 for the computation
  std::optional<double> covariance;
  std::optional<double> ratio;  // ρ²/(1 - C)
  Verdict verdict = Verdict::measured;

  bool certified() const { return verdict == Verdict::certified; }
};

// The thickness of A4*, the thinnest known four-dimensional covering: 2π²/(5√5).
inline constexpr double a4StarThickness = 1.7655285081493521;

// Certifies the grid generator P (each row a grid vector) against the Fisher
// matrix F and, when given, the covariance C. Throws MalformedInput for input
// that cannot be certified (see the class), std::runtime_error for a
// generator too badly conditioned to reduce and search.
Certificate certify(const voronoi::Mat4& generator, const voronoi::Mat4& fisher, std::optional<double> covariance,
                    const CertifyOptions& options = {});
// The same in N dimensions (N = 2..6, the grids of other search families).
template <std::size_t N>
Certificate certify(const voronoi::Mat<N>& generator, const voronoi::Mat<N>& fisher, std::optional<double> covariance,
                    const CertifyOptions& options = {});
// The same for P and F as n² extended numbers each, row by row (as a grid
// and a Fisher file are read). Throws as above, and MalformedInput when P's
// count is no n² for n in 2..6 or F's differs.
Certificate certify(const std::vector<Extended>& generator, const std::vector<Extended>& fisher,
                    std::optional<double> covariance, const CertifyOptions& options = {});
// The same for P and F as n² numbers each, row by row (a grid run's values:
// elements 1 to n² of a grid file, the n² of a Fisher file). Throws as above,
// and MalformedInput when P's count is no n² for n in 2..6 or F's differs.
Certificate certify(const Matrix& generator, const Matrix& fisher, std::optional<double> covariance,
                    const CertifyOptions& options = {});

// Row 0 of P set against one Fourier bin 2πN/2^k. Row 0 is the grid's
// frequency step: it lies along search coordinate 0, so its Euclidean length
// in search coordinates is that step. offAxis is |row 0 without coordinate
// 0| / |row 0|, which shows whether it does lie along that axis.
struct FourierBin {
  double rowLength = 0;  // |row 0 of P|, Euclidean, in search coordinates
  double offAxis = 0;
  double bin = 0;        // 2πN/2^k
  double ratio = 0;      // rowLength / bin
};
FourierBin fourierBin(const voronoi::Mat4& generator, std::uint32_t dataLength, std::uint32_t exponent);
// The same for row 0 of a generator of any dimension.
FourierBin fourierBin(const std::vector<Extended>& row0, std::uint32_t dataLength, std::uint32_t exponent);

}  // namespace covergrid
