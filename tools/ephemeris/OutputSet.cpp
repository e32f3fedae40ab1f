/*
 * Creates the run's temporary files and swaps a set of them in under the final names. publish sets
 * earlier files aside, renames each temporary to its final name, then removes the aside copies,
 * undoing the renames already done when a step fails.
 */
#include "tools/ephemeris/OutputSet.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace covergrid::ephemeris {

namespace {

[[noreturn]] void cannotWrite(const std::filesystem::path& path) {
  throw std::runtime_error("Can't write: " + path.string());
}

}  // namespace

std::FILE* createTemporary(const std::filesystem::path& final, std::string& name) {
  std::string pattern = final.string() + ".XXXXXX.partial";
  // The suffix length 8 is that of ".partial", so the six X before it are the ones replaced.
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
  // Final names are vacated before earlier files return to them; failures of these undo renames
  // are ignored.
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
  // Removal failures are ignored, since the new set is already in place.
  for (const Publication* p : asideDone) {
    std::error_code ec;
    std::filesystem::remove(p->aside, ec);
  }
}

}  // namespace covergrid::ephemeris
