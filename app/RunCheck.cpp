#include "app/RunCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <memory>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "config/FileNaming.h"
#include "config/InputFile.h"
#include "config/NameCheck.h"
#include "config/SettingsReport.h"
#include "ephemeris/EphemerisInput.h"
#include "ephemeris/ExactDesign.h"
#include "ephemeris/WorstCovariance.h"
#include "lattice/DoC.h"
#include "lattice/LatticeGenerator.h"
#include "numeric/Quadrature.h"

namespace covergrid {

namespace fs = std::filesystem;

namespace {

struct StopWalk {};

// The optimum density of covering of this lattice family, that of A4*.
const double optimumDensity = toDouble(Extended(2) * ext(3.14159265358979323846L) *
                                       ext(3.14159265358979323846L) / (Extended(5) * std::sqrt(Extended(5))));

std::string shown(std::string_view text) {
  constexpr std::size_t most = 60;
  if (text.size() <= most) return std::string(text);
  return std::string(text.substr(0, most)) + "...";
}

const char* originWord(Origin o) {
  switch (o) {
    case Origin::set: return "set";
    case Origin::absent: return "default";
    case Origin::replaced: return "replaced";
  }
  return "";
}

// An input file the way the run opens it: a regular file that opens (nothing
// else is opened, so a FIFO does not block the check).
bool usableInput(const std::string& path) { return openRegularFile(path).is_open(); }

// Whether a file could be created at path: its folder exists and is writable.
bool folderWritable(const std::string& path) {
  std::error_code ec;
  fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) folder = ".";
  if (!fs::is_directory(folder, ec)) return false;
#ifndef _WIN32
  return access(folder.c_str(), W_OK | X_OK) == 0;
#else
  return true;
#endif
}

// Where a path's folder part ends: at its last separator, npos for none.
std::size_t folderEnd(const std::string& path) {
  return path.find_last_of(fs::path::preferred_separator == '/' ? "/" : "\\/");
}

// The places of result files: whether the run could create a file at a path.
// Each folder is tested, and its subfolders listed, once.
class ResultPlaces {
 public:
  // False when the file's folder is missing or not writable, or a folder sits
  // at the file's name.
  bool usable(const std::string& path) {
    const std::size_t end = folderEnd(path);
    const std::string folder = end == std::string::npos ? "." : path.substr(0, end + 1);
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
      if (!folderWritable(path)) return false;
      std::set<std::string> subfolders;
      std::error_code ec;
      for (fs::directory_iterator i(folder, ec), last; !ec && i != last; i.increment(ec))
        if (i->is_directory(ec)) subfolders.insert(i->path().filename().string());
      it = folders_.emplace(folder, std::move(subfolders)).first;
    }
    return !it->second.count(end == std::string::npos ? path : path.substr(end + 1));
  }
  // Whether the folder of a usable path holds no folder at all, so that no
  // other name in it can meet one.
  bool withoutSubfolders(const std::string& path) const {
    const std::size_t end = folderEnd(path);
    const auto it = folders_.find(end == std::string::npos ? "." : path.substr(0, end + 1));
    return it != folders_.end() && it->second.empty();
  }

 private:
  std::map<std::string, std::set<std::string>> folders_;
};

// Whether every name of a pattern lies in one folder: no placeholder in the
// pattern's folder part.
bool oneFolder(const std::string& pattern) {
  const std::size_t end = folderEnd(pattern);
  return end == std::string::npos || pattern.find('%') > end;
}

// Whether the run's lattice step fails at covariance c on arithmetic alone: a
// covariance of 1 or more, or a search too large. False where 2^k is shorter
// than l, which the length check reports.
bool latticeRefused(double c, std::uint32_t l, std::uint32_t k) {
  if (!(c < 1)) return true;
  if (fourierLength(k) < l) return false;
  const Extended r = targetLength(c, l, fourierLength(k));
  return !std::isfinite(r) || searchTooLarge(searchBound(r));
}

// " (first to last)", " (value)" or " (first on)" for an incomplete walk.
std::string range(const SweepCount& c) {
  if (c.count == 0) return "";
  if (!c.complete) return " (" + shortestReal(c.first) + " on)";  // the last value is not known
  if (c.count == 1) return " (" + shortestReal(c.first) + ")";
  return " (" + shortestReal(c.first) + " to " + shortestReal(c.last) + ")";
}

// What the lattice step of a run gives at one covariance: a density, the
// run's own failure message, or neither (search too large for --check).
struct LatticeOutcome {
  std::optional<double> density;
  std::string failure;
  std::int32_t bound = 0;
};

