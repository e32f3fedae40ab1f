#pragma once
// Small helpers shared by the tests: a temporary folder, text and binary
// fixtures written into it, and a run of the real covergrid executable.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace covergrid::test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("covergrid-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void writeText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// All whole 8-byte values of a file, decoded as little-endian doubles whatever the host order.
inline std::vector<double> readLittleEndianDoubles(const fs::path& file) {
  const std::string bytes = readText(file);
  std::vector<double> values;
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits |= std::uint64_t(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    values.push_back(std::bit_cast<double>(bits));
  }
  return values;
}

// An ephemeris file: 24-byte records of three little-endian doubles (x, y, z).
inline void writeRecords(const fs::path& file, const std::vector<double>& values) {
  std::ofstream out(file, std::ios::binary);
  for (double v : values) {
    unsigned char bytes[8];
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof v);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    out.write(reinterpret_cast<const char*>(bytes), 8);
  }
}

struct RunResult {
  int status = -1;     // exit status, or -1 when the program did not exit normally
  std::string output;  // everything written to standard output
  std::string errors;  // everything written to the error stream
};

inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs covergrid with the given arguments in folder dir, standard input taken
// from stdinText. No clock is watched here: a hang is ended by CTest's time
// limit for the whole test (tests/CMakeLists.txt).
inline RunResult runCovergrid(const fs::path& dir, const std::vector<std::string>& args = {},
                              const std::string& stdinText = "", const std::string& exe = COVERGRID_EXE) {
  const fs::path in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
  writeText(in, stdinText);
  std::string cmd = "cd ";
  cmd += shellQuote(dir.string());
  cmd += " && ";
  cmd += shellQuote(exe);
  for (const auto& a : args) cmd.append(" ").append(shellQuote(a));
  cmd.append(" < ").append(shellQuote(in.string()));
  cmd.append(" > ").append(shellQuote(out.string()));
  cmd.append(" 2> ").append(shellQuote(err.string()));
  const int raw = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.output = readText(out);
  r.errors = readText(err);
  fs::remove(in);
  fs::remove(out);
  fs::remove(err);
  return r;
}

}  // namespace covergrid::test
