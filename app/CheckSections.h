#pragma once
// The sections of the --check report, each the one home of its findings:
// the inputs (grid.ini and the ephemeris files), the sweeps and the file
// names, the outputs and their folder, the lattice and the design. Each
// section writes its own lines; the failures the run would meet are gathered
// by checkRun in the order the run meets them (first one kept).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/RunCheck.h"
#include "config/Settings.h"
#include "config/SettingsReport.h"
#include "config/Sweep.h"

namespace covergrid::check {

// Ends a walk over a sweep early.
struct StopWalk {};

// The first failure the run would meet: later ones are dropped.
class FirstFailure {
 public:
  void add(const std::string& message) {
    if (failure_.empty()) failure_ = message;
  }
  bool none() const { return failure_.empty(); }
  const std::string& message() const { return failure_; }

 private:
  std::string failure_;
};

// A text as the report shows it: its first 60 characters, then "..." when longer.
std::string shown(std::string_view text);

// What the sections share once the settings passed their tests and the
// ephemeris files are usable.
struct PlannedRun {
  explicit PlannedRun(std::vector<std::string> sectionLines) : section(std::move(sectionLines)), s(section) {}
  std::vector<std::string> section;  // the lines of grid.ini from the section on
  GridSettings s;
  bool tableRun = false;             // SetDataLength not 0
  std::uint32_t k = 0;               // NfftExpLength
  std::uint32_t samples = 0;         // N of the ephemeris files
  std::uint32_t dataLength = 0;      // SetDataLength for the table run, else N
  SweepRange covSweep{};
  SweepCount cov, times;             // counted up to sweepCountLimit
  bool saveGrid = false, saveFisher = false, saveTable = false;  // what the run would write
  std::string gridFirst, gridLast;   // the first and last grid file names ("" when unknown)
  std::string tableName;
};

// --- Inputs: grid.ini and the ephemeris files ---

// "Settings of <file> (...):", a line per key (value, origin, line, detail),
// then "Likely mistakes:" with a line each (or "none found").
void reportSettingsKeys(std::ostream& out, const std::filesystem::path& settingsFile, const SettingsReport& report);

// The ephemeris files as the run opens and sizes them, in its order and with
// its messages: N, or nothing after adding the first failure.
std::optional<std::uint32_t> checkEphemerisInputs(const GridSettings& s, FirstFailure& failures);

// --- The sweeps and the file names ---

// The run the tested settings set up on N samples: its sweeps counted, what
// it writes and its first and last names.
PlannedRun planRun(const std::vector<std::string>& lines, std::uint32_t samples);

// "Run:", the kind of run with its sweeps' counts and ranges, then the grid
// files, the Fisher files and the table it writes, with their names.
void reportSweepsAndNames(std::ostream& out, const PlannedRun& run);

// The run's own check that no two result files share a name, over the first
// nameCheckLimit values of each sweep. Returns the report's note when a sweep
// was cut there, else "".
std::string checkNamesDistinct(const PlannedRun& run, FirstFailure& failures);

// --- The outputs and their folder ---

// Whether another covergrid run holds the lock of PathSave now: the run
// would stop there, before it reads the ephemeris files, as it would at a
// folder or a link sitting at the lock file's name ("Can't write: <lock file>").
bool checkFolderLock(const GridSettings& s, FirstFailure& failures);

// "into the folder <PathSave>", and that it is locked when it is.
void reportFolder(std::ostream& out, const PlannedRun& run, bool locked);

// Whether the run could create its result files where their names put them
// (a folder missing or not writable, a folder at a file's name). Each folder
// is tested, and its subfolders listed, once.
class OutputPlaces {
 public:
  explicit OutputPlaces(const PlannedRun& run) : run_(run) {}
  // The table at tableName.
  void table(FirstFailure& failures);
  // The grid files in the order the run writes them, up to the first
  // covariance at which refusedAt says the run stops.
  void grids(const std::function<bool(double)>& refusedAt, FirstFailure& failures);
  // The Fisher files in the order the run writes them.
  void fisher(FirstFailure& failures);

 private:
  bool usable(const std::string& path);
  bool withoutSubfolders(const std::string& path) const;
  template <class Names>
  void walk(const Names& names, FirstFailure& failures);

  const PlannedRun& run_;
  std::map<std::string, std::set<std::string>> folders_;  // folder -> its subfolders
};

// --- The lattice and the design ---

// What the lattice section found in its lines, for the run-order failures.
struct LatticeFindings {
  std::string lengthFailure;   // the length check's message
  std::string latticeFailure;  // the first covariance's lattice failure
  bool someRefused = false;    // a later covariance's lattice is refused
  std::vector<std::string> warnings;
};

// "samples N ...; 2^NfftExpLength ...", the length check, the first
// covariance's density of covering (beside the standard lattice's for
// Lattice=Thin) and, for Covering=Exact and Coverage grids, what the design does.
LatticeFindings reportLatticeAndDesign(std::ostream& out, const PlannedRun& run);

// Whether the run stops before the files of covariance c: its lattice is refused.
bool latticeRefusedAt(const PlannedRun& run, const LatticeFindings& found, double c);

// NfftExpLength fits the transform's 32 bits.
void checkExponent(const PlannedRun& run, FirstFailure& failures);
// The length check, then the first covariance's lattice.
void checkFirstLattice(const LatticeFindings& found, FirstFailure& failures);
// Covering=Exact: a grid of the first covariance's design refused as having
// too many templates to compare (at the lowest and highest C' of its scan).
void checkExactDesign(const PlannedRun& run, const LatticeFindings& found, FirstFailure& failures);
// The first covariance whose lattice is refused, then a sweep that cannot be walked.
void checkLaterCovariances(const PlannedRun& run, const LatticeFindings& found, FirstFailure& failures);

// What --check cannot foresee of a grid run that would succeed, and the warnings.
void reportDesignNotes(std::ostream& out, const PlannedRun& run, const LatticeFindings& found, bool wouldFail);

}  // namespace covergrid::check
