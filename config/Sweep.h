#pragma once
// The stepping of the covariance and initial-time sweeps, shared by the table
// run, the grid run and the check of the result file names.
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "config/Settings.h"
#include "numeric/Extended.h"

namespace covergrid {

// One sweep: start, start + step, ... where each next value is the previous
// one plus step, formed in extended precision and rounded when stored (not
// start + k*step). The sweep goes on while that unrounded sum is at most end.
// "<key> is not a finite number: <value>", the runs' message for a sweep
// start or end that is not finite.
std::string notFiniteText(const std::string& key, double value);

// Throws std::domain_error with notFiniteText(key, t) when t is not finite:
// one initial time given by a user (the Python module) as a sweep would refuse it.
void requireFiniteTime(double t, const std::string& key = "InitialTimeMin");

struct SweepRange {
  double start;
  double step;
  double end;           // the maximum plus the tolerance, rounded to double
  bool entered;         // whether the first value is taken at all
  std::string stepKey;  // the setting named when the step cannot advance
  std::string startKey; // the settings named when the start or the end is not finite
  std::string endKey;
};

// The table run's sweep: its first test compares the start with the
// unrounded limit max + tolerance.
SweepRange tableSweep(double start, double max, double step, double tolerance, std::string stepKey,
                      std::string startKey = "", std::string endKey = "");

// The grid run's sweeps: the end max + tolerance is rounded once at the start
// of the run, and the first test compares with that rounded end.
SweepRange gridSweep(double start, double max, double step, double tolerance, std::string stepKey,
                     std::string startKey = "", std::string endKey = "");

// The grid run's two sweeps from the settings (CovarianceMin/Max/Step,
// InitialTimeMin/Max/Step), their failures naming those keys.
SweepRange gridCovarianceSweep(const GridSettings& s, double tolerance);
SweepRange gridInitialTimeSweep(const GridSettings& s, double tolerance);

// std::runtime_error "<stepKey> too small: adding it no longer changes <value>"
// (value in shortest round-trip form): the step would repeat the same value,
// and file, forever.
[[noreturn]] void throwStuckSweep(const SweepRange& r, double value);

// std::runtime_error "<key> is not a finite number: <value>" for a sweep that
// is entered with an infinite start or end: it could never finish.
[[noreturn]] void throwNotFiniteSweep(const SweepRange& r);

// The sweep values this thread has handed to a body (forEachStepWhile), all
// walks together: the measure in which --check states its bound on work.
inline thread_local std::uint64_t sweepValuesVisited = 0;

// Calls body(value) for every value of the sweep, in order, while body
// returns true. Throws throwNotFiniteSweep's error before the first value
// when the sweep is entered with a start or end that is not finite, and
// throwStuckSweep's when a step leaves the value unchanged.
template <class Body>
void forEachStepWhile(const SweepRange& r, Body&& body) {
  if (!r.entered) return;
  if (!std::isfinite(r.start) || !std::isfinite(r.end)) throwNotFiniteSweep(r);
  double value = r.start;
  for (;;) {
    ++sweepValuesVisited;
    if (!body(value)) return;
    const Extended sum = ext(value) + ext(r.step);
    if (!(sum <= ext(r.end))) return;
    const double next = toDouble(sum);
    if (next == value) throwStuckSweep(r, value);
    value = next;
  }
}

// Calls body(value) for every value of the sweep, in order; throws as
// forEachStepWhile.
template <class Body>
void forEachStep(const SweepRange& r, Body&& body) {
  forEachStepWhile(r, [&](double value) {
    body(value);
    return true;
  });
}

}  // namespace covergrid
