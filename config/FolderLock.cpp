#include "config/FolderLock.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "config/SignalCleanup.h"

namespace covergrid {

std::string folderLockedMessage(const std::string& program, const std::filesystem::path& folder) {
  return "Another " + program + " run is writing into: " + folder.string();
}

bool folderWritable(const std::filesystem::path& folder) {
  const std::filesystem::path place = folder.empty() ? "." : folder;
  std::error_code ec;
  if (!std::filesystem::is_directory(place, ec)) return false;
#ifndef _WIN32
  return access(place.c_str(), W_OK | X_OK) == 0;
#else
  return true;
#endif
}

#ifndef _WIN32

FolderLock::FolderLock(const std::filesystem::path& folder, const std::string& fileName, const std::string& program)
    : path_((folder / fileName).string()) {
  const SignalsHeld held;  // the lock file is registered for removal before a signal could leave it
  const auto cannotWrite = [&] { throw std::runtime_error("Can't write: " + path_); };
  // Another run may remove the lock file between our open and our lock; the
  // lock counts only while the name still leads to the file locked.
  for (;;) {
    // Never blocks on a FIFO or follows a link put at the lock file's name.
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd_ < 0) cannotWrite();
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd_);
      fd_ = -1;
      if (error == EWOULDBLOCK) throw std::runtime_error(folderLockedMessage(program, folder));
      cannotWrite();
    }
    struct stat locked {}, named {};
    if (fstat(fd_, &locked) == 0 && stat(path_.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino)
      break;
    close(fd_);
  }
  slot_ = removeOnSignal(path_);
}

FolderLock::~FolderLock() {
  // Removed while still locked, so no run can lock the name meanwhile.
  unlink(path_.c_str());
  forgetOnSignal(slot_);
  close(fd_);
}

bool folderLocked(const std::filesystem::path& folder, const std::string& fileName) {
  const std::string path = (folder / fileName).string();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // A shared lock is refused only while a run holds the exclusive one.
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

#else

FolderLock::FolderLock(const std::filesystem::path& folder, const std::string& fileName, const std::string&)
    : path_((folder / fileName).string()) {}
FolderLock::~FolderLock() {}
bool folderLocked(const std::filesystem::path&, const std::string&) { return false; }

#endif

}  // namespace covergrid
