#include "tools/ephemeris/OutputSet.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>


namespace covergrid::ephemeris {

namespace {

// The files a signal removes: the lock file, three temporaries and room to
// spare. A slot is in use when its first byte is not 0; the handler reads the
// slots only, so registering holds the signals back.
constexpr int slotCount = 8;
constexpr std::size_t slotSize = 4096;
char slots[slotCount][slotSize];

extern "C" void removeAndExit(int signal) {
  for (auto& slot : slots)
    if (slot[0] != '\0') unlink(slot);
  _exit(128 + signal);
}

const int cleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void cannotWrite(const std::filesystem::path& path) {
  throw std::runtime_error("Can't write: " + path.string());
}

}  // namespace

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : cleanedSignals) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &old_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void installSignalCleanup() {
  struct sigaction action {};
  action.sa_handler = removeAndExit;
  sigemptyset(&action.sa_mask);
  for (int s : cleanedSignals) sigaddset(&action.sa_mask, s);
  // A signal ignored from the start (nohup, a background job) stays ignored.
  for (int s : cleanedSignals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaction(s, &action, nullptr);
  }
}

int removeOnSignal(const std::string& path) {
  if (path.empty() || path.size() >= slotSize) return -1;
  const SignalsHeld held;
  for (int k = 0; k < slotCount; ++k)
    if (slots[k][0] == '\0') {
      std::memcpy(slots[k], path.c_str(), path.size() + 1);
      return k;
    }
  return -1;
}

void forgetOnSignal(int slot) {
  if (slot < 0 || slot >= slotCount) return;
  const SignalsHeld held;
  slots[slot][0] = '\0';
}

FolderLock::FolderLock(const std::filesystem::path& folder) : path_((folder / lockFileName).string()) {
  const SignalsHeld held;  // the lock file is registered for removal before a signal could leave it
  // Another run may remove the lock file between our open and our lock; the
  // lock counts only while the name still leads to the file locked.
  for (;;) {
    // Never blocks on a FIFO or follows a link put at the lock file's name.
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd_ < 0) cannotWrite(path_);
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd_);
      fd_ = -1;
      if (error == EWOULDBLOCK)
        throw std::runtime_error("Another covergrid-ephemeris run is writing into: " + folder.string());
      cannotWrite(path_);
    }
    struct stat held {}, named {};
    if (fstat(fd_, &held) == 0 && stat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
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

std::FILE* createTemporary(const std::filesystem::path& final, std::string& name) {
  std::string pattern = final.string() + ".XXXXXX.partial";
  const int fd = mkstemps(pattern.data(), 8);
  name.clear();
  if (fd < 0) return nullptr;
  // mkstemps gives 0600; the published file gets what fopen would give.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    unlink(pattern.c_str());
    return nullptr;
  }
  name = pattern;
  return file;
}

bool systemRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void publish(const std::vector<Publication>& set, const Rename& rename) {
  std::vector<const Publication*> asideDone, finalDone;
  const auto undo = [&] {
    for (auto it = finalDone.rbegin(); it != finalDone.rend(); ++it) rename((*it)->final, (*it)->temporary);
    for (auto it = asideDone.rbegin(); it != asideDone.rend(); ++it) rename((*it)->aside, (*it)->final);
  };
  for (const Publication& p : set) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(p.final, ec);
    if (status.type() == std::filesystem::file_type::not_found) continue;
    if (ec || status.type() == std::filesystem::file_type::directory || !rename(p.final, p.aside)) {
      undo();
      cannotWrite(p.final);
    }
    asideDone.push_back(&p);
  }
  for (const Publication& p : set) {
    if (!rename(p.temporary, p.final)) {
      undo();
      cannotWrite(p.final);
    }
    finalDone.push_back(&p);
  }
  for (const Publication* p : asideDone) {
    std::error_code ec;
    std::filesystem::remove(p->aside, ec);
  }
}

}  // namespace covergrid::ephemeris
