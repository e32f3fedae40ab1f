/*
 * Reads a run's settings file and its ephemeris files, then steps through the covariance sweep
 * (outer) and the initial-time sweep (inner) to build each grid file's name and measure its worst
 * exact covariance. When the judged coverage is below 1, it also measures the grid's share of the
 * cell that keeps C. Each entry is counted as holding, not holding or missing. exactLine and
 * exactSummary turn the entries and the report into text. A failure on one grid file is recorded
 * only in that entry, while settings or sweep errors end the call as MalformedInput.
 */
#include "tools/certify/ExactCheck.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "config/FileNaming.h"
#include "config/Settings.h"
#include "config/Sweep.h"
#include "ephemeris/EphemerisInput.h"
#include "ephemeris/Fisher.h"
#include "tools/certify/Certify.h"
#include "tools/certify/GridFiles.h"

namespace covergrid {

namespace {

// Absolute paths pass unchanged; relative ones are joined to the settings file's folder, so the
// same files are read wherever the tool is started.
std::string relativeTo(const std::filesystem::path& folder, const std::string& path) {
  const std::filesystem::path p(path);
  return p.is_absolute() ? path : (folder / p).string();
}

// snprintf truncates text longer than the 64-byte buffer rather than overrunning it.
std::string number(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

}  // namespace

bool ExactEntry::holds() const {
  if (!worst) return false;
  // Without a worst figure an entry never holds. Below η = 1 the share may fall short by up to
  // three standard errors: share 0.93 with error 0.01 holds against η 0.95, since 0.93 >= 0.92.
  if (coverage >= 1) return worst->worst >= covariance;
  return share && share->share >= coverage - 3 * share->standardError;
}

ExactReport certifyExact(const std::filesystem::path& settingsFile, const WorstCovarianceOptions& options,
                         std::optional<double> coverage, const std::vector<std::string>& only) {
  std::optional<GridSettings> settings;
  try {
    settings.emplace(settingsFile);
  } catch (const std::runtime_error& e) {
    // Prefixes the settings path so the message names the file that failed.
    throw MalformedInput(settingsFile.string() + ": " + e.what());
  }
  const GridSettings& s = *settings;
  const std::filesystem::path folder = settingsFile.parent_path();
  const GridShape shape = s.shape();
  const EphemerisMoments input =
      readEphemerisFiles({relativeTo(folder, s[PathSSB].textValue), relativeTo(folder, s[PathDet].textValue),
                          relativeTo(folder, s[PathDetSSB].textValue)},
                         true, !shape.directed && shape.spindowns >= 2);
  ExactReport r;
  r.coverage = coverage ? *coverage : s.coverage();
  // The points are drawn once with a fixed seed and reused for every grid, so shares are
  // comparable across files; with η = 1 none are drawn.
  const std::vector<CellPoint> points =
      r.coverage < 1 ? cellPoints(certifyPoints, certifySeed, shape.dimension()) : std::vector<CellPoint>{};
  std::set<std::string> found;  // of `only`
  try {
    forEachStep(gridCovarianceSweep(s, 1e-12), [&](double c) {
      const std::string pattern = gridPattern(s, c);
      forEachStep(gridInitialTimeSweep(s, 1e-12), [&](double t) {
        ExactEntry e;
        e.grid = gridFileName(s, pattern, t);
        e.covariance = c;
        e.time = t;
        e.coverage = r.coverage;
        const std::filesystem::path file = relativeTo(folder, outputPath(s, e.grid));
        // A grid is skipped unless a given path resolves to the same file; matched paths are
        // remembered for the check after the sweeps.
        if (!only.empty()) {
          const auto named = std::find_if(only.begin(), only.end(), [&](const std::string& path) {
            return std::filesystem::weakly_canonical(path) == std::filesystem::weakly_canonical(file);
          });
          if (named == only.end()) return;
          found.insert(*named);
        }
        if (!std::filesystem::is_regular_file(file)) {
          e.problem = "no such file";
        } else {
          try {
            const std::vector<double> v = readGridValues(file);
            // Element 0 of a grid file is not part of P; the remaining n² values are.
            const Matrix p(v.begin() + 1, v.end());
            const Matrix f = fisherMatrix(input.moments, t, shape);
            if (e.coverage < 1) e.share = coverageShare(p, f, t, &*input.phase, c, points, {}, shape);
            e.worst = worstCovariance(p, f, t, *input.phase, options, shape);
          } catch (const std::exception& x) {
            // An exception from either measurement leaves worst empty, so the entry is counted as
            // missing with this message.
            e.problem = x.what();
          }
        }
        if (!e.worst) ++r.missing;
        else if (e.holds()) ++r.holding;
        else ++r.notHolding;
        r.entries.push_back(std::move(e));
      });
    });
    // The check runs only after both sweeps, once every grid name has been compared.
    for (const std::string& path : only)
      if (!found.count(path))
        throw MalformedInput(path + " is not a grid file of the run of " + settingsFile.string());
  } catch (const MalformedInput&) {
    // MalformedInput derives from runtime_error, so it must be caught first to pass unchanged
    // instead of being wrapped again.
    throw;
  } catch (const std::runtime_error& e) {
    throw MalformedInput(e.what());
  }
  return r;
}

std::string exactLine(const ExactEntry& e) {
  std::string line = e.grid + "  C " + number("%.6g", e.covariance) + "  T " + number("%.6g", e.time) + "  ";
  if (!e.worst) return line + e.problem + "\n";
  const WorstCovariance& w = *e.worst;
  if (e.share)
    line += "share " + number("%.4f", e.share->share) + " (standard error " + number("%.4f", e.share->standardError) +
            ") at C, Coverage " + number("%.6g", e.coverage) + "  ";
  line += "worst " + number("%.6f", w.worst) + " at (";
  for (std::size_t i = 0; i < w.at.size(); ++i) line += (i ? ", " : "") + number("%.6g", w.at[i]);
  line += ")  mean " + number("%.4f", w.mean) + "  q01 " + number("%.4f", w.q01) + "  q05 " +
          number("%.4f", w.q05) + "  Fisher " + number("%.6f", w.fisherWorst) +
          (e.coverage < 1 ? (e.holds() ? "  keeps" : "  BELOW COVERAGE") : (e.holds() ? "  holds" : "  BELOW C"));
  return line + "\n";
}

std::string exactSummary(const ExactReport& r) {
  std::string line = std::to_string(r.holding) + " of " + std::to_string(r.entries.size()) +
                     (r.coverage < 1 ? " grids keep covariance C over a share " + number("%.6g", r.coverage) +
                                           " of their cell in the exact phase model"
                                     : std::string(" grids hold their covariance in the exact phase model"));
  // The parts for below and missing appear only when their counts are nonzero.
  if (r.notHolding) line += "; " + std::to_string(r.notHolding) + " below";
  if (r.missing) line += "; " + std::to_string(r.missing) + " missing or unreadable";
  return line + "\n";
}

}  // namespace covergrid
