#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/FileNaming.h"
#include "config/NameCheck.h"
#include "config/ResultFile.h"
#include "config/RunMonitor.h"
#include "config/Sweep.h"
#include "ephemeris/Read.h"
#include "lattice/LatticeGenerator.h"
#include "lattice/LatticeN.h"
#include "ephemeris/CoverageDesign.h"
#include "ephemeris/ExactDesign.h"
#include "ephemeris/SearchGenerator.h"

namespace covergrid {

namespace {

// Initial times whose search coordinates (L^-1 of their Fisher matrix) are
// kept for the next covariances: 128 bytes each, so at most 8 MiB. Beyond
// that the coordinates are formed again for every pair, with the same result.
constexpr std::size_t keptTimes = 65536;

}  // namespace

// The lattice generator and its density depend on the covariance only: each is
// computed once per covariance, at the point where the first file that needs it
// is made, so a failing length check strikes exactly where it would otherwise.
// The search coordinates depend on the initial time only: the first covariance
// forms them, the others reuse them.
void Read::run() {
  const GridSettings& s = *settings;
  // Before anything is written: no file of the run may replace another.
  checkDistinctNames(s, sampleCount, tolerance);
  const SweepRange covariances = gridCovarianceSweep(s, tolerance);
  const SweepRange times = gridInitialTimeSweep(s, tolerance);
  const auto exponent = static_cast<std::uint32_t>(s[NfftExpLength].intValue);
  // An exponent beyond 32 bits is refused before anything is written, by any
  // run that computes a lattice (grid files, or table rows).
  const bool lattices = (s.isTrue(SaveGrid) && covariances.entered && times.entered) ||
                        (s[SetDataLength].intValue == 0 && s.isTrue(SaveDensityOfCovering) && covariances.entered);
  if (lattices) requireExponentFits(exponent);
  const std::int32_t chop = s.isTrue(Chop) ? 1 : 0;
  // Densities of the covariance sweep, in sweep order, as far as the grid files got them.
  std::vector<double> densities;

  if (s.isTrue(SaveGrid)) {
    // Search coordinates of the initial times in sweep order, kept for the
    // first keptTimes of them; a later time forms its own into `formed`.
    std::vector<Matrix> coordinates;
    Matrix formed;
    auto coordinatesOf = [&](std::size_t time, double t) -> const Matrix& {
      if (time < coordinates.size()) return coordinates[time];
      // Refused before the first grid file of the time is written.
      Matrix m = checkedSearchCoordinates(fisherReduced(t), t);
      if (time < keptTimes) return coordinates.emplace_back(std::move(m));
      formed = std::move(m);
      return formed;
    };
    std::optional<RunLattices> lattices;
    std::size_t covariance = 0;
    if (monitor && s.exactCovering() && phase && covariances.entered && times.entered)
      monitor->exactSeries(sampleCount, phase->nodeCount(), phase->stretches);
    forEachStep(covariances, [&](double c) {
      if (monitor) monitor->covarianceBegun(covariance++);
      const std::string pattern = gridPattern(s, c);
      std::optional<Matrix> g;
      // Covering=Exact or Coverage: the design of the first initial time serves them all.
      std::optional<ExactDesign> design;
      std::optional<CoverageDesign> coverage;
      std::size_t time = 0;
      forEachStep(times, [&](double t) {
        const std::string name = gridFileName(s, pattern, t);
        // Designs keep the lattice generators by C' over the run: each
        // initial time and the next covariances' scans ask for the same C' again.
        if ((s.relaxedCoverage() || s.exactCovering()) && !lattices)
          lattices.emplace(runLattices(sampleCount, exponent, tolerance, latticeKind(),
                                       static_cast<std::uint32_t>(s.shape().dimension())));
        if (!g) {
          // A design's scan starts at C itself: its generator is the one kept.
          g = lattices ? lattices->run(c) : latticeGenerator(c, sampleCount, exponent);
          densities.push_back(densityOfGeneratorIn(*g));
        }
        const Matrix& coordinates = coordinatesOf(time++, t);
        const auto values =
            s.relaxedCoverage()
                ? coverageGridValues(c, t, coordinates, chop, *lattices, s.coverage(),
                                     s.exactCovering() ? &*phase : nullptr, coverage)
            : s.exactCovering() ? exactGridValues(c, t, coordinates, chop, *lattices, *phase, design)
                                : searchGeneratorIn(*g, densities.back(), coordinates, c, tolerance, chop);
        const std::string path = outputPath(s, name);
        writeResultFile(path, "Can't open: " + path, fieldsText(values));
        if (monitor) monitor->written(ResultKind::grid);
      });
    });
  }

  if (s.isTrue(SaveFisherMatrix)) {
    forEachStep(times, [&](double t) {
      const std::string path = outputPath(s, fisherFileName(s, t));
      const Matrix f = fisherReduced(t);
      writeResultFile(path, "Can't open: " + path, fieldsText(f));
      if (monitor) monitor->written(ResultKind::fisher);
    });
  }

  if (s[SetDataLength].intValue == 0 && s.isTrue(SaveDensityOfCovering)) {
    const std::string path = outputPath(s, tableFileName(s, sampleCount));
    ResultFile file(path, "Can't open: " + path);
    writeTableHeading(file.stream());
    std::size_t row = 0;
    forEachStep(covariances, [&](double c) {
      const double d =
          row < densities.size() ? densities[row] : densityOfCovering(c, sampleCount, exponent);
      ++row;
      writeTableRow(file.stream(), c, d);
    });
    file.close();
    if (monitor) monitor->written(ResultKind::table);
  }
}

// The initial time x enters the phase only through w1·(t + x)² = w1·t² +
// 2x·w1·t + const, i.e. it shifts w0 by 2x·w1: a unit upper-triangular change
// of the search coordinates, which the Cholesky factor of the Fisher matrix
// absorbs (L_x = A_xᵀ·L_0). The grid of every initial time is therefore the
// same lattice of the phase model, with the same worst exact covariance, and
// the C' designed at the first initial time of a covariance holds for all.
std::vector<double> Read::exactGridValues(double c, double t, const Matrix& coordinates, std::int32_t chop,
                                          RunLattices& lattices, const PhaseSeries& series,
                                          std::optional<ExactDesign>& design) const {
  if (!design)
    design = designForRun(c, t, coordinates, fisherReduced(t), series, lattices, tolerance, {}, settings->shape());
  const ExactDesign& d = *design;
  if (monitor) monitor->designed(c, t, d.effectiveCovariance, d.saving, d.worst.worst, d.holds);
  return effectiveGridValues(c, d.effectiveCovariance,
                             (d.standardLattice ? lattices.standard : lattices.run)(d.effectiveCovariance),
                             coordinates, chop);
}

// Coverage below 1: as exactGridValues, the design of the first initial time
// serving the others (the Fisher geometry of the cell is the same for all of
// them too), measured in the phase model with a series and in the Fisher
// approximation without.
std::vector<double> Read::coverageGridValues(double c, double t, const Matrix& coordinates, std::int32_t chop,
                                             RunLattices& lattices, double coverage, const PhaseSeries* series,
                                             std::optional<CoverageDesign>& design) const {
  if (!design) {
    const Matrix f = fisherReduced(t);
    const GridShape shape = settings->shape();
    design =
        designCoverage(c, coverage, searchConstruction(lattices.run, coordinates, tolerance), f, t, series, {}, shape);
    if (lattices.thin) {
      CoverageDesign standard = designCoverage(c, coverage, searchConstruction(lattices.standard, coordinates, tolerance),
                                               f, t, series, {}, shape);
      if (standard.determinant > design->determinant) {
        // The saving stays against the run's own grid for C, the thin one.
        standard.metricDeterminant = design->metricDeterminant;
        standard.saving = 1 - standard.metricDeterminant / standard.determinant;
        standard.standardLattice = true;
        design = std::move(standard);
      }
    }
  }
  const CoverageDesign& d = *design;
  if (monitor)
    monitor->designedCoverage({c, t, d.coverage, d.effectiveCovariance, d.saving, d.share.share,
                               d.share.standardError, d.share.mean, d.worst, d.exact, d.standardLattice});
  return effectiveGridValues(c, d.effectiveCovariance,
                             (d.standardLattice ? lattices.standard : lattices.run)(d.effectiveCovariance),
                             coordinates, chop);
}

std::vector<double> Read::effectiveGridValues(double c, double cPrime, const Matrix& g, const Matrix& coordinates,
                                              std::int32_t chop) const {
  const std::vector<double> p = searchGeneratorIn(g, 0, coordinates, cPrime, tolerance, 0);
  return searchGeneratorIn(g, exactDensity(c, Matrix(p.begin() + 1, p.end()), coordinates), coordinates, cPrime,
                           tolerance, chop);
}

std::vector<double> Read::designedGrid(double c, double t, std::int32_t e, std::int32_t chop, const GridDesignKeys& keys,
                                       const PhaseSeries* series) const {
  if (keys.exact && !series) throw std::invalid_argument("Covering=Exact needs the series of the exact covariance");
  const GridShape shape = settings->shape();
  const auto exponent = static_cast<std::uint32_t>(e);
  const Matrix coordinates = checkedSearchCoordinates(fisherReduced(t), t);
  // Lattices of this call's own: calls may run at once (the Python module).
  RunLattices lattices = runLattices(sampleCount, exponent, tolerance, keys.lattice,
                                     static_cast<std::uint32_t>(shape.dimension()));
  if (keys.coverage < 1) {
    std::optional<CoverageDesign> design;
    return coverageGridValues(c, t, coordinates, chop, lattices, keys.coverage, keys.exact ? series : nullptr,
                              design);
  }
  if (keys.exact) {
    std::optional<ExactDesign> design;
    return exactGridValues(c, t, coordinates, chop, lattices, *series, design);
  }
  const Matrix& g = lattices.run(c);
  return searchGeneratorIn(g, densityOfGeneratorIn(g), coordinates, c, tolerance, chop);
}

}  // namespace covergrid
