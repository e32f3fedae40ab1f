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
// winner's neighbourhood is scanned once more at a tenth of the step.
#include <functional>

#include "ephemeris/ExactCovariance.h"
#include "ephemeris/WorstCovariance.h"
#include "numeric/Matrix.h"

namespace covergrid {

// A lattice construction: the grid generator in search coordinates (4x4, rows
// = grid vectors) for an effective covariance.
using GridConstruction = std::function<Matrix(double effectiveCovariance)>;

struct ExactDesignOptions {
  double step = 0.002;    // of the scan of C'
  // The scan runs from C down to max(0, 1 - span·(1 - C)): a grid for C'
  // whose Fisher loss 1 - C' is more than twice the requested one is never
  // near enough.
  double span = 2.0;
  // A design is accepted when the worst covariance found is at least C + margin,
  // so that a search independent of this one finds no lower worst than C.
  double margin = 2e-4;
  // The search that ranks candidates (fewer points than the final one), and
  // the final search whose figures are reported.
  WorstCovarianceOptions screen{.samplePoints = 2000, .randomStarts = 8};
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
  WorstCovariance worst;           // of P, by the final search
};

// Designs the grid for covariance c at initial time `initialTime` (Fisher
// matrix `fisher`). Throws what the construction and worstCovariance throw.
// When no C' <= C holds C (not expected: the exact covariance exceeds the
// Fisher approximation), the construction for C itself is returned, holds false.
ExactDesign designExact(double c, const GridConstruction& construct, const Matrix& fisher, double initialTime,
                        const PhaseSeries& series, const ExactDesignOptions& options = {});

// (π²/2)·(1 - c)² / (|det P|·√det F): the density of covering of the grid P
// measured against the requested covariance c (the volume of the Fisher ball
// of loss 1 - c over the Fisher volume of a cell). For P built for c itself it
// is the density of the lattice generator. √det F is taken as 1/|det L⁻¹|,
// from the diagonal of the triangular search coordinates (searchCoordinates
// of F), which keeps its digits where det F itself cancels. Formed in
// extended, rounded once.
double exactDensity(double c, const Matrix& generator, const Matrix& coordinates);

}  // namespace covergrid
