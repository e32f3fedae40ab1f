#pragma once
// The worst exact covariance of a grid: the lowest covariance, in the phase
// model (ExactCovariance.h), that a signal anywhere can have with its best
// template, min over points z of max over grid points p of C(z - p).
//
// What is guaranteed and what is searched. The cell geometry is exact: the
// grid is whitened by the Fisher matrix, and the Voronoi cell and its
// vertices (the metric's deep holes) come from lattice/Voronoi.h. The worst
// point is searched: a local minimax search (Nelder-Mead on max_p C) starts
// from every vertex class of the cell (modulo the lattice and z -> -z, under
// which C is unchanged), from the lowest of the uniform sample points and from
// further random points (fixed seed: the result is deterministic). The worst
// found is an upper bound on the true worst; a lower one outside every start's
// basin can be missed. At each point only templates whose Fisher distance²
// is within neighbourMargin·ρ² of the nearest one's are compared (ρ the
// covering radius in the Fisher metric), since the exact covariance falls
// with Fisher distance. Each covariance is accurate to the PhaseSeries'
// error (far below 1e-7 for the ephemeris series).
//
// Every search family is served (GridShape, 2 to 6 parameters): the cell's
// geometry follows the grid's dimension, the covariance its family (the
// all-sky family with one spin-down by exactCovariance's four-parameter sum,
// the others by familyCovariance over the same nodes). Generators and Fisher
// matrices are n x n for the family's n parameters; other sizes are refused
// with std::invalid_argument.
#include <cstddef>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <memory>
#include <optional>
#include <vector>

#include "config/GridShape.h"
#include "ephemeris/ExactCovariance.h"
#include "numeric/Matrix.h"

namespace covergrid {

struct WorstCovarianceOptions {
  std::size_t samplePoints = 10000;  // uniform points of the cell for mean and quantiles
  std::size_t lowStarts = 16;        // local searches from the lowest of them
  std::size_t randomStarts = 16;     // and from further random points
  std::uint64_t seed = 1;
  double neighbourMargin = 0.5;
  int evaluationsPerStart = 400;     // of max_p C, per local search
  bool keepSamples = false;          // fill WorstCovariance::samples
  // Compare, at the worst point found, the templates far beyond the
  // neighbourhood too (see worstCovariance); off for screens, where a worst
  // only ever raised by it decides nothing on the long series of a run.
  bool widerCheck = true;
  // Stop once the worst found falls below this: the search then shows only
  // that the worst lies below it (worst is the one found so far; mean and
  // quantiles are not formed). A screen needs no more.
  double stopBelow = -std::numeric_limits<double>::infinity();
  // Mean and quantiles of the uniform points. Without them (and without
  // keepSamples) a point's templates are compared only while it can still be
  // among the lowest lowStarts points, which leaves worst and at unchanged.
  bool statistics = true;
};

struct WorstCovariance {
  double worst = 0;      // lowest max_p C found
  std::vector<double> at;  // where: offset from the nearest grid point, search coordinates (n numbers)
  double mean = 0;       // of max_p C over the uniform points
  double q01 = 0, q05 = 0;  // its 1% and 5% quantiles there
  double fisherWorst = 0;   // 1 - ρ²: the worst covariance in the Fisher approximation
  std::size_t vertexClasses = 0, starts = 0, evaluations = 0;  // evaluations of max_p C
  // With keepSamples: per uniform point, max_p C and the Fisher approximation
  // 1 - (Fisher distance to the nearest grid point)².
  std::vector<double> samples, fisherSamples;
};

// The vertex classes of a grid's Voronoi cell (one vertex of each, deepest
// first), each by the lattice vectors whose facets it lies on, in
// coefficients of the generator's rows (the first n of the six numbers, the
// others 0). Nearby grids of one construction have cells of the same shape,
// most often: their vertices lie on the same facets.
struct VertexPattern {
  std::vector<std::vector<std::array<std::int64_t, 6>>> vertices;
  bool operator==(const VertexPattern&) const = default;
};

// The searches of one grid, its cell and the templates near it formed once
// (the cell is most of a cheap search's cost). Throws on construction as
// worstCovariance does.
class WorstSearch {
 public:
  WorstSearch(const Matrix& generator, const Matrix& fisher, double initialTime, const PhaseSeries& series,
              double neighbourMargin = 0.5, const GridShape& shape = {});
  ~WorstSearch();
  // vertexCovariance of the grid.
  double vertexCovariance();
  // The pattern of the grid's cell.
  VertexPattern pattern() const;
  // worstCovariance of the grid; options.neighbourMargin must be the one given
  // above (std::invalid_argument otherwise). A second search (a screen's, then
  // the final one) takes the local searches from the vertices the first one
  // completed with the same evaluationsPerStart from it: the same result.
  WorstCovariance worst(const WorstCovarianceOptions& options);

  // The search of one dimension: the cell, and the local searches from the
  // vertices kept for the next search of the grid (they do not depend on its
  // other options).
  struct Search;

