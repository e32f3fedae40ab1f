// --check, the lattice and the design: the length check, the first
// covariance's lattice and its density of covering, the covariances whose
// lattice the run would refuse, and what a design does to the grids.
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "app/CheckSections.h"
#include "config/SettingsReport.h"
#include "ephemeris/ExactDesign.h"
#include "ephemeris/WorstCovariance.h"
#include "lattice/DoC.h"
#include "lattice/LatticeGenerator.h"
#include "lattice/LatticeN.h"
#include "numeric/Extended.h"
#include "numeric/Matrix.h"

namespace covergrid::check {

namespace {

// The optimum density of covering of the run's lattice family, that of A_n*
// (2π²/(5√5) for A4*).
double optimumDensity(std::uint32_t n) {
  if (n != 4) return optimalDensity(n);
  return toDouble(Extended(2) * ext(3.14159265358979323846L) * ext(3.14159265358979323846L) /
                  (Extended(5) * std::sqrt(Extended(5))));
}

std::uint32_t dimensionOf(const PlannedRun& run) { return static_cast<std::uint32_t>(run.s.shape().dimension()); }

// Whether the run's lattice step fails at covariance c on arithmetic alone: a
// covariance of 1 or more, or a search too large. False where 2^k is shorter
// than l, which the length check reports.
bool latticeRefused(double c, std::uint32_t l, std::uint32_t k, std::uint32_t n) {
  if (!(c < 1)) return true;
  if (fourierLength(k) < l) return false;
  const Extended r = targetLength(c, l, fourierLength(k));
  if (!std::isfinite(r)) return true;
  return n == 4 ? searchTooLarge(searchBound(r)) : searchTooLargeIn(n, toDouble(r));
}

// What the lattice step of a run gives at one covariance: a density, the
// run's own failure message, or neither (search too large for --check).
struct LatticeOutcome {
  std::optional<double> density;
  std::string failure;
  std::int32_t bound = 0;
};

LatticeOutcome latticeAt(double c, std::uint32_t l, std::uint32_t k, LatticeKind kind, std::uint32_t n) {
  LatticeOutcome o;
  try {
    // Other dimensions prune their search to the ball it needs: always computed.
    if (n != 4) {
      o.density = densityOfGeneratorIn(latticeGeneratorIn(n, c, l, k, zeroTolerance, kind));
      return o;
    }
    requireFourierLength(fourierLength(k), l);
    const Extended r = targetLength(c, l, fourierLength(k));
    o.bound = std::isfinite(r) ? searchBound(r) : 0;
    // A target that is not finite, or a bound beyond the search's range, fails
    // at once inside the generator, with the run's message.
    if (!std::isfinite(r) || o.bound <= checkSearchBound || searchTooLarge(o.bound))
      o.density = densityOfCovering(c, l, k, zeroTolerance, kind);
  } catch (const std::domain_error& e) {
    o.failure = e.what();
  } catch (const std::runtime_error& e) {
    o.failure = e.what();
  } catch (...) {
    o.failure = "Error unknown type";
  }
  return o;
}

// The first covariance's density, beside the standard lattice's for the thin
// one, and the warning when the transform is far longer than the data need.
void reportDensity(std::ostream& out, const PlannedRun& run, LatticeFindings& found) {
  const std::uint32_t l = run.dataLength, k = run.k;
  const double c = run.cov.first;
  const LatticeKind kind = run.s.thinLattice() ? LatticeKind::thin : LatticeKind::standard;
  const std::uint32_t n = dimensionOf(run);
  const LatticeOutcome first = latticeAt(c, l, k, kind, n);
  if (!first.failure.empty()) {
    found.latticeFailure = first.failure;
    out << "  the first covariance's lattice: " << first.failure << '\n';
    return;
  }
  if (!first.density) {
    out << "  density of covering at covariance " << shortestReal(c) << ": not computed here (lattice search bound "
        << first.bound << ")\n";
    return;
  }
  out << "  density of covering at covariance " << shortestReal(c) << ": " << std::setprecision(6) << *first.density
      << " (optimum " << optimumDensity(n);
  // The thin lattice's saving is what the key is chosen for.
  if (kind == LatticeKind::thin) {
    out << "; Lattice=Thin";
    const LatticeOutcome standard = latticeAt(c, l, k, LatticeKind::standard, n);
    if (standard.density) out << ", Standard gives " << *standard.density;
  }
  out << ")\n";
  std::uint32_t lowest = 2;
  while (lowest < 31 && fourierLength(lowest) < l) ++lowest;
  if (*first.density > 2 * optimumDensity(n) && lowest < k) {
    std::ostringstream w;
    w << std::setprecision(6) << "the density of covering " << *first.density
      << " is more than twice the optimum: 2^" << k << " is much longer than the " << l
      << " samples need; NfftExpLength=" << lowest << " is the lowest that passes the length check";
    const LatticeOutcome better = latticeAt(c, l, lowest, kind, n);
    if (better.density) w << " (density " << *better.density << ")";
    found.warnings.push_back(w.str());
  }
}

}  // namespace

LatticeFindings reportLatticeAndDesign(std::ostream& out, const PlannedRun& run) {
  const std::uint32_t k = run.k;
  LatticeFindings found;
  out << "  search: " << familyText(run.s.shape()) << '\n';
  out << "  samples N: " << run.samples << "; 2^NfftExpLength: 2^" << k;
  if (k < 32) out << " = " << fourierLength(k) << '\n';
  else out << " (does not fit in 32 bits)\n";

  try {
    requireFourierLength(fourierLength(k), run.dataLength);
  } catch (const std::domain_error& e) {
    found.lengthFailure = e.what();
    out << "  length check: " << found.lengthFailure;
    if (found.lengthFailure.back() != '\n') out << '\n';
  }
  if (found.lengthFailure.empty() && run.cov.count > 0) reportDensity(out, run, found);

  if (run.s.exactCovering() && run.s.isTrue(SaveGrid))
    out << "  Covering=Exact: each grid is built for its own effective covariance C' <= C, found in the run\n"
           "    (the density above is that of the grid for C itself, an upper bound)\n";
  if (run.s.relaxedCoverage() && run.s.isTrue(SaveGrid))
    out << "  Coverage=" << shortestReal(run.s.coverage()) << ": each grid keeps covariance C over a share "
        << shortestReal(run.s.coverage()) << " of its cell (the rest of the signals lie below C; the worst is still\n"
        << "    found and reported), built for its own effective covariance C' <= C found in the run, measured "
        << (run.s.exactCovering() ? "in the phase model\n" : "in the Fisher approximation\n")
        << "    (the density above is that of the grid for C itself, an upper bound)\n";

  // A refusal grows with the covariance: when the largest value the sweep can
  // reach (its last, or its end when it was not walked to the end) is not
  // refused, none is.
  found.someRefused = run.cov.count > 0 &&
                      latticeRefused(run.cov.complete ? run.cov.last : run.covSweep.end, run.dataLength, k, dimensionOf(run));
  return found;
}

bool latticeRefusedAt(const PlannedRun& run, const LatticeFindings& found, double c) {
  return found.someRefused && latticeRefused(c, run.dataLength, run.k, dimensionOf(run));
}

void checkExponent(const PlannedRun& run, FirstFailure& failures) {
  try {
    requireExponentFits(run.k);
  } catch (const std::domain_error& e) {
    failures.add(e.what());
  }
}

void checkFirstLattice(const LatticeFindings& found, FirstFailure& failures) {
  if (!found.lengthFailure.empty()) failures.add(found.lengthFailure);
  if (!found.latticeFailure.empty()) failures.add(found.latticeFailure);
}

// The first design searches the grids of the first covariance for C' from C
// down to the scan's lowest, sparsest first. Their cells and templates depend
// on the lattice alone (whitened, the grid is sqrt(1 - C')·G), and the lowest
// C' reaches the most templates: a grid the search refuses fails the run
// before its first grid file.
void checkExactDesign(const PlannedRun& run, const LatticeFindings& found, FirstFailure& failures) {
  if (!run.s.exactCovering() || !found.lengthFailure.empty() || !found.latticeFailure.empty() || run.cov.count == 0)
    return;
  const double lowest = std::max(0.0, 1 - ExactDesignOptions{}.span * (1 - run.cov.first));
  for (const double cPrime : {lowest, run.cov.first}) {
    try {
      const std::uint32_t n = dimensionOf(run);
      const Matrix g = latticeGeneratorIn(n, cPrime, run.dataLength, run.k, zeroTolerance);
      checkComparable(multiply(g, scaledIdentity(std::sqrt(1 - cPrime), n), n, n, n), scaledIdentity(1.0, n), 0.5,
                      run.s.shape());
    } catch (const std::exception& e) {
      failures.add(e.what());
      return;
    }
  }
}

// The first refused covariance is sought over the first sweepCountLimit
// values, the sweep's end standing for the rest.
void checkLaterCovariances(const PlannedRun& run, const LatticeFindings& found, FirstFailure& failures) {
  if (found.someRefused) {
    std::size_t seen = 0;
    std::optional<double> refused;
    try {
      forEachStep(run.covSweep, [&](double c) {
        if (seen++ == sweepCountLimit) throw StopWalk{};
        if (latticeRefused(c, run.dataLength, run.k, dimensionOf(run))) {
          refused = c;
          throw StopWalk{};
        }
      });
    } catch (const StopWalk&) {
    } catch (const std::runtime_error&) {
    }
    failures.add(latticeAt(refused ? *refused : run.covSweep.end, run.dataLength, run.k, LatticeKind::standard,
                           dimensionOf(run))
                     .failure);
  }
  if (!run.cov.failure.empty()) failures.add(run.cov.failure);
}

void reportDesignNotes(std::ostream& out, const PlannedRun& run, const LatticeFindings& found, bool wouldFail) {
  if (!wouldFail && run.saveGrid)
    out << "  not foreseen here: a Fisher matrix that is not positive definite (it needs the series)\n";
  if (!wouldFail && run.saveGrid && run.s.exactCovering())
    out << "  Covering=Exact: a grid with too many templates to compare is foreseen for the first covariance's\n"
           "    lowest and highest C' (standard lattice); not foreseen: one at another C' or covariance\n";
  if (!found.warnings.empty()) {
    out << "Warnings:\n";
    for (const std::string& w : found.warnings) out << "  " << w << '\n';
  }
}

}  // namespace covergrid::check