LatticeOutcome latticeAt(double c, std::uint32_t l, std::uint32_t k, LatticeKind kind) {
  LatticeOutcome o;
  try {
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

}  // namespace

std::string countText(const SweepCount& c) {
  if (c.complete) return std::to_string(c.count);
  if (c.estimate > 0) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "about %.0f", c.estimate);
    return buffer;
  }
  return "more than " + std::to_string(c.count);
}

SweepCount countSweep(const SweepRange& sweep, std::size_t limit) {
  SweepCount c;
  try {
    forEachStep(sweep, [&](double value) {
      if (c.count == limit) throw StopWalk{};
      if (c.count == 0) c.first = value;
      c.last = value;
      ++c.count;
    });
  } catch (const StopWalk&) {
    c.complete = false;
    const Extended e = std::floor((ext(sweep.end) - ext(sweep.start)) / ext(sweep.step)) + Extended(1);
    if (std::isfinite(e) && e < Extended(1e18)) c.estimate = toDouble(e);
  } catch (const std::runtime_error& e) {
    c.failure = e.what();
  }
  return c;
}

SweepRange covarianceSweepOf(const GridSettings& s) {
  if (s[SetDataLength].intValue == 0) return gridCovarianceSweep(s, zeroTolerance);
  return tableSweep(s[CovarianceMin].realValue, s[CovarianceMax].realValue, s[CovarianceStep].realValue,
                    zeroTolerance, "CovarianceStep", "CovarianceMin", "CovarianceMax");
}

SweepRange timeSweepOf(const GridSettings& s) { return gridInitialTimeSweep(s, zeroTolerance); }

