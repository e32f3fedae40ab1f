// --check: the report's sections in their order, then the failures the run
// would meet, in the order the run meets them: the checks made before
// anything is written, then the stages.
#include "app/RunCheck.h"

#include <sstream>
#include <stdexcept>

#include "app/CheckSections.h"
#include "config/SettingsReport.h"
#include "lattice/DoC.h"

namespace covergrid {

namespace fs = std::filesystem;

namespace {

// The failures of a run that passed the tests of its settings and its inputs.
void checkStages(const check::PlannedRun& run, const check::LatticeFindings& lattice, check::FirstFailure& failures,
                 std::string& namesNote) {
  using namespace check;
  // refusedAt lets the grid-file check find the first covariance whose lattice is refused.
  OutputPlaces places(run);
  const auto refusedAt = [&](double c) { return latticeRefusedAt(run, lattice, c); };
  const bool anyCovariance = run.cov.count > 0;
  // A table run writes only the table, so none of the grid or Fisher stages are checked for it.
  if (run.tableRun) {
    if (!run.saveTable) return;
    checkExponent(run, failures);
    if (!lattice.lengthFailure.empty()) failures.add(lattice.lengthFailure);
    namesNote = checkNamesDistinct(run, failures);
    places.table(failures);
    if (anyCovariance) checkFirstLattice(lattice, failures);
    checkLaterCovariances(run, lattice, failures);
    return;
  }
  namesNote = checkNamesDistinct(run, failures);
  // The exponent is needed only by grids, or by a table that has covariances to compute.
  if (run.saveGrid || (run.saveTable && anyCovariance)) checkExponent(run, failures);
  if (run.saveGrid) {
    checkFirstLattice(lattice, failures);
    checkExactDesign(run, lattice, failures);
    places.grids(refusedAt, failures);
    if (!run.times.failure.empty()) failures.add(run.times.failure);
    checkLaterCovariances(run, lattice, failures);
  }
  if (run.saveFisher) {
    places.fisher(failures);
    if (!run.times.failure.empty()) failures.add(run.times.failure);
  }
  if (run.saveTable) {
    places.table(failures);
    if (anyCovariance) checkFirstLattice(lattice, failures);
    checkLaterCovariances(run, lattice, failures);
  }
}

}  // namespace

CheckResult checkRun(const fs::path& settingsFile) {
  std::ostringstream out;
  check::FirstFailure failures;
  // Every return goes through finish, so each report ends with the verdict and wouldSucceed
  // matches it.
  auto finish = [&] {
    CheckResult r;
    r.wouldSucceed = failures.none();
    if (failures.none()) out << "The run would succeed.\n";
    else out << "The run would fail with:\n" << failures.message() << '\n';  // as the run prints it
    r.report = out.str();
    return r;
  };

  // The inputs.
  std::vector<std::string> lines;
  // An unreadable settings file gives a report that holds only that failure.
  try {
    lines = readAllSettingsLines(settingsFile);
  } catch (const std::runtime_error& e) {
    failures.add(e.what());
    return finish();
  }
  const SettingsReport report = reportSettings(lines, zeroTolerance);
  check::reportSettingsKeys(out, settingsFile, report);
  // Settings that fail their tests stop the check after the key report, before the lock or the
  // ephemeris files are looked at.
  if (!report.tested.failure.empty()) {
    failures.add(report.tested.failure);
    return finish();
  }
  // The settings are built from the section's first line onward, the same lines a run reads.
  const GridSettings s(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(sectionStart(lines)),
                                                lines.end()));
  const bool locked = check::checkFolderLock(s, failures);
  const std::optional<std::uint32_t> samples = check::checkEphemerisInputs(s, failures);
  // Without a sample count the run cannot be planned, but a lock failure found above is still
  // reported.
  if (!samples) return finish();

  const check::PlannedRun run = check::planRun(lines, *samples);
  check::reportSweepsAndNames(out, run);
  check::reportFolder(out, run, locked);
  const check::LatticeFindings lattice = check::reportLatticeAndDesign(out, run);
  std::string namesNote;
  checkStages(run, lattice, failures, namesNote);
  out << namesNote;
  // The design notes are told whether a failure has already been recorded.
  check::reportDesignNotes(out, run, lattice, !failures.none());
  return finish();
}

}  // namespace covergrid
