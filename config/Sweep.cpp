/*
 * Builds the sweep ranges that the table and grid runs step through, and the errors a sweep
 * throws. tableSweep and gridSweep differ only in the entry test: the table compares the start
 * with the unrounded max + tolerance, the grid with that sum rounded to double. The grid helpers
 * read min, max and step from the settings and pass the key names that failures report.
 */
#include "config/Sweep.h"

#include "config/FileNaming.h"

namespace covergrid {

SweepRange tableSweep(double start, double max, double step, double tolerance, std::string stepKey,
                      std::string startKey, std::string endKey) {
  // Kept in extended precision, so a start equal to the exact sum is entered even when the sum
  // rounded to double falls below it.
  const Extended limit = ext(max) + ext(tolerance);
  return {start, step, toDouble(limit), !(limit < ext(start)), std::move(stepKey), std::move(startKey),
          std::move(endKey)};
}

SweepRange gridSweep(double start, double max, double step, double tolerance, std::string stepKey,
                     std::string startKey, std::string endKey) {
  // Rounded once here, so entry and stepping both compare against this same double.
  const double end = toDouble(ext(max) + ext(tolerance));
  return {start, step, end, start <= end, std::move(stepKey), std::move(startKey), std::move(endKey)};
}

SweepRange gridCovarianceSweep(const GridSettings& s, double tolerance) {
  return gridSweep(s[CovarianceMin].realValue, s[CovarianceMax].realValue, s[CovarianceStep].realValue,
                   tolerance, "CovarianceStep", "CovarianceMin", "CovarianceMax");
}

SweepRange gridInitialTimeSweep(const GridSettings& s, double tolerance) {
  return gridSweep(s[InitialTimeMin].realValue, s[InitialTimeMax].realValue, s[InitialTimeStep].realValue,
                   tolerance, "InitialTimeStep", "InitialTimeMin", "InitialTimeMax");
}

void throwStuckSweep(const SweepRange& r, double value) {
  throw std::runtime_error(r.stepKey + " too small: adding it no longer changes " + shortestText(value));
}

void throwNotFiniteSweep(const SweepRange& r) {
  // Reached only for an entered sweep with a start or end that is not finite; the start is named
  // when both are.
  const bool startBad = !std::isfinite(r.start);
  throw std::runtime_error(notFiniteText(startBad ? r.startKey : r.endKey, startBad ? r.start : r.end));
}

std::string notFiniteText(const std::string& key, double value) {
  return key + " is not a finite number: " + shortestText(value);
}

void requireFiniteTime(double t, const std::string& key) {
  if (!std::isfinite(t)) throw std::domain_error(notFiniteText(key, t));
}

}  // namespace covergrid