 private:
  std::unique_ptr<Search> search_;
};

// The worst covariance of the grid whose generator rows are the rows of
// `generator` (n x n, search coordinates, as in a grid file) for the Fisher
// matrix `fisher` and initial time `initialTime`, in the family `shape`
// (the all-sky family with one spin-down unless given). Throws std::domain_error
// when F is not positive definite or the generator singular, or when a
// covariance it compares is NaN (some phase not finite in double), and
// std::runtime_error ("the grid generator is too badly conditioned ...") when
// the Voronoi cell cannot be resolved or more than 10000 templates lie within
// reach of the cell (a cell that elongated in the Fisher metric), and
// std::invalid_argument for matrices that are not n x n.
WorstCovariance worstCovariance(const Matrix& generator, const Matrix& fisher, double initialTime,
                                const PhaseSeries& series, const WorstCovarianceOptions& options = {},
                                const GridShape& shape = {});

// The lowest max_p C over the vertices of the cell alone: an upper bound on
// the worst covariance, cheap, for screening designs. Throws as worstCovariance.
double vertexCovariance(const Matrix& generator, const Matrix& fisher, double initialTime,
                        const PhaseSeries& series, double neighbourMargin = 0.5, const GridShape& shape = {});

// Shows vertexCovariance of the grid below `required` without its Voronoi
// cell, where it can: each vertex of the patterns, in order, is solved for this grid (n
// of its facets' bisectors) and kept when it satisfies every facet of the
// cell, within rounding (a vertex of the cell); its best covariance over a
// superset of the templates vertexCovariance compares (a bound on the
// covering radius in place of the radius) is then at least the one
// vertexCovariance finds there. Returns that covariance (plus a slack far above
// rounding), an upper bound on vertexCovariance, once one lies below
// `required` by the slack; empty when none does, or where the grid's geometry
// or a sum fails (the cell must decide, and refuses as worstCovariance does).
std::optional<double> vertexBelow(std::span<const VertexPattern> patterns, const Matrix& generator,
                                  const Matrix& fisher, double initialTime, const PhaseSeries& series, double required,
                                  double neighbourMargin = 0.5, const GridShape& shape = {});

// The share of a grid's cell whose signals keep covariance c or more with
// their best template (relaxed coverage): what fraction of the signals a
// search with this grid keeps at c.

// A point of the unit cube [0,1)^n in its first n numbers (the others 0):
// u·B is a uniform point of the cell of any lattice basis B, so one set of
// points serves every grid compared.
using CellPoint = std::array<double, 6>;

// count uniform points of the unit cube of `dimension` (2..6) dimensions from
// a fixed seed (deterministic; the random numbers taken in point order).
std::vector<CellPoint> cellPoints(std::size_t count, std::uint64_t seed, int dimension = 4);

// The standard error of a share measured on independent points:
// sqrt(share·(1 - share)/points); 0 for no points.
double bernoulliError(double share, std::size_t points);

// Up to `points` points (counted from the first), at most `mostMisses` of
// them below c.
struct ShareStage {
  std::size_t points = 0;
  std::size_t mostMisses = 0;
};

struct CoverageOptions {
  double neighbourMargin = 0.5;  // templates compared, as WorstCovarianceOptions
  // Stop once more than this many points fall below c: the share can then no
  // longer reach what a design asks of it (the result counts the points seen).
  std::size_t mostMisses = std::numeric_limits<std::size_t>::max();
  // Tighter limits on the first points, in rising order of points: a design
  // drops a hopeless candidate after a few of them, on the same cell and
  // without measuring them again.
  std::vector<ShareStage> stages{};
  // Each point's best covariance over all compared templates, for the mean,
  // quantiles and lowest; without it a point stops at the first template
  // that keeps c (the share is the same).
  bool statistics = true;
};

struct CoverageShare {
  double share = 0;          // kept / points
  double standardError = 0;  // bernoulliError(share, points)
  std::size_t points = 0;    // points measured (all, unless stopped)
  std::size_t kept = 0;      // of which keep covariance >= c
  bool stopped = false;      // stopped at mostMisses
  std::size_t evaluations = 0;
  double fisherWorst = 0;    // 1 - ρ²: the worst covariance in the Fisher approximation
  // With statistics: of each point's best covariance.
  double mean = 0, q01 = 0, q05 = 0, q10 = 0, median = 0, lowest = 0;
};

// The share of the cell of the grid `generator` (n x n, search coordinates, in
// the family `shape`) for the Fisher matrix `fisher` at initial time
// `initialTime` keeping covariance c,
// over `points` mapped into the cell. With `series` the exact covariance of the
// phase model against the templates compared (as worstCovariance); with a null
// series the Fisher approximation 1 - (Fisher distance to the nearest
// template)², which needs no series. Throws as worstCovariance.
CoverageShare coverageShare(const Matrix& generator, const Matrix& fisher, double initialTime,
                            const PhaseSeries* series, double c, std::span<const CellPoint> points,
                            const CoverageOptions& options = {}, const GridShape& shape = {});
// Throws what worstCovariance throws for the grid's geometry alone (a
// singular generator or Fisher matrix, a cell that cannot be resolved, too
// many templates within reach), without a series: whether a search of the
// grid would be refused. The geometry depends on the grid only through its
// whitened generator (generator·L, F = L·Lᵀ).
void checkComparable(const Matrix& generator, const Matrix& fisher, double neighbourMargin = 0.5,
                     const GridShape& shape = {});

}  // namespace covergrid
