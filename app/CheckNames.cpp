// --check, the sweeps and the file names: how many covariances and initial
// times the run walks, the files it names, and its check that no two of them
// share a name.
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/CheckSections.h"
#include "config/FileNaming.h"
#include "config/NameCheck.h"
#include "lattice/DoC.h"
#include "numeric/Extended.h"

namespace covergrid {

// Three forms: an exact count for a walk that reached its end, "about N" from the estimate, or
// "more than <count>" when the walk was cut without a usable estimate (count then equals the
// limit, e.g. "more than 1000").
std::string countText(const SweepCount& c) {
  if (c.complete) return std::to_string(c.count);
  if (c.estimate > 0) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "about %.0f", c.estimate);
    return buffer;
  }
  return "more than " + std::to_string(c.count);
}

// The StopWalk is thrown only on the value after the limit-th, so a sweep of exactly limit values
// still ends complete, and a cut walk keeps count == limit with first and last set from the values
// it saw.
SweepCount countSweep(const SweepRange& sweep, std::size_t limit) {
  SweepCount c;
  try {
    forEachStep(sweep, [&](double value) {
      if (c.count == limit) throw check::StopWalk{};
      if (c.count == 0) c.first = value;
      c.last = value;
      ++c.count;
    });
  } catch (const check::StopWalk&) {
    c.complete = false;
    // The estimate is floor((end - start) / step) + 1 in Extended, e.g. start 0, end 1, step 0.001
    // gives 1001; it is kept only when finite and below 1e18, else it stays 0.
    const Extended e = std::floor((ext(sweep.end) - ext(sweep.start)) / ext(sweep.step)) + Extended(1);
    if (std::isfinite(e) && e < Extended(1e18)) c.estimate = toDouble(e);
  } catch (const std::runtime_error& e) {
    // A sweep that cannot be walked keeps the values counted before the error, and its message
    // goes to failure.
    c.failure = e.what();
  }
  return c;
}

SweepRange covarianceSweepOf(const GridSettings& s) {
  // SetDataLength 0 selects the grid run's covariance sweep; any other value selects the table
  // sweep, which is handed the key names used in its messages.
  if (s[SetDataLength].intValue == 0) return gridCovarianceSweep(s, zeroTolerance);
  return tableSweep(s[CovarianceMin].realValue, s[CovarianceMax].realValue, s[CovarianceStep].realValue,
                    zeroTolerance, "CovarianceStep", "CovarianceMin", "CovarianceMax");
}

SweepRange timeSweepOf(const GridSettings& s) { return gridInitialTimeSweep(s, zeroTolerance); }

namespace check {

namespace {

// " (first to last)", " (value)" or " (first on)" for an incomplete walk.
std::string range(const SweepCount& c) {
  if (c.count == 0) return "";
  if (!c.complete) return " (" + shortestReal(c.first) + " on)";  // the last value is not known
  if (c.count == 1) return " (" + shortestReal(c.first) + ")";
  return " (" + shortestReal(c.first) + " to " + shortestReal(c.last) + ")";
}

}  // namespace

PlannedRun planRun(const std::vector<std::string>& lines, std::uint32_t samples) {
  // GridSettings and every later lookup see only the lines from the section's start on.
  PlannedRun r(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(sectionStart(lines)), lines.end()));
  const GridSettings& s = r.s;
  r.tableRun = s[SetDataLength].intValue != 0;
  r.k = static_cast<std::uint32_t>(s[NfftExpLength].intValue);
  r.samples = samples;
  r.dataLength = r.tableRun ? static_cast<std::uint32_t>(s[SetDataLength].intValue) : samples;
  r.covSweep = covarianceSweepOf(s);
  r.cov = countSweep(r.covSweep, sweepCountLimit);
  r.times = countSweep(timeSweepOf(s), sweepCountLimit);
  const SweepCount &cov = r.cov, &times = r.times;
  // Grid files need both sweeps non-empty, while Fisher files depend on the initial times alone; a
  // table run writes neither.
  r.saveGrid = !r.tableRun && s.isTrue(SaveGrid) && cov.count > 0 && times.count > 0;
  r.saveFisher = !r.tableRun && s.isTrue(SaveFisherMatrix) && times.count > 0;
  r.saveTable = s.isTrue(SaveDensityOfCovering);
  if (cov.count && times.count) r.gridFirst = gridFileName(s, gridPattern(s, cov.first), times.first);
  // The last name is formed only when both walks reached their end, since a cut walk's last value
  // is not the sweep's last.
  if (cov.complete && times.complete && cov.count && times.count)
    r.gridLast = gridFileName(s, gridPattern(s, cov.last), times.last);
  r.tableName = tableFileName(s, r.dataLength);
  return r;
}

