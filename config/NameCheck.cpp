#include "config/NameCheck.h"

#include <map>
#include <stdexcept>
#include <unordered_map>

#include "config/FileNaming.h"
#include "config/Sweep.h"

namespace covergrid {

namespace {

struct Repeat {
  double first, second;
};

// The first two values of a sweep whose texts are equal, walking it once and
// stopping there; visit(value, text) sees every value up to that point and
// may stop the walk by returning false.
//
// The values rise, so texts of one sign and one length never fall (a cut
// keeps that order): equal ones are neighbours. Texts of different lengths
// can agree only where the cut keeps nothing after the integer digits (no
// point); those are remembered.
template <class TextOf, class Visit>
std::optional<Repeat> firstRepeatedText(const SweepRange& sweep, TextOf textOf, Visit visit) {
  std::optional<Repeat> repeat;
  std::string previous;
  double previousValue = 0;
  bool first = true;
  std::unordered_map<std::string, double> withoutPoint;
  forEachStepWhile(sweep, [&](double value) {
    std::string text = textOf(value);
    if (!first && text == previous) {
      repeat = Repeat{previousValue, value};
      return false;
    }
    if (text.find('.') == std::string::npos) {
      const auto [at, inserted] = withoutPoint.emplace(text, value);
      if (!inserted) {
        repeat = Repeat{at->second, value};
        return false;
      }
    }
    if (!visit(value, text)) return false;
    previous = std::move(text);
    previousValue = value;
    first = false;
    return true;
  });
  return repeat;
}

std::string repeats(const std::string& name, const std::string& why) {
  return "File name repeats: " + name + " (" + why + ")";
}

std::string between(const char* what, double a, double b) {
  return std::string(what) + " " + shortestText(a) + " and " + shortestText(b);
}

// The time text x for which `pattern` with "%I" replaced by x gives `name`,
// if there is one. Every "%I" gets the same x, so its length follows from
// the lengths; x holds no "%", so the occurrences are those of the pattern.
std::optional<std::string> timeTextGiving(const std::string& pattern, const std::string& name) {
  std::size_t count = 0, first = std::string::npos;
  for (std::size_t at = pattern.find("%I"); at != std::string::npos; at = pattern.find("%I", at + 2)) {
    if (count++ == 0) first = at;
  }
  if (count == 0) return pattern == name ? std::optional<std::string>("") : std::nullopt;
  const std::size_t literal = pattern.size() - 2 * count;
  if (name.size() <= literal || (name.size() - literal) % count != 0) return std::nullopt;
  std::string x = name.substr(first, (name.size() - literal) / count);
  if (x.find('%') != std::string::npos) return std::nullopt;  // no time text holds one
  std::string filled = pattern;
  replaceAll(filled, "%I", x);
  if (filled != name) return std::nullopt;
  return x;
}

}  // namespace

std::optional<std::string> repeatedFileName(const GridSettings& s, std::uint32_t dataLength,
                                            double tolerance) {
  if (s[SetDataLength].intValue != 0) return std::nullopt;
  const SweepRange covariances = gridCovarianceSweep(s, tolerance);
  const SweepRange times = gridInitialTimeSweep(s, tolerance);
  const bool grids = s.isTrue(SaveGrid) && covariances.entered && times.entered;
  const bool fishers = s.isTrue(SaveFisherMatrix) && times.entered;
  const bool table = s.isTrue(SaveDensityOfCovering);
  const std::string tableName = table ? tableFileName(s, dataLength) : std::string();
  const double t0 = times.start;
  const std::string fisher0 = fisherFileName(s, t0);

  std::optional<std::string> found;
  // Grid files: the covariance texts, and per covariance what the pattern
  // can meet among the other kinds.
  std::optional<double> c0, c1;
  std::map<std::string, double> tableTimeTexts;  // time text -> covariance whose grid name is the table's
  if (grids) {
    const auto repeat = firstRepeatedText(
        covariances, [&](double c) { return covarianceText(s, c); },
        [&](double c, const std::string&) {
          if (!c0) c0 = c;
          else if (!c1) c1 = c;
          const std::string pattern = gridPattern(s, c);
          const std::string name = gridFileName(s, pattern, t0);
          if (fishers && name == fisher0) {
            found = repeats(name, "grid file and Fisher file, initial time " + shortestText(t0));
            return false;
          }
          if (table) {
            if (const auto x = timeTextGiving(pattern, tableName)) {
              if (x->empty()) {
                found = repeats(tableName, "grid file and table");
                return false;
              }
              tableTimeTexts.emplace(*x, c);
            }
          }
          return true;
        });
    if (found) return found;
    if (repeat)
      return repeats(gridFileName(s, gridPattern(s, repeat->first), t0),
                     between("covariances", repeat->first, repeat->second));
    if (c1 && gridFileName(s, gridPattern(s, *c0), t0) == gridFileName(s, gridPattern(s, *c1), t0))
      return repeats(gridFileName(s, gridPattern(s, *c0), t0), between("covariances", *c0, *c1));
  }

  // Fisher file against the table: the time text that would give its name.
  std::optional<std::string> fisherTableText;
  if (fishers && table) {
    fisherTableText = timeTextGiving(s[FilePatternFM].textValue, tableName);
    if (fisherTableText && fisherTableText->empty()) return repeats(tableName, "Fisher file and table");
  }

  // The time texts, shared by grid and Fisher names.
  if (grids || fishers) {
    std::optional<double> t1;
    const std::string firstPattern = grids ? gridPattern(s, *c0) : std::string();
    const auto nameAt = [&](double t) {
      return grids ? gridFileName(s, firstPattern, t) : fisherFileName(s, t);
    };
    const auto repeat = firstRepeatedText(
        times, [&](double t) { return initialTimeText(s, t); },
        [&](double t, const std::string& text) {
          if (t != t0 && !t1) t1 = t;
          if (const auto at = tableTimeTexts.find(text); at != tableTimeTexts.end()) {
            found = repeats(tableName, "grid file and table");
            return false;
          }
          if (fisherTableText && *fisherTableText == text) {
            found = repeats(tableName, "Fisher file and table");
            return false;
          }
          return true;
        });
    if (found) return found;
    if (repeat) return repeats(nameAt(repeat->first), between("initial times", repeat->first, repeat->second));
    if (t1) {
      if (grids && gridFileName(s, firstPattern, t0) == gridFileName(s, firstPattern, *t1))
        return repeats(gridFileName(s, firstPattern, t0), between("initial times", t0, *t1));
      if (fishers && fisherFileName(s, t0) == fisherFileName(s, *t1))
        return repeats(fisherFileName(s, t0), between("initial times", t0, *t1));
    }
  }
  return std::nullopt;
}

void checkDistinctNames(const GridSettings& s, std::uint32_t dataLength, double tolerance) {
  if (const auto message = repeatedFileName(s, dataLength, tolerance)) throw std::runtime_error(*message);
}

}  // namespace covergrid
