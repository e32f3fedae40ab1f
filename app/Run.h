#pragma once
// One whole covergrid run in the current working folder, as the executable
// makes it: grid.ini and the ephemeris files are read, then the table run
// (SetDataLength not 0) or the grid run writes its files. Throws what Read's
// constructor and the two runs throw.
#include <functional>
#include <memory>

#include "config/RunMonitor.h"
#include "ephemeris/Read.h"

namespace covergrid {

// observe, when given, sees the tested settings once the ephemeris is read and
// returns the monitor told of the run's progress (null for none).
inline void runInCurrentFolder(const std::function<RunMonitor*(const GridSettings&)>& observe = {}) {
  auto computation = std::make_unique<Read>();
  const GridSettings& s = *computation->settings;
  if (observe) computation->monitor = observe(s);
  if (s[SetDataLength].intValue != 0)
    computation->DoC::run();
  else
    computation->run();
}

}  // namespace covergrid