void reportSweepsAndNames(std::ostream& out, const PlannedRun& run) {
  const GridSettings& s = run.s;
  const SweepCount &cov = run.cov, &times = run.times;
  out << "Run:\n";
  if (run.tableRun) out << "  table run (SetDataLength " << s[SetDataLength].intValue << "): ";
  else out << "  grid run: ";
  out << countText(cov) << (cov.count == 1 ? " covariance" : " covariances");
  out << range(cov);
  if (!run.tableRun) {
    out << ", " << countText(times) << (times.count == 1 ? " initial time" : " initial times");
    out << range(times);
  }
  out << '\n';
  if (run.saveGrid) {
    out << "  grid files: ";
    if (cov.complete && times.complete) out << cov.count * times.count;
    else {
      // For a cut sweep its estimate stands in for the count; if either factor is 0, no estimate
      // exists and the text falls back to "more than" the product of the counts seen.
      const double a = cov.complete ? cov.count : cov.estimate, b = times.complete ? times.count : times.estimate;
      char buffer[40];
      // Products of 1e12 or more print with three significant digits, e.g. 2e6 × 1e6 gives "about
      // 2e+12".
      std::snprintf(buffer, sizeof buffer, a * b < 1e12 ? "about %.0f" : "about %.3g", a * b);
      out << (a > 0 && b > 0 ? std::string(buffer) : "more than " + std::to_string(cov.count * times.count));
    }
    out << ", " << run.gridFirst;
    if (!run.gridLast.empty() && run.gridLast != run.gridFirst) out << " to " << run.gridLast;
    out << '\n';
  } else {
    out << "  grid files: none\n";
  }
  if (run.saveFisher) {
    out << "  Fisher files: " << countText(times) << ", " << fisherFileName(s, times.first);
    if (times.complete && times.count > 1) out << " to " << fisherFileName(s, times.last);
    out << '\n';
  } else {
    out << "  Fisher files: none\n";
  }
  out << "  table: " << (run.saveTable ? run.tableName : "none") << '\n';
}

// A sweep whose names are all distinct is walked to its end by the run's
// check, which takes seconds beyond millions of values: here a sweep is cut by
// one more settings line that ends it at its nameCheckLimit-th value.
std::string checkNamesDistinct(const PlannedRun& run, FirstFailure& failures) {
  std::vector<std::string> section = run.section;
  const std::pair<SweepRange, const char*> sweeps[] = {{run.covSweep, "CovarianceMax="},
                                                       {timeSweepOf(run.s), "InitialTimeMax="}};
  for (const auto& [sweep, key] : sweeps) {
    const SweepCount part = countSweep(sweep, nameCheckLimit);
    // part.last is the nameCheckLimit-th value, because countSweep stops at exactly that many, so
    // the appended Max key ends the sweep there.
    if (!part.complete) section.push_back(key + shortestReal(part.last));
  }
  // The copy grows only when a Max line was appended, which marks a cut sweep.
  const bool cut = section.size() > run.section.size();
  try {
    // Only the first repeated name found is added; a runtime_error raised while building the
    // settings or walking their sweeps is added in its place.
    if (const auto repeat = repeatedFileName(GridSettings(section), run.dataLength, zeroTolerance))
      failures.add(*repeat);
  } catch (const std::runtime_error& e) {
    failures.add(e.what());
  }
  if (!cut) return "";
  return "  file names compared over the first " + std::to_string(nameCheckLimit) + " values of each sweep\n";
}

}  // namespace check
}  // namespace covergrid
