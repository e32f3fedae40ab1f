#pragma once
// The three files of a run as one set in the output folder: one run at a time
// per folder (FolderLock), temporary files of the run's own, removed when a
// signal ends the run (SignalCleanup.h), and a publication that leaves either
// the whole new set or the earlier one under the final names.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/FolderLock.h"
#include "config/SignalCleanup.h"

namespace covergrid::ephemeris {

// The lock file inside the output folder, present while a run writes there
// (FolderLock, with the program named "covergrid-ephemeris").
inline constexpr const char* lockFileName = ".covergrid-ephemeris.lock";

// Creates a new empty file "<final>.XXXXXX.partial" (XXXXXX unique, the file
// created exclusively) with the permissions a plain fopen would give, and
// opens it for binary writing. Sets name to its path. Returns null, name
// empty, on failure.
std::FILE* createTemporary(const std::filesystem::path& final, std::string& name);

// One file of the set: the temporary holding the new content, its final
// name, and the name the earlier file at the final name is kept under while
// the set changes.
struct Publication {
  std::filesystem::path temporary, final, aside;
};

// Renames from to to, replacing a file at to; false on failure.
using Rename = std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;
bool systemRename(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts every temporary at its final name: first each earlier file at a final
// name goes to its aside name, then each temporary to its final name, then
// the aside files are removed. When a step fails (a folder at a final name
// fails at once), the steps done are undone in reverse order, new files back
// to their temporary names and earlier files back to their final names, and
// std::runtime_error "Can't write: <final name of the failed step>" is thrown.
// Hold signals (SignalsHeld) around it.
void publish(const std::vector<Publication>& set, const Rename& rename = systemRename);

}  // namespace covergrid::ephemeris
