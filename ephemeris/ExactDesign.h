#pragma once
// Grids designed to the exact covariance (Covering=Exact): for a requested
// covariance C, the same lattice construction built for an effective
// covariance C' <= C, chosen to give the fewest templates (the largest |det P|)
// among those whose worst exact covariance (WorstCovariance.h) is at least C.
//
// The density does not fall smoothly with C': the construction's first
// vector follows the Fourier bin, and the lattice changes shape where another
// combination becomes the shortest long enough one. So C' is not bisected: a
// fine scan of C' is ranked by |det P|, the sparsest candidates are tested
// first (a cheap bound from the cell's vertices rejects most), and the
// winner's neighbourhood is scanned once more at a tenth of the step. Only
// the winner of the screens gets the final search.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "config/GridShape.h"
#include "ephemeris/ExactCovariance.h"
#include "ephemeris/WorstCovariance.h"
#include "lattice/LatticeGenerator.h"
#include "numeric/Matrix.h"

namespace covergrid {

// A lattice construction: the grid generator in search coordinates (n x n,
// rows = grid vectors) for an effective covariance.
using GridConstruction = std::function<Matrix(double effectiveCovariance)>;

// A candidate of a design: C', the construction's generator for it (search
// coordinates) and |det P|, the Fisher volume of its cell up to √det F.
struct DesignCandidate {
  double c;
  Matrix p;
  double det;
};

// |det P| of an n x n generator (n = 2..6), formed in extended and rounded
// once; std::invalid_argument for other sizes.
double absDeterminant(const Matrix& p);

// The order in which a design tests candidates: sparsest first; of equal
// determinants the larger C'.
bool sparsestFirst(const DesignCandidate& a, const DesignCandidate& b);

// The scan at a tenth of `step` just below a winner (C' from winner.c - step/10
// down, not below `lowest`): the candidates sparser than the winner, sparsest
// first. The coarse step may jump over a narrow window of sparser lattices.
std::vector<DesignCandidate> fineBelow(const DesignCandidate& winner, double lowest, double step,
                                       const GridConstruction& construct);

// The margin above C that a design must show (ExactDesignOptions::margin).
inline constexpr double exactMargin = 2e-4;

struct ExactDesignOptions {
  double step = 0.002;    // of the scan of C'
  // The scan runs from C down to max(0, 1 - span·(1 - C)): a grid for C'
  // whose Fisher loss 1 - C' is more than twice the requested one is rarely
  // near enough. Where the lowest candidate still passes the screens (a long
  // observation) the lower end moves to 1 - extension·(1 - C'), again while
  // that holds.
  double span = 2.0;
  double extension = 1.5;
  // A design is accepted when the worst covariance found is at least C + margin,
  // so that a search independent of this one finds no lower worst than C.
  double margin = exactMargin;
  // The search that ranks candidates (fewer points than the final one), and
  // the final search whose figures are reported.
  WorstCovarianceOptions screen{.samplePoints = 2000, .randomStarts = 8, .widerCheck = false, .statistics = false};
  WorstCovarianceOptions final{};
};

struct ExactDesign {
  double effectiveCovariance = 0;  // C'
  Matrix generator;                // P for C'
  double determinant = 0;          // |det P|
  double metricDeterminant = 0;    // |det P| of the construction for C itself
  // Fraction of templates saved against the construction for C:
  // 1 - metricDeterminant / determinant.
  double saving = 0;
  bool holds = false;              // worst.worst >= C + margin (else P is the one for C)
  // designExactThin: the standard construction's design was the sparser.
  bool standardLattice = false;
  double lowestScanned = 0;        // the scan's lower end

  WorstCovariance worst;           // of P, by the final search
};

// Memoises a construction by C' (the exact double): the thin lattice takes
// tens of milliseconds to build, and the scans of one run (its initial times,
// the fine scans, neighbouring covariances) ask for the same C' again. Keeps
// at most `capacity` generators (then starts afresh).
class ConstructionCache {
 public:
  explicit ConstructionCache(GridConstruction build, std::size_t capacity = 65536)
      : build_(std::move(build)), capacity_(capacity) {}
  // build(c), formed at the first call for c.
  const Matrix& operator()(double c);
  std::size_t size() const { return kept_.size(); }