CheckResult checkRun(const fs::path& settingsFile) {
  std::ostringstream out;
  std::string failure;
  auto fail = [&](const std::string& message) {
    if (failure.empty()) failure = message;
  };
  auto finish = [&] {
    CheckResult r;
    r.wouldSucceed = failure.empty();
    if (failure.empty()) out << "The run would succeed.\n";
    else out << "The run would fail with:\n" << failure << '\n';  // as the run prints it
    r.report = out.str();
    return r;
  };

  std::vector<std::string> lines;
  try {
    lines = readAllSettingsLines(settingsFile);
  } catch (const std::runtime_error& e) {
    fail(e.what());
    return finish();
  }
  const SettingsReport report = reportSettings(lines, zeroTolerance);
  out << "Settings of " << settingsFile.string();
  if (report.sectionLine) out << " (section [Grid.Settings] from line " << report.sectionLine << "):\n";
  else out << " (no line holds [Grid.Settings]):\n";
  std::size_t width = 0;
  for (const KeyReport& k : report.keys) width = std::max(width, shown(k.value).size());
  for (const KeyReport& k : report.keys) {
    const std::string keyName = settingKeys[k.key].substr(0, settingKeys[k.key].size() - 1);
    out << "  " << std::left << std::setw(23) << keyName << std::setw(static_cast<int>(width) + 1) << shown(k.value)
        << originWord(k.origin);
    if (k.origin != Origin::absent) out << ", line " << k.line;
    if (!k.detail.empty()) out << ": " << shown(k.detail);
    out << '\n';
  }
  out << "Likely mistakes:\n";
  if (report.mistakes.empty()) out << "  none found\n";
  for (const Finding& f : report.mistakes) out << "  " << findingLine(f) << '\n';

  if (!report.tested.failure.empty()) {
    fail(report.tested.failure);
    return finish();
  }
  const GridSettings s(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(sectionStart(lines)),
                                                lines.end()));
  const bool tableRun = s[SetDataLength].intValue != 0;
  const auto k = static_cast<std::uint32_t>(s[NfftExpLength].intValue);

  // The ephemeris files, in the order and with the messages of the run.
  const std::string paths[] = {s[PathSSB].textValue, s[PathDet].textValue, s[PathDetSSB].textValue};
  std::optional<std::uint32_t> samples;
  for (const std::string& p : paths)
    if (!usableInput(p)) fail("Can not find: " + p);
  if (failure.empty()) {
    try {
      std::error_code ec;
      const std::uint32_t n = sampleCountOf(fs::file_size(paths[0], ec), paths[0]);
      if (fs::file_size(paths[1], ec) / recordSize < n) fail("Ephemeris file too short: " + paths[1]);
      requireSimpsonSamples(n);
      samples = n;
    } catch (const std::exception& e) {
      fail(e.what());
    }
  }
  if (!failure.empty()) return finish();
  const std::uint32_t n = *samples;

  const SweepCount cov = countSweep(covarianceSweepOf(s), sweepCountLimit);
  const SweepCount times = countSweep(timeSweepOf(s), sweepCountLimit);
  const bool saveGrid = !tableRun && s.isTrue(SaveGrid) && cov.count > 0 && times.count > 0;
  const bool saveFisher = !tableRun && s.isTrue(SaveFisherMatrix) && times.count > 0;
  const bool saveTable = s.isTrue(SaveDensityOfCovering);
  const std::uint32_t dataLength = tableRun ? static_cast<std::uint32_t>(s[SetDataLength].intValue) : n;

  out << "Run:\n";
  if (tableRun) out << "  table run (SetDataLength " << s[SetDataLength].intValue << "): ";
  else out << "  grid run: ";
  out << countText(cov) << (cov.count == 1 ? " covariance" : " covariances");
  out << range(cov);
  if (!tableRun) {
    out << ", " << countText(times) << (times.count == 1 ? " initial time" : " initial times");
    out << range(times);
  }
  out << '\n';
  const std::string gridFirst = cov.count && times.count ? gridFileName(s, gridPattern(s, cov.first), times.first) : "";
  const std::string gridLast = cov.complete && times.complete && cov.count && times.count
                                   ? gridFileName(s, gridPattern(s, cov.last), times.last) : "";
  if (saveGrid) {
    out << "  grid files: ";
    if (cov.complete && times.complete) out << cov.count * times.count;
    else {
      const double a = cov.complete ? cov.count : cov.estimate, b = times.complete ? times.count : times.estimate;
      char buffer[40];
      std::snprintf(buffer, sizeof buffer, a * b < 1e12 ? "about %.0f" : "about %.3g", a * b);
      out << (a > 0 && b > 0 ? std::string(buffer) : "more than " + std::to_string(cov.count * times.count));
    }
    out << ", " << gridFirst;
    if (!gridLast.empty() && gridLast != gridFirst) out << " to " << gridLast;
    out << '\n';
  } else {
    out << "  grid files: none\n";
  }
  if (saveFisher) {
    out << "  Fisher files: " << countText(times) << ", " << fisherFileName(s, times.first);
    if (times.complete && times.count > 1) out << " to " << fisherFileName(s, times.last);
    out << '\n';
  } else {
    out << "  Fisher files: none\n";
  }
  const std::string tableName = tableFileName(s, dataLength);
  out << "  table: " << (saveTable ? tableName : "none") << '\n';
  out << "  into the folder " << shown(s[PathSave].textValue) << '\n';
  out << "  samples N: " << n << "; 2^NfftExpLength: 2^" << k;
  if (k < 32) out << " = " << fourierLength(k) << '\n';
  else out << " (does not fit in 32 bits)\n";

  // The length check, then the lattice of the first covariance and its density.
  std::vector<std::string> warnings;
  std::string lengthFailure, latticeFailure;
  try {
    requireFourierLength(fourierLength(k), dataLength);
  } catch (const std::domain_error& e) {
    lengthFailure = e.what();
    out << "  length check: " << lengthFailure;
    if (lengthFailure.back() != '\n') out << '\n';
  }
  if (lengthFailure.empty() && cov.count > 0) {
    const LatticeKind kind = s.thinLattice() ? LatticeKind::thin : LatticeKind::standard;
    const LatticeOutcome first = latticeAt(cov.first, dataLength, k, kind);
    if (!first.failure.empty()) {
      latticeFailure = first.failure;
      out << "  the first covariance's lattice: " << first.failure << '\n';
    } else if (first.density) {
      out << "  density of covering at covariance " << shortestReal(cov.first) << ": "
          << std::setprecision(6) << *first.density << " (optimum " << optimumDensity;
      // The thin lattice's saving is what the key is chosen for.
      if (kind == LatticeKind::thin) {
        out << "; Lattice=Thin";
        const LatticeOutcome standard = latticeAt(cov.first, dataLength, k, LatticeKind::standard);
        if (standard.density) out << ", Standard gives " << *standard.density;
      }
      out << ")\n";
      std::uint32_t lowest = 2;
      while (lowest < 31 && fourierLength(lowest) < dataLength) ++lowest;
      if (*first.density > 2 * optimumDensity && lowest < k) {
        std::ostringstream w;
        w << std::setprecision(6) << "the density of covering " << *first.density
          << " is more than twice the optimum: 2^" << k << " is much longer than the " << dataLength
          << " samples need; NfftExpLength=" << lowest << " is the lowest that passes the length check";
        const LatticeOutcome better = latticeAt(cov.first, dataLength, lowest, kind);
        if (better.density) w << " (density " << *better.density << ")";
        warnings.push_back(w.str());
      }
    } else {
      out << "  density of covering at covariance " << shortestReal(cov.first)
          << ": not computed here (lattice search bound " << first.bound << ")\n";
    }
  }

  if (s.exactCovering() && s.isTrue(SaveGrid))
    out << "  Covering=Exact: each grid is built for its own effective covariance C' <= C, found in the run\n"
           "    (the density above is that of the grid for C itself, an upper bound)\n";
  if (s.relaxedCoverage() && s.isTrue(SaveGrid))
    out << "  Coverage=" << shortestReal(s.coverage()) << ": each grid keeps covariance C over a share "
        << shortestReal(s.coverage()) << " of its cell (the rest of the signals lie below C; the worst is still\n"
        << "    found and reported), built for its own effective covariance C' <= C found in the run, measured "
        << (s.exactCovering() ? "in the phase model\n" : "in the Fisher approximation\n")
        << "    (the density above is that of the grid for C itself, an upper bound)\n";

  // The failures the run would meet, in the order it would meet them: the
  // checks made before anything is written, then the stages.
  auto exponentFits = [&] {
    try {
      requireExponentFits(k);
    } catch (const std::domain_error& e) {
      fail(e.what());
    }
  };
  // The run's own name check, over the first nameCheckLimit values of each
  // sweep: a sweep whose names are all distinct is walked to its end by that
  // check, which takes seconds beyond millions of values. A sweep is cut by
  // one more settings line that ends it at its nameCheckLimit-th value.
  std::string namesNote;
  auto namesDistinct = [&] {
    std::vector<std::string> section(lines.begin() + static_cast<std::ptrdiff_t>(sectionStart(lines)), lines.end());
    const std::pair<SweepRange, const char*> sweeps[] = {{covarianceSweepOf(s), "CovarianceMax="},
                                                         {timeSweepOf(s), "InitialTimeMax="}};
    for (const auto& [sweep, key] : sweeps) {
      const SweepCount part = countSweep(sweep, nameCheckLimit);
      if (!part.complete) section.push_back(key + shortestReal(part.last));
    }
    const bool cut = section.size() > lines.size() - sectionStart(lines);
    try {
      if (const auto repeat = repeatedFileName(GridSettings(section), dataLength, zeroTolerance)) fail(*repeat);
    } catch (const std::runtime_error& e) {
      fail(e.what());
    }
    if (cut) namesNote = "  file names compared over the first " + std::to_string(nameCheckLimit) + " values of each sweep\n";
  };
  ResultPlaces places;
  auto openFailure = [&](const std::string& path) {
    if (!places.usable(path)) fail((tableRun ? "Can't open " : "Can't open: ") + path);
  };
  auto latticeFailures = [&] {
    if (!lengthFailure.empty()) fail(lengthFailure);
    if (!latticeFailure.empty()) fail(latticeFailure);
  };
  // A refusal grows with the covariance: when the largest value the sweep can
  // reach (its last, or its end when it was not walked to the end) is not
  // refused, none is. Else the first refused one is sought over the first
  // sweepCountLimit values, the end standing for the rest.
  const SweepRange covSweep = covarianceSweepOf(s);
  const bool someRefused = cov.count > 0 && latticeRefused(cov.complete ? cov.last : covSweep.end, dataLength, k);
  auto laterCovariances = [&] {
    if (someRefused) {
      std::size_t seen = 0;
      std::optional<double> refused;
      try {
        forEachStep(covSweep, [&](double c) {
          if (seen++ == sweepCountLimit) throw StopWalk{};
          if (latticeRefused(c, dataLength, k)) {
            refused = c;
            throw StopWalk{};
          }
        });
      } catch (const StopWalk&) {
      } catch (const std::runtime_error&) {
      }
      fail(latticeAt(refused ? *refused : covSweep.end, dataLength, k, LatticeKind::standard).failure);
    }
    if (!cov.failure.empty()) fail(cov.failure);
  };
  // Covering=Exact: the first design searches the grids of the first
  // covariance for C' from C down to the scan's lowest, sparsest first. Their
  // cells and templates depend on the lattice alone (whitened, the grid is
  // sqrt(1 - C')·G), and the lowest C' reaches the most templates: a grid the
  // search refuses fails the run before its first grid file.
  auto exactFailure = [&] {
    if (!s.exactCovering() || !lengthFailure.empty() || !latticeFailure.empty() || cov.count == 0) return;
    const double lowest = std::max(0.0, 1 - ExactDesignOptions{}.span * (1 - cov.first));
    for (const double cPrime : {lowest, cov.first}) {
      try {
        const Matrix g = latticeGenerator(cPrime, dataLength, k, zeroTolerance);
        checkComparable(multiply(g, scaledIdentity(std::sqrt(1 - cPrime), 4), 4, 4, 4), scaledIdentity(1.0, 4));
      } catch (const std::exception& e) {
        fail(e.what());
        return;
      }
    }
  };
  // The places of a stage's files in the order the run writes them;
  // names(visit) hands each path to visit, which stops the walk at the first
  // place the run could not use. A sweep that cannot be walked is reported on
  // its own.
  auto placesOf = [&](const auto& names) {
    try {
      names([&](const std::string& path) {
        if (!places.usable(path)) {
          fail("Can't open: " + path);
          throw StopWalk{};
        }
      });
    } catch (const StopWalk&) {
    } catch (const std::runtime_error&) {
    }
  };
  // The first nameCheckLimit values of a sweep.
  auto firstValues = [&](const SweepRange& sweep, const auto& body) {
    std::size_t seen = 0;
    forEachStepWhile(sweep, [&](double v) {
      body(v);
      return ++seen < nameCheckLimit;
    });
  };
  // The grid files of the first nameCheckLimit covariances and, for each, of
  // the first nameCheckLimit initial times: a covariance whose files share
  // one folder holding no folder needs its first file only; the names formed
  // beyond that are capped at nameCheckLimit in all. With one folder for
  // every file and no folder in it, the first file tells all.
  auto gridPlaces = [&] {
    const std::string first = outputPath(s, gridFirst);
    if (oneFolder(outputPath(s, s[FilePatternGrid].textValue)) && places.usable(first) &&
        places.withoutSubfolders(first))
      return;
    std::size_t formed = 0;
    placesOf([&](const auto& visit) {
      firstValues(covSweep, [&](double c) {
        // The run stops at a refused lattice before that covariance's files.
        if (someRefused && latticeRefused(c, dataLength, k)) throw StopWalk{};
        const std::string pattern = gridPattern(s, c);
        const std::string path = outputPath(s, gridFileName(s, pattern, times.first));
        visit(path);
        if (formed >= nameCheckLimit || (oneFolder(outputPath(s, pattern)) && places.withoutSubfolders(path))) return;
        struct Enough {};
        try {
          firstValues(timeSweepOf(s), [&](double t) {
            if (formed++ == nameCheckLimit) throw Enough{};
            visit(outputPath(s, gridFileName(s, pattern, t)));
          });
        } catch (const Enough&) {
        }
      });
    });
  };
  auto fisherPlaces = [&] {
    const std::string first = outputPath(s, fisherFileName(s, times.first));
    if (oneFolder(outputPath(s, s[FilePatternFM].textValue)) && places.usable(first) &&
        places.withoutSubfolders(first))
      return;
    placesOf([&](const auto& visit) {
      firstValues(timeSweepOf(s), [&](double t) { visit(outputPath(s, fisherFileName(s, t))); });
    });
  };
  if (tableRun) {
    if (saveTable) {
      exponentFits();
      if (!lengthFailure.empty()) fail(lengthFailure);
      namesDistinct();
      openFailure(outputPath(s, tableName));
      if (cov.count > 0) latticeFailures();
      laterCovariances();
    }
  } else {
    namesDistinct();
    if (saveGrid || (saveTable && cov.count > 0)) exponentFits();
    if (saveGrid) {
      latticeFailures();
      exactFailure();
      gridPlaces();
      if (!times.failure.empty()) fail(times.failure);
      laterCovariances();
    }
    if (saveFisher) {
      fisherPlaces();
      if (!times.failure.empty()) fail(times.failure);
    }
    if (saveTable) {
      openFailure(outputPath(s, tableName));
      if (cov.count > 0) latticeFailures();
      laterCovariances();
    }
  }
  out << namesNote;
  if (failure.empty() && saveGrid)
    out << "  not foreseen here: a Fisher matrix that is not positive definite (it needs the series)\n";
  if (failure.empty() && saveGrid && s.exactCovering())
    out << "  Covering=Exact: a grid with too many templates to compare is foreseen for the first covariance's\n"
           "    lowest and highest C' (standard lattice); not foreseen: one at another C' or covariance\n";

  if (!warnings.empty()) {
    out << "Warnings:\n";
    for (const std::string& w : warnings) out << "  " << w << '\n';
  }
  return finish();
}

}  // namespace covergrid
