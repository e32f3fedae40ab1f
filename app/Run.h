#pragma once
// One whole covergrid run in the current working folder, as the executable
// makes it: grid.ini is read, the output folder PathSave locked for the rest
// of the run, the ephemeris files read, then the table run (SetDataLength not
// 0) or the grid run writes its files. Throws what GridSettings', FolderLock's
// and Read's constructors and the two runs throw.
#include <functional>
#include <memory>
#include <optional>

#include "config/FolderLock.h"
#include "config/RunMonitor.h"
#include "ephemeris/Read.h"

namespace covergrid {

// The lock file of a run in its output folder, present while the run lasts.
inline constexpr const char* runLockFileName = ".covergrid.lock";

// observe, when given, sees the tested settings once the ephemeris is read and
// returns the monitor told of the run's progress (null for none). A second
// run into the same folder stops with "Another covergrid run is writing into:
// <PathSave>" before it reads or writes anything else. A folder that is
// missing or where no file can be created is not locked: no run can write
// into it, and this one meets that at its first file, as it says.
inline void runInCurrentFolder(const std::function<RunMonitor*(const GridSettings&)>& observe = {}) {
  auto store = std::make_unique<const GridSettings>();
  const std::string folder = (*store)[PathSave].textValue;
  std::optional<FolderLock> lock;
  if (folderWritable(folder)) lock.emplace(folder, runLockFileName, "covergrid");
  auto computation = std::make_unique<Read>(std::move(store));
  const GridSettings& s = *computation->settings;
  if (observe) computation->monitor = observe(s);
  if (s[SetDataLength].intValue != 0)
    computation->DoC::run();
  else
    computation->run();
}

}  // namespace covergrid
