#include "config/Sweep.h"

#include "config/FileNaming.h"

namespace covergrid {

SweepRange tableSweep(double start, double max, double step, double tolerance, std::string stepKey) {
  const Extended limit = ext(max) + ext(tolerance);
  return {start, step, toDouble(limit), !(limit < ext(start)), std::move(stepKey)};
}

SweepRange gridSweep(double start, double max, double step, double tolerance, std::string stepKey) {
  const double end = toDouble(ext(max) + ext(tolerance));
  return {start, step, end, start <= end, std::move(stepKey)};
}

void throwStuckSweep(const SweepRange& r, double value) {
  throw std::runtime_error(r.stepKey + " too small: adding it no longer changes " +
                           fixedText(value));
}

}  // namespace covergrid
