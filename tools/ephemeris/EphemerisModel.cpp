#include "EphemerisModel.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tools/ephemeris/OutputSet.h"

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

namespace {

// Stores value at out as 8 little-endian bytes.
void storeLittleEndian(char* out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &bits, 8);
  } else {
    for (int k = 0; k < 8; ++k) out[k] = static_cast<char>((bits >> (8 * k)) & 0xFF);
  }
}

void storeRecord(char* out, const Position& p) {
  storeLittleEndian(out, p.x);
  storeLittleEndian(out + 8, p.y);
  storeLittleEndian(out + 16, p.z);
}

// One output file, written under a temporary name of its own that a signal
// removes too; the temporary file is removed when the object dies unpublished.
// Any failure names the final file.
class RecordFile {
 public:
  explicit RecordFile(std::filesystem::path path) : path_(std::move(path)) {
    const SignalsHeld held;  // registered before a signal could leave it behind
    out_ = createTemporary(path_, temporary_);
    if (!out_) fail();
    slot_ = removeOnSignal(temporary_);
  }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile() {
    if (out_) std::fclose(out_);
    if (!published_) {
      std::error_code ec;
      std::filesystem::remove(temporary_, ec);
    }
    forgetOnSignal(slot_);
  }
  void write(const char* bytes, std::size_t size) {
    if (size && std::fwrite(bytes, 1, size, out_) != size) fail();
  }
  void close() {
    const int status = std::fclose(out_);
    out_ = nullptr;
    if (status != 0) fail();
  }
  Publication publication() const {
    std::string aside = temporary_;
    aside.replace(aside.size() - std::strlen(".partial"), std::string::npos, ".earlier");
    return {temporary_, path_, aside};
  }
  void published() { published_ = true; }
  const std::filesystem::path& path() const { return path_; }

 private:
  [[noreturn]] void fail() const { throw std::runtime_error("Can't write: " + path_.string()); }

  std::filesystem::path path_;
  std::string temporary_;
  std::FILE* out_ = nullptr;
  int slot_ = -1;
  bool published_ = false;
};

// A value that is not finite would reach covergrid's sums unseen.
void requireFinite(const Position& p, const RecordFile& file, std::uint64_t sample) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
    throw std::runtime_error("Not a finite number in sample " + std::to_string(sample) + " of " +
                             file.path().string());
}

}  // namespace

void appendLittleEndian(std::string& bytes, double value) {
  char out[8];
  storeLittleEndian(out, value);
  bytes.append(out, 8);
}

void writeRecordFiles(const std::filesystem::path& folder, std::uint64_t samples, const RecordSource& source,
                      double phase, double obliquity) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder))
    throw std::runtime_error("Can't create folder: " + folder.string());

  const FolderLock lock(folder, lockFileName, "covergrid-ephemeris");

  RecordFile earth(folder / earthFileName);
  RecordFile detector(folder / detectorFileName);
  RecordFile sum(folder / sumFileName);
  constexpr std::size_t block = 1 << 15;  // samples per block: 768 KiB a file
  std::vector<Position> e(block), d(block);
  std::vector<char> eBytes(24 * block), dBytes(24 * block), sBytes(24 * block);
  for (std::uint64_t first = 0; first < samples; first += block) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block, samples - first));
    source(first, count, e.data(), d.data());
    for (std::size_t k = 0; k < count; ++k) {
      const Position s{e[k].x + d[k].x, e[k].y + d[k].y, e[k].z + d[k].z};
      requireFinite(e[k], earth, first + k);
      requireFinite(d[k], detector, first + k);
      requireFinite(s, sum, first + k);
      storeRecord(&eBytes[24 * k], e[k]);
      storeRecord(&dBytes[24 * k], d[k]);
      storeRecord(&sBytes[24 * k], s);
    }
    earth.write(eBytes.data(), 24 * count);
    detector.write(dBytes.data(), 24 * count);
    sum.write(sBytes.data(), 24 * count);
  }
  if (!std::isfinite(phase) || !std::isfinite(obliquity))
    throw std::runtime_error("Not a finite number after the samples of " + sum.path().string());
  char trailing[16];
  storeLittleEndian(trailing, phase);
  storeLittleEndian(trailing + 8, obliquity);
  sum.write(trailing, 16);
  earth.close();
  detector.close();
  sum.close();
  const SignalsHeld held;  // a signal now would find the set half published
  publish({earth.publication(), detector.publication(), sum.publication()});
  earth.published();
  detector.published();
  sum.published();
}

void writeEphemerisFiles(const Model& m, const std::filesystem::path& folder) {
  writeRecordFiles(
      folder, m.samples,
      [&m](std::uint64_t first, std::size_t count, Position* earth, Position* detector) {
        for (std::size_t k = 0; k < count; ++k) {
          earth[k] = earthPosition(m, first + k);
          detector[k] = detectorPosition(m, first + k);
        }
      },
      startPhase(m), obliquity);
}

}  // namespace covergrid::ephemeris
