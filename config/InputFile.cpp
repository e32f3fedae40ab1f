#include "config/InputFile.h"

#include <system_error>

namespace covergrid {

std::ifstream openRegularFile(const std::filesystem::path& path, std::ios::openmode mode) {
  std::error_code ec;
  std::ifstream in;
  // A failed check only sets ec and counts as no regular file, so the unopened stream is returned.
  if (std::filesystem::is_regular_file(path, ec)) in.open(path, mode);
  return in;
}

}  // namespace covergrid
