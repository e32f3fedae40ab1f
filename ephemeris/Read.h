#pragma once
// Read: the ephemeris-driven part of the computation. Its constructor reads
// the three ephemeris files into the nine time moments of their two time
// series (streamed: the series themselves are never held); its run writes the
// grid files, the Fisher files and the table.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ephemeris/CoverageDesign.h"
#include "ephemeris/ExactCovariance.h"
#include "ephemeris/ExactDesign.h"
#include "lattice/DoC.h"
#include "numeric/Quadrature.h"

namespace covergrid {

// The design keys of a grid, as a run reads them: Lattice, Covering (exact:
// Exact) and Coverage (η).
struct GridDesignKeys {
  LatticeKind lattice = LatticeKind::standard;
  bool exact = false;
  double coverage = 1;
};

class Read : public DoC {
 public:
  // Reads grid.ini (the DoC part), then PathSSB, PathDet and PathDetSSB into
  // the nine time moments of their series (readEphemerisFiles). Throws its
  // runtime errors and, for N < 5, the domain error "To short data input.".
  Read();
  // Same, from an already tested store.
  explicit Read(std::unique_ptr<const GridSettings> store);

  // The grid run: grid files, Fisher files, table, each stage complete before
  // the next, as the Save switches ask. Before anything is written it throws
  // the name check's std::runtime_error "File name repeats: ..." (NameCheck.h),
  // a sweep's error (a start or end not finite, a stuck step; Sweep.h) and,
  // when a lattice is computed, "NfftExpLength too large: ...". While writing:
  // std::runtime_error "Can't open: " + path, "Can't write: " + path; the
  // length check's std::domain_error at the first lattice generator computed;
  // std::domain_error "Fisher matrix not positive definite at initial time <t>"
  // before the first grid file of that time (Fisher files are not checked).
  void run() override;

  // The reduced Fisher matrix for initial time x (see Fisher.h).
  Matrix fisherReduced(double x) const;

  // The 17 numbers of a grid file for covariance c and initial time t: the
  // density of covering, then sqrt(1 - c) * G * L^-1 row by row (see
  // SearchGenerator.h), G = latticeGenerator(c, N, e). chop == 1 clears
  // magnitudes below tolerance. Throws the length check's std::domain_error,
  // and the Fisher check's (see checkedSearchCoordinates) rather than give NaN.
  std::vector<double> searchGenerator(double c, double t, std::int32_t e, std::int32_t chop) const;

  // The 1 + n^2 numbers of the grid file that a run with these design keys
  // writes for covariance c and initial time t (a design of its own for each
  // call), in the settings' search family. `series`: the exact covariance's
  // (getPhaseSeries, or read for the purpose), required with keys.exact.
  // Throws what searchGenerator and the designs throw, and
  // std::invalid_argument for keys.exact without a series.
  std::vector<double> designedGrid(double c, double t, std::int32_t e, std::int32_t chop, const GridDesignKeys& keys,
                                   const PhaseSeries* series) const;

  const std::vector<double>& getMoments() const { return moments; }
  // The series for the exact covariance: read only when the settings ask
  // for Covering=Exact, else empty.
  const std::optional<PhaseSeries>& getPhaseSeries() const { return phase; }
  std::uint32_t getSampleCount() const { return sampleCount; }

 private:
  void readEphemeris();
  // Covering=Exact: the 17 numbers of the grid for covariance c at initial
  // time t designed to the exact covariance (ExactDesign.h, designForRun)
  // over `series` with the lattice generators `lattices`: the lattice for the
  // effective covariance C', element 0 the density of covering measured
  // against c. `design` is made at the first call for c (at its initial time)
  // and reused for the other initial times, whose grids are the same lattice
  // of the phase model (see GridRun.cpp).
  std::vector<double> exactGridValues(double c, double t, const Matrix& coordinates, std::int32_t chop,
                                      RunLattices& lattices, const PhaseSeries& series,
                                      std::optional<ExactDesign>& design) const;
  // Coverage below 1: the same for the grid designed for the share
  // (CoverageDesign.h), in the phase model over `series`, in the Fisher
  // approximation when it is null. With the thin lattice the standard one is
  // designed too, and the sparser design kept: a thin lattice is never
  // denser than the standard one.
  std::vector<double> coverageGridValues(double c, double t, const Matrix& coordinates, std::int32_t chop,
                                         RunLattices& lattices, double coverage, const PhaseSeries* series,
                                         std::optional<CoverageDesign>& design) const;
  // The 17 numbers of the grid of the lattice generator g built for cPrime,
  // element 0 its density measured against c (exactDensity).
  std::vector<double> effectiveGridValues(double c, double cPrime, const Matrix& g, const Matrix& coordinates,
                                          std::int32_t chop) const;

  std::vector<double> moments;
  std::uint32_t sampleCount = 0;
  double cosAngle = 1.0;
  std::optional<PhaseSeries> phase;
};

}  // namespace covergrid
