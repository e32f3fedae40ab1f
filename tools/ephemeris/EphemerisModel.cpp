#include "EphemerisModel.h"

#include <bit>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace covergrid::ephemeris {

namespace {

// Angle travelled after time t at one turn per period, reduced to one turn
// first so that long runs keep the precision of the phase.
double turnedAngle(double t, double period) { return 2.0 * pi * std::fmod(t / period, 1.0); }

double time(const Model& m, std::uint64_t i) { return static_cast<double>(i) * m.interval; }

}  // namespace

Position earthPosition(const Model& m, std::uint64_t i) {
  const double l = m.orbitLongitude + turnedAngle(time(m, i), orbitPeriod);
  const double r = orbitRadius / m.interval;
  // The orbit lies in the ecliptic; turning about the equinox direction (x)
  // by the obliquity gives the equatorial axes.
  return {r * std::cos(l), r * std::sin(l) * std::cos(obliquity), r * std::sin(l) * std::sin(obliquity)};
}

double startPhase(const Model& m) {
  const double p = std::fmod(m.longitude, 2.0 * pi);
  return p < 0 ? p + 2.0 * pi : p;
}

Position detectorPosition(const Model& m, std::uint64_t i) {
  const double p = startPhase(m) + turnedAngle(time(m, i), siderealDay);
  const double r = earthRadius / m.interval;
  const double c = std::cos(m.latitude);
  return {r * c * std::cos(p), r * c * std::sin(p), r * std::sin(m.latitude)};
}

void appendLittleEndian(std::string& bytes, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<char>((bits >> (8 * k)) & 0xFF));
}

namespace {

void appendRecord(std::string& bytes, const Position& p) {
  appendLittleEndian(bytes, p.x);
  appendLittleEndian(bytes, p.y);
  appendLittleEndian(bytes, p.z);
}

// One output file written in large blocks; any failure names the file.
class RecordFile {
 public:
  explicit RecordFile(std::filesystem::path path) : path_(std::move(path)), out_(path_, std::ios::binary) {
    if (!out_) fail();
  }
  std::string& buffer() { return buffer_; }
  void flushIfFull() {
    if (buffer_.size() >= blockSize) flush();
  }
  void close() {
    flush();
    out_.close();
    if (!out_) fail();
  }

 private:
  static constexpr std::size_t blockSize = 1 << 20;
  void flush() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (!out_) fail();
    buffer_.clear();
  }
  [[noreturn]] void fail() const { throw std::runtime_error("Can't write: " + path_.string()); }

  std::filesystem::path path_;
  std::ofstream out_;
  std::string buffer_;
};

}  // namespace

void writeEphemerisFiles(const Model& m, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) throw std::runtime_error("Can't create folder: " + folder.string());

  RecordFile earth(folder / earthFileName);
  RecordFile detector(folder / detectorFileName);
  RecordFile sum(folder / sumFileName);
  for (std::uint64_t i = 0; i < m.samples; ++i) {
    const Position e = earthPosition(m, i);
    const Position d = detectorPosition(m, i);
    appendRecord(earth.buffer(), e);
    appendRecord(detector.buffer(), d);
    appendRecord(sum.buffer(), {e.x + d.x, e.y + d.y, e.z + d.z});
    earth.flushIfFull();
    detector.flushIfFull();
    sum.flushIfFull();
  }
  appendLittleEndian(sum.buffer(), startPhase(m));
  appendLittleEndian(sum.buffer(), obliquity);
  earth.close();
  detector.close();
  sum.close();
}

}  // namespace covergrid::ephemeris
