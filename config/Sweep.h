#pragma once
// The stepping of the covariance and initial-time sweeps, shared by the table
// run and the grid run.
#include <stdexcept>
#include <string>

#include "numeric/Extended.h"

namespace covergrid {

// One sweep: start, start + step, ... where each next value is the previous
// one plus step, formed in extended precision and rounded when stored (not
// start + k*step). The sweep goes on while that unrounded sum is at most end.
struct SweepRange {
  double start;
  double step;
  double end;          // the maximum plus the tolerance, rounded to double
  bool entered;        // whether the first value is taken at all
  std::string stepKey; // the setting named when the step cannot advance
};

// The table run's sweep: its first test compares the start with the
// unrounded limit max + tolerance.
SweepRange tableSweep(double start, double max, double step, double tolerance, std::string stepKey);

// The grid run's sweeps: the end max + tolerance is rounded once at the start
// of the run, and the first test compares with that rounded end.
SweepRange gridSweep(double start, double max, double step, double tolerance, std::string stepKey);

// Thrown as std::runtime_error when a step no longer changes the value, which
// would otherwise repeat the same value (and file) forever.
[[noreturn]] void throwStuckSweep(const SweepRange& r, double value);

// Calls body(value) for every value of the sweep, in order.
template <class Body>
void forEachStep(const SweepRange& r, Body&& body) {
  if (!r.entered) return;
  double value = r.start;
  for (;;) {
    body(value);
    const Extended sum = ext(value) + ext(r.step);
    if (!(sum <= ext(r.end))) return;
    const double next = toDouble(sum);
    if (next == value) throwStuckSweep(r, value);
    value = next;
  }
}

}  // namespace covergrid
