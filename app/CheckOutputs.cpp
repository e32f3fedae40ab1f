// --check, the outputs and their folder: whether another run holds the
// folder, and whether the run could create each result file where its name
// puts it.
#include <stdexcept>
#include <system_error>

#include "app/CheckSections.h"
#include "app/Run.h"
#include "config/FileNaming.h"
#include "config/FolderLock.h"

namespace covergrid::check {

namespace fs = std::filesystem;

namespace {

// Whether a file could be created at path: its folder exists and is writable.
bool folderWritableAt(const std::string& path) { return folderWritable(fs::path(path).parent_path()); }

// Where a path's folder part ends: at its last separator, npos for none.
std::size_t folderEnd(const std::string& path) {
  return path.find_last_of(fs::path::preferred_separator == '/' ? "/" : "\\/");
}

// Whether every name of a pattern lies in one folder: no placeholder in the
// pattern's folder part.
bool oneFolder(const std::string& pattern) {
  const std::size_t end = folderEnd(pattern);
  return end == std::string::npos || pattern.find('%') > end;
}

// The first nameCheckLimit values of a sweep.
template <class Body>
void firstValues(const SweepRange& sweep, const Body& body) {
  std::size_t seen = 0;
  forEachStepWhile(sweep, [&](double v) {
    body(v);
    return ++seen < nameCheckLimit;
  });
}

}  // namespace

bool checkFolderLock(const GridSettings& s, FirstFailure& failures) {
  const std::string& folder = s[PathSave].textValue;
  if (!folderWritable(folder)) return false;  // the run does not lock it
  // A folder or a link at the lock file's name: the run cannot lock it.
  const fs::path lockFile = fs::path(folder) / runLockFileName;
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(lockFile, ec).type();
  if (type != fs::file_type::not_found && type != fs::file_type::regular) {
    failures.add("Can't write: " + lockFile.string());
    return false;
  }
  if (!folderLocked(folder, runLockFileName)) return false;
  failures.add(folderLockedMessage("covergrid", folder));
  return true;
}

void reportFolder(std::ostream& out, const PlannedRun& run, bool locked) {
  out << "  into the folder " << shown(run.s[PathSave].textValue);
  if (locked) out << " (locked now: another covergrid run is writing into it)";
  out << '\n';
}

// False when the file's folder is missing or not writable, or a folder sits
// at the file's name.
bool OutputPlaces::usable(const std::string& path) {
  const std::size_t end = folderEnd(path);
  const std::string folder = end == std::string::npos ? "." : path.substr(0, end + 1);
  auto it = folders_.find(folder);
  if (it == folders_.end()) {
    if (!folderWritableAt(path)) return false;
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
bool OutputPlaces::withoutSubfolders(const std::string& path) const {
  const std::size_t end = folderEnd(path);
  const auto it = folders_.find(end == std::string::npos ? "." : path.substr(0, end + 1));
  return it != folders_.end() && it->second.empty();
}

// names(visit) hands each path to visit, which stops the walk at the first
// place the run could not use. A sweep that cannot be walked is reported on
// its own.
template <class Names>
void OutputPlaces::walk(const Names& names, FirstFailure& failures) {
  try {
    names([&](const std::string& path) {
      if (!usable(path)) {
        failures.add("Can't open: " + path);
        throw StopWalk{};
      }
    });
  } catch (const StopWalk&) {
  } catch (const std::runtime_error&) {
  }
}

void OutputPlaces::table(FirstFailure& failures) {
  const std::string path = outputPath(run_.s, run_.tableName);
  if (!usable(path)) failures.add((run_.tableRun ? "Can't open " : "Can't open: ") + path);
}

// The grid files of the first nameCheckLimit covariances and, for each, of
// the first nameCheckLimit initial times: a covariance whose files share one
// folder holding no folder needs its first file only; the names formed beyond
// that are capped at nameCheckLimit in all. With one folder for every file
// and no folder in it, the first file tells all.
void OutputPlaces::grids(const std::function<bool(double)>& refusedAt, FirstFailure& failures) {
  const GridSettings& s = run_.s;
  const std::string first = outputPath(s, run_.gridFirst);
  if (oneFolder(outputPath(s, s[FilePatternGrid].textValue)) && usable(first) && withoutSubfolders(first)) return;
  std::size_t formed = 0;
  walk(
      [&](const auto& visit) {
        firstValues(run_.covSweep, [&](double c) {
          // The run stops at a refused lattice before that covariance's files.
          if (refusedAt(c)) throw StopWalk{};
          const std::string pattern = gridPattern(s, c);
          const std::string path = outputPath(s, gridFileName(s, pattern, run_.times.first));
          visit(path);
          if (formed >= nameCheckLimit || (oneFolder(outputPath(s, pattern)) && withoutSubfolders(path))) return;
          struct Enough {};
          try {
            firstValues(timeSweepOf(s), [&](double t) {
              if (formed++ == nameCheckLimit) throw Enough{};
              visit(outputPath(s, gridFileName(s, pattern, t)));
            });
          } catch (const Enough&) {
          }
        });
      },
      failures);
}

void OutputPlaces::fisher(FirstFailure& failures) {
  const GridSettings& s = run_.s;
  const std::string first = outputPath(s, fisherFileName(s, run_.times.first));
  if (oneFolder(outputPath(s, s[FilePatternFM].textValue)) && usable(first) && withoutSubfolders(first)) return;
  walk([&](const auto& visit) { firstValues(timeSweepOf(s), [&](double t) { visit(outputPath(s, fisherFileName(s, t))); }); },
       failures);
}

}  // namespace covergrid::check
