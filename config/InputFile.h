#pragma once
// Opening an input file only when it is a regular file (or a link to one): a
// FIFO would block the open, a folder or a device reads as empty or forever.
#include <filesystem>
#include <fstream>

namespace covergrid {

// The file opened for reading in mode, or a stream that is not open when path
// names no regular file or cannot be opened. Never blocks, never throws.
std::ifstream openRegularFile(const std::filesystem::path& path, std::ios::openmode mode = std::ios::binary);

}  // namespace covergrid
