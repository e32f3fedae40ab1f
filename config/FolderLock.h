#pragma once
// One run at a time per output folder: an exclusive flock on a lock file in
// the folder, held for the run. The kernel drops the lock when the process
// ends however it ends, so a lock file left by a killed run never stops the
// next one. POSIX only; on other systems nothing is locked.
#include <filesystem>
#include <string>

namespace covergrid {

class FolderLock {
 public:
  // Locks folder/fileName, creating the file when missing. A second run does
  // not wait: it stops. Throws std::runtime_error "Another <program> run is
  // writing into: <folder>" when the lock is held, "Can't write: <lock file>"
  // when the file cannot be created or locked. The lock file is registered
  // for removal by a signal (SignalCleanup.h) while held.
  FolderLock(const std::filesystem::path& folder, const std::string& fileName, const std::string& program);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Removes the lock file, then releases the lock.
  ~FolderLock();

 private:
  std::string path_;
  int fd_ = -1;
  int slot_ = -1;
};

// Whether folder exists and a file can be created in it (an empty path is
// the current folder).
bool folderWritable(const std::filesystem::path& folder);

// Whether another process holds the lock of folder/fileName now. Creates
// nothing; a missing lock file is no lock.
bool folderLocked(const std::filesystem::path& folder, const std::string& fileName);

// "Another <program> run is writing into: <folder>", the message of a lock
// held by another run.
std::string folderLockedMessage(const std::string& program, const std::filesystem::path& folder);

}  // namespace covergrid
