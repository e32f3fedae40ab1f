#pragma once
// The three files of a run as one set in the output folder: one run at a time
// per folder, temporary files of the run's own, removed when a signal ends the
// run, and a publication that leaves either the whole new set or the earlier
// one under the final names.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace covergrid::ephemeris {

// The lock file inside the output folder, present while a run writes there.
inline constexpr const char* lockFileName = ".covergrid-ephemeris.lock";

// An exclusive flock on folder/lockFileName for the object's life. A second
// run does not wait: it stops. The lock file is removed on release (a run that
// finds it replaced after locking locks the new one).
class FolderLock {
 public:
  // Throws std::runtime_error "Another covergrid-ephemeris run is writing
  // into: <folder>" when the lock is held, "Can't write: <lock file>" when the
  // file cannot be created or locked.
  explicit FolderLock(const std::filesystem::path& folder);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
};

// From now on SIGINT, SIGTERM and SIGHUP (those not ignored already) remove
// every file registered with removeOnSignal and end the process with exit
// status 128 + signal.
void installSignalCleanup();

// Registers path for removal by such a signal; returns its slot, or -1 when
// all slots are taken. forgetOnSignal(slot) ends the registration (-1 is ignored).
int removeOnSignal(const std::string& path);
void forgetOnSignal(int slot);

// Holds back SIGINT, SIGTERM and SIGHUP for the object's life: a signal that
// arrives meanwhile takes effect when it ends.
class SignalsHeld {
 public:
  SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld();

 private:
  sigset_t old_;
};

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
