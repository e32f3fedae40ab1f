#pragma once
// Grids designed for the share of signals a search must keep (Coverage=η):
// for a requested covariance C, the run's lattice construction built for the
// effective covariance C' <= C with the fewest templates (largest |det P|)
// whose cell keeps covariance >= C over a share of at least η of its volume.
// A share 1 - η of the signals then lies below C; the worst is still found
// and reported.
//
// The share is measured on one fixed set of uniform points of the cell
// (cellPoints), each point taking its best template among the nearest ones:
// in the phase model with Covering=Exact, in the Fisher approximation with
// Covering=Metric. A candidate is accepted when its measured share is at
// least η plus `sigmas` standard errors of a share η on that many points, so
// that an independent estimate does not fall below η by more than its own
// error. As in ExactDesign.h, C' is scanned rather than bisected, sparsest
// candidate first; a candidate is dropped as soon as more points miss C
// than its acceptance allows.
#include <array>
#include <cstddef>
#include <cstdint>

#include "ephemeris/ExactCovariance.h"
#include "ephemeris/ExactDesign.h"
#include "ephemeris/WorstCovariance.h"
#include "numeric/Matrix.h"

namespace covergrid {

struct CoverageDesignOptions {
  double step = 0.002;          // of the scan of C'
  std::size_t points = 32768;   // uniform points of the cell
  std::uint64_t seed = 26;
  double sigmas = 2.0;          // acceptance margin, in standard errors of a share η
  // The scan's lower end is found by walking 1 - C' up by this factor from
  // 1 - C until the share on the first `probePoints` points falls clearly
  // below η (by `probeGap` and three of their standard errors), or C' = 0.
  double probeFactor = 1.25;
  std::size_t probePoints = 2048;
  double probeGap = 0.05;
  // Candidates are first screened on the first screenPoints of the points
  // (each only where fewer than all): dropped when their share there lies
  // below η by more than screenSigmas standard errors of a share η.
  std::array<std::size_t, 2> screenPoints{2048, 8192};
  double screenSigmas = 3.0;
  double neighbourMargin = 0.5;
  // The search for the worst covariance of the chosen grid (Covering=Exact).
  WorstCovarianceOptions worst{};
};

struct CoverageDesign {
  double coverage = 1;             // η asked for
  double effectiveCovariance = 0;  // C'
  Matrix generator;                // P for C'
  double determinant = 0;          // |det P|
  double metricDeterminant = 0;    // |det P| of the construction for C itself
  // Fraction of templates saved against the construction for C (the Metric
  // worst-case grid): 1 - metricDeterminant / determinant.
  double saving = 0;
  double lowestScanned = 0;        // the scan's lower end
  std::size_t candidates = 0;      // C' values built
  bool exact = false;              // measured in the phase model (else Fisher)
  // A thin run's design taken from the standard construction, the sparser.
  bool standardLattice = false;
  // Of the chosen grid, over all the points: the share keeping C, its
  // standard error, mean and quantiles of the best covariance.
  CoverageShare share;
  // Its worst covariance: found by worstCovariance in the phase model, or
  // 1 - ρ² (ρ the covering radius in the Fisher metric) in the Fisher
  // approximation.
  double worst = 0;
};

// The number of the `points` that must keep C for a share η to be accepted:
// ceil(points·(η + sigmas·bernoulliError(η, points))), at most points.
std::size_t requiredKept(double eta, std::size_t points, double sigmas);

// Designs the grid for covariance c and share eta (0 < eta < 1) at initial
// time `initialTime` (Fisher matrix `fisher`) in the search family `shape`
// (n x n generators and Fisher matrix; the points are those of n dimensions). `series` null: in the Fisher
// approximation (Covering=Metric). The construction for c itself always
// keeps every point, so a design is always found. Throws what the
// construction, coverageShare and worstCovariance throw, and
// std::invalid_argument for eta outside (0, 1].
CoverageDesign designCoverage(double c, double eta, const GridConstruction& construct, const Matrix& fisher,
                              double initialTime, const PhaseSeries* series,
                              const CoverageDesignOptions& options = {}, const GridShape& shape = {});

}  // namespace covergrid
