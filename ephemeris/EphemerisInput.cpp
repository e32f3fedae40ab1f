#include "ephemeris/EphemerisInput.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "ephemeris/Fisher.h"
#include "ephemeris/Read.h"
#include "numeric/Extended.h"

namespace covergrid {
namespace {

constexpr std::size_t valueSize = 8;
// Samples formed at a time from a block: their two series and the times of
// the moments stay in the first-level cache.
constexpr std::size_t sampleBatch = 512;

const unsigned char* bytesOf(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

[[noreturn]] void throwTooShort(const std::string& path) {
  throw std::runtime_error("Ephemeris file too short: " + path);
}

// Size in bytes of an open file, leaving it positioned at its start.
std::uint64_t sizeOf(std::ifstream& in) {
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

// A directory or device can open as a stream on some systems; only a regular
// file counts as an ephemeris file.
void requireUsable(const std::ifstream& in, const std::string& path) {
  std::error_code ec;
  if (!in.is_open() || !std::filesystem::is_regular_file(std::filesystem::path(path), ec))
    throw std::runtime_error("Can not find: " + path);
}

// Reads exactly n bytes into buffer; false when the file ends (or fails) first.
bool readExactly(std::ifstream& in, std::vector<char>& buffer, std::size_t n) {
  in.read(buffer.data(), static_cast<std::streamsize>(n));
  return static_cast<std::size_t>(in.gcount()) == n;
}

}  // namespace

double decodeDouble(const unsigned char* bytes) {
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
  double value;
  static_assert(sizeof value == sizeof bits);
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint32_t sampleCountOf(std::uint64_t size, const std::string& path) {
  const std::uint64_t n = size / recordSize;
  if (n > maxSampleCount) throw std::runtime_error("Ephemeris file too large: " + path);
  return static_cast<std::uint32_t>(n);
}

std::uint64_t angleValueIndex(std::uint64_t valueCount) {
  if (valueCount < 2) return valueCount;
  return 1 + 3 * ((valueCount - 2) / 3);
}

double cosineOfAngle(double theta) { return toDouble(std::cos(ext(theta))); }

double seriesScale(std::uint32_t sampleCount) {
  return toDouble(Extended(1000) / Extended(sampleCount));
}

void formSamples(const unsigned char* ssb, const unsigned char* det, std::size_t count,
                 double scale, double cosAngle, double* y, double* x) {
  const Extended c = ext(cosAngle), f = ext(scale);
  for (std::size_t i = 0; i < count; ++i, ssb += recordSize, det += recordSize) {
    const Extended xSsb = ext(decodeDouble(ssb)), ySsb = ext(decodeDouble(ssb + valueSize));
    const Extended xDet = ext(decodeDouble(det)), yDet = ext(decodeDouble(det + valueSize));
    y[i] = toDouble((ySsb / c + c * yDet) * f);
    x[i] = toDouble((xSsb + xDet) * f);
  }
}

EphemerisSeries seriesFromBytes(std::string_view ssb, std::string_view det,
                                std::string_view detSsb, const EphemerisPaths& paths) {
  const std::uint64_t values = detSsb.size() / valueSize;
  const std::uint64_t at = angleValueIndex(values);
  const double theta = at < values ? decodeDouble(bytesOf(detSsb) + at * valueSize) : 0.0;

  const std::uint32_t n = sampleCountOf(ssb.size(), paths.ssb);
  if (det.size() / recordSize < n) throwTooShort(paths.det);

  EphemerisSeries s{Series(n), Series(n), n, cosineOfAngle(theta)};
  formSamples(bytesOf(ssb), bytesOf(det), n, seriesScale(n), s.cosAngle, s.seriesY.data(),
              s.seriesX.data());
  return s;
}

EphemerisMoments readEphemerisFiles(const EphemerisPaths& paths) {
  std::ifstream ssb(paths.ssb, std::ios::binary);
  std::ifstream det(paths.det, std::ios::binary);
  std::ifstream detSsb(paths.detSsb, std::ios::binary);
  requireUsable(ssb, paths.ssb);
  requireUsable(det, paths.det);
  requireUsable(detSsb, paths.detSsb);

  // Only one value of PathDetSSB matters: read just that one.
  const std::uint64_t values = sizeOf(detSsb) / valueSize;
  const std::uint64_t at = angleValueIndex(values);
  double theta = 0.0;
  if (at < values) {
    std::vector<char> value(valueSize);
    detSsb.seekg(static_cast<std::streamoff>(at * valueSize));
    if (!readExactly(detSsb, value, valueSize)) throw std::runtime_error("Can't read: " + paths.detSsb);
    theta = decodeDouble(reinterpret_cast<const unsigned char*>(value.data()));
  }

  const std::uint32_t n = sampleCountOf(sizeOf(ssb), paths.ssb);
  if (sizeOf(det) / recordSize < n) throwTooShort(paths.det);
  const double cosAngle = cosineOfAngle(theta), scale = seriesScale(n);
  MomentSums sums(n);
  std::vector<char> ssbBlock(std::min<std::size_t>(n, blockRecords) * recordSize);
  std::vector<char> detBlock(ssbBlock.size());
  std::array<double, sampleBatch> y, x;
  for (std::size_t done = 0; done < n;) {
    const std::size_t count = std::min<std::size_t>(n - done, blockRecords);
    if (!readExactly(ssb, ssbBlock, count * recordSize)) throwTooShort(paths.ssb);
    if (!readExactly(det, detBlock, count * recordSize)) throwTooShort(paths.det);
    for (std::size_t b = 0; b < count; b += sampleBatch) {
      const std::size_t m = std::min(count - b, sampleBatch);
      formSamples(reinterpret_cast<const unsigned char*>(ssbBlock.data()) + b * recordSize,
                  reinterpret_cast<const unsigned char*>(detBlock.data()) + b * recordSize, m,
                  scale, cosAngle, y.data(), x.data());
      sums.add(y.data(), x.data(), m);
    }
    done += count;
  }
  return {sums.moments(), n, cosAngle};
}

void Read::readEphemeris() {
  const GridSettings& s = *settings;
  EphemerisMoments input =
      readEphemerisFiles({s[PathSSB].textValue, s[PathDet].textValue, s[PathDetSSB].textValue});
  moments = std::move(input.moments);
  sampleCount = input.sampleCount;
  cosAngle = input.cosAngle;
}

}  // namespace covergrid
