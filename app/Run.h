#pragma once
// One whole covergrid run in the current working folder, as the executable
// makes it: grid.ini and the ephemeris files are read, then the table run
// (SetDataLength not 0) or the grid run writes its files. Throws what Read's
// constructor and the two runs throw.
#include <memory>

#include "ephemeris/Read.h"

namespace covergrid {

inline void runInCurrentFolder() {
  auto computation = std::make_unique<Read>();
  if ((*computation->settings)[SetDataLength].intValue != 0)
    computation->DoC::run();
  else
    computation->run();
}

}  // namespace covergrid