 private:
  GridConstruction build_;
  std::size_t capacity_;
  std::map<double, Matrix> kept_;
};

// What the screens showed of candidates, kept over a run so that a candidate
// the scans of several covariances test is measured once: by the bits of its
// generator and the initial time, its vertex bound and its screen's worst
// (exact, or only an upper bound where a screen stopped below its
// requirement). Valid for one series, the Fisher matrix of each initial time,
// one search family and one set of screen options: those of a run. Keeps at
// most `capacity` records (then starts afresh), some 200 to 500 bytes each.
class ScreenMemo {
 public:
  ScreenMemo() : ScreenMemo(16384) {}
  explicit ScreenMemo(std::size_t capacity) : capacity_(capacity) {}
  struct Record {
    // The vertex bound (vertexCovariance), or an upper bound on it.
    double vertex = std::numeric_limits<double>::infinity();
    bool vertexExact = false;
    bool searched = false;  // a screen's search ran
    bool exact = false;     // worst is its full result, else an upper bound
    double worst = 0;
  };
  // The record of generator p (n x n, n <= 6) at time t, made empty at the
  // first call; valid until the next call. std::invalid_argument for larger p.
  Record& at(const Matrix& p, double t);
  std::size_t size() const { return kept_.size(); }
  // The patterns of the last cells screens built (vertexBelow), latest first.
  std::vector<VertexPattern> patterns;

 private:
  std::size_t capacity_;
  // By the order of p, the bits of p, then t: up to 6 x 6 entries, in a fixed
  // array so that a lookup allocates nothing.
  using Key = std::array<std::uint64_t, 38>;
  std::map<Key, Record> kept_;
};

// Designs the grid for covariance c at initial time `initialTime` (Fisher
// matrix `fisher`) in the search family `shape` (n x n generators and Fisher matrix). Throws what the construction and worstCovariance throw.
// When no C' <= C holds C (not expected: the exact covariance exceeds the
// Fisher approximation), the construction for C itself is returned, holds false.
// With a memo, screens are looked up there first (the design is the same).
ExactDesign designExact(double c, const GridConstruction& construct, const Matrix& fisher, double initialTime,
                        const PhaseSeries& series, const ExactDesignOptions& options = {},
                        ScreenMemo* memo = nullptr, const GridShape& shape = {});

// Lattice=Thin: the sparser of the standard construction's design
// (designExact with `standard`) and the thin construction's. The thin
// candidates are those of the same scan whose determinant can exceed the
// standard design's (sparsestThin(C'): an upper bound on |det thin(C')|, from
// the density bound), the lowest C' among them passing the screens found by
// bisection, its fine scan as in designExact; the sparsest passing one that
// holds the final search wins when it is sparser than the standard design.
// metricDeterminant and saving are against thin(c); standardLattice tells
// which construction the generator comes from.
ExactDesign designExactThin(double c, const GridConstruction& thin, const GridConstruction& standard,
                            const std::function<double(double)>& sparsestThin, const Matrix& fisher,
                            double initialTime, const PhaseSeries& series, const ExactDesignOptions& options = {},
                            ScreenMemo* memo = nullptr, const GridShape& shape = {});

// The lattice generators of a run by C', in lattice coordinates: of the
// run's lattice (`run`) and of the standard one, kept over the run.
struct RunLattices {
  ConstructionCache run, standard;
  bool thin = false;  // the run's lattice is the thin one
  ScreenMemo screens;  // of the run's exact designs
  std::uint32_t dimension = 4;
};

// RunLattices for data length n and exponent k in `dimension` (2..6)
// dimensions: `run` = latticeGeneratorIn of `kind`, standard = that of
// LatticeKind::standard (tolerance as theirs).
RunLattices runLattices(std::uint32_t n, std::uint32_t k, double tolerance, LatticeKind kind,
                        std::uint32_t dimension = 4);

// The lattice generators of `lattice` carried into the search coordinates
// `coordinates` of one initial time (unchopped: a design compares whole
// lattices); `lattice` and `coordinates` must outlive it.
GridConstruction searchConstruction(ConstructionCache& lattice, const Matrix& coordinates, double tolerance);

// The lattice generators of `lattices` in the search coordinates of one
// initial time (unchopped), and the Covering=Exact design for covariance c
// with them: designExact for a standard run, designExactThin for a thin one,
// in the family `shape` (whose dimension must be the lattices').
ExactDesign designForRun(double c, double initialTime, const Matrix& coordinates, const Matrix& fisher,
                         const PhaseSeries& series, RunLattices& lattices, double tolerance,
                         const ExactDesignOptions& options = {}, const GridShape& shape = {});

// V_n·(1 - c)^(n/2) / (|det P|·√det F) for the n x n grid P ((π²/2)·(1 - c)²
// in four dimensions): the density of covering of the grid P
// measured against the requested covariance c (the volume of the Fisher ball
// of loss 1 - c over the Fisher volume of a cell). For P built for c itself it
// is the density of the lattice generator. √det F is taken as 1/|det L⁻¹|,
// from the diagonal of the triangular search coordinates (searchCoordinates
// of F), which keeps its digits where det F itself cancels. Formed in
// extended, rounded once.
double exactDensity(double c, const Matrix& generator, const Matrix& coordinates);

}  // namespace covergrid
