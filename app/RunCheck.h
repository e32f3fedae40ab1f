#pragma once
// covergrid --check: what a run in a folder would do, found without doing it.
// It reads grid.ini and the sizes of the ephemeris files (not their series),
// computes at most the first covariance's lattice, and writes nothing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/Settings.h"
#include "config/Sweep.h"

namespace covergrid {

// The values of a sweep, walked as the runs walk them (forEachStep), up to a
// limit so that a huge sweep is not walked to its end.
struct SweepCount {
  std::size_t count = 0;   // values seen (all of them when complete)
  bool complete = true;    // false when the walk stopped at the limit
  double first = 0, last = 0;
  std::string failure;     // the run's message when the sweep cannot be walked
                           // (a stuck step, a start or end that is not finite)
  // For an incomplete walk: (end - start) / step + 1, rounded down; 0 when
  // that is not a finite count.
  double estimate = 0;
};
SweepCount countSweep(const SweepRange& sweep, std::size_t limit);

// The count as text: "12"; for an incomplete walk "about 400000001" (the
// estimate), or "more than 5000000" without one.
std::string countText(const SweepCount& c);

// The number of values counted exactly before countSweep gives up.
inline constexpr std::size_t sweepCountLimit = 5'000'000;

// The values of each sweep over which --check compares the file names.
inline constexpr std::size_t nameCheckLimit = 1'000'000;

// The most sweep values checkRun visits (sweepValuesVisited, Sweep.h),
// however long the sweeps, each walk stopping one value past its limit: at
// sweepCountLimit the two counts and the search for a refused covariance (by
// the grid files and by the table); at nameCheckLimit the name check's two
// counts and its walk of each sweep, and the places of the grid files (their
// covariances, their initial times in all) and of the Fisher files.
inline constexpr std::uint64_t checkValueLimit = 4 * (sweepCountLimit + 1) + 7 * (nameCheckLimit + 1);

// Above this search bound --check does not compute a lattice (the search
// grows as its fourth power); the run still would.
inline constexpr std::int32_t checkSearchBound = 72;

struct CheckResult {
  std::string report;        // for standard output, ends with a line feed
  bool wouldSucceed = false;
};

// The report for the settings file and the files it names, paths taken
// relative to the current folder as a run takes them. Never throws for a
// bad input: every failure the run would meet is part of the report.
CheckResult checkRun(const std::filesystem::path& settingsFile);

// The covariance sweep of the run the settings choose (table or grid run),
// and the initial-time sweep of the grid run.
SweepRange covarianceSweepOf(const GridSettings& s);
SweepRange timeSweepOf(const GridSettings& s);

}  // namespace covergrid
