#pragma once
// Reading of the three ephemeris files (PathSSB, PathDet, PathDetSSB) into the
// nine time moments of the Fisher matrix. Every file is a headerless sequence
// of 24-byte records (x, y, z), three little-endian IEEE doubles each.
//
// The program streams PathSSB and PathDet block by block into the moments and
// never holds the two time series, so its memory does not grow with N. The
// pieces that form values are free functions over bytes, so the same code
// serves the file reader and the in-memory series that tests look at.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ephemeris/ExactCovariance.h"
#include "numeric/Quadrature.h"

namespace covergrid {

inline constexpr std::size_t recordSize = 24;

// Records per block read: 256 KiB from each series file at a time. Both
// blocks stay in the second-level cache while their samples are formed, and
// the reads are few (smaller blocks cost measurably more in system calls).
inline constexpr std::size_t blockRecords = 10922;

// Largest sample count: N is kept in 32 bits.
inline constexpr std::uint64_t maxSampleCount = 0xFFFFFFFFu;

// The three file paths, exactly as written in the settings (they name the
// file in every message).
struct EphemerisPaths {
  std::string ssb;     // PathSSB
  std::string det;     // PathDet
  std::string detSsb;  // PathDetSSB
};

// The two time series of small input, as tests and benchmarks look at them.
struct EphemerisSeries {
  Series seriesY;             // (ySSB / cos θ + cos θ * yDet) * 1000/N
  Series seriesX;             // (xSSB + xDet) * 1000/N
  std::uint32_t sampleCount;  // N, the whole records of PathSSB
  double cosAngle;            // cos θ
};

// What the ephemeris files give the Fisher matrix.
struct EphemerisMoments {
  std::vector<double> moments;  // m0..m8 (or m0..m12) of the two series (see Fisher.h)
  std::uint32_t sampleCount;    // N, the whole records of PathSSB
  double cosAngle;              // cos θ
  // The series for the exact covariance, when asked for (same pass).
  std::optional<PhaseSeries> phase;
};

// The little-endian double at bytes[0..7]. Inline: it runs four times per
// sample, and a call would make the extended values around it go through memory.
inline double decodeDouble(const unsigned char* bytes) {
  std::uint64_t bits = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&bits, bytes, sizeof bits);
  } else {
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[i];
  }
  return std::bit_cast<double>(bits);
}

// N = floor(size / 24) for a PathSSB file of size bytes. Throws
// std::runtime_error "Ephemeris file too large: <path>" when N would exceed
// maxSampleCount (a file of 96 GiB or more).
std::uint32_t sampleCountOf(std::uint64_t size, const std::string& path);

// θ sits in the middle slot of a three-value window that is refilled by every
// whole 8-byte value of PathDetSSB in turn: it is the y of the last whole
// record, or the last value when that one follows an x. Gives the index of
// that value among valueCount values, or valueCount when fewer than two exist
// (then θ = 0). A trailing partial value does not count.
std::uint64_t angleValueIndex(std::uint64_t valueCount);

// cos θ, formed in the extended format and rounded to double.
double cosineOfAngle(double theta);

// 1000/N, formed in the extended format and rounded to double.
double seriesScale(std::uint32_t sampleCount);

// Forms sample i of both series, for i < count, from record i of ssb and of
// det (24 bytes apart): y[i] = (ySSB / c + c * yDet) * scale and
// x[i] = (xSSB + xDet) * scale, each formed in extended and rounded once.
void formSamples(const unsigned char* ssb, const unsigned char* det, std::size_t count,
                 double scale, double cosAngle, double* y, double* x);

// The series from the whole contents of the three files (for tests and
// benchmarks; they hold 16 bytes a sample). Throws std::runtime_error
// "Ephemeris file too short: <PathDet>" when det holds fewer than N whole
// records, and the error of sampleCountOf. Series shorter than five samples
// are accepted here (the moments refuse them).
EphemerisSeries seriesFromBytes(std::string_view ssb, std::string_view det,
                                std::string_view detSsb, const EphemerisPaths& paths);

// Opens the three files in order, then checks them in order: the first that
// is not a readable regular file fails with std::runtime_error
// "Can not find: <path>". Then reads PathSSB and PathDet block by block into
// the moments, in memory that does not grow with N (beyond one block, a
// second thread reads and forms the next block while the moments take the
// current one); they are bit for bit timeMoments of the series of
// seriesFromBytes. Throws the errors of seriesFromBytes (a read that stops
// early names its file as too short; a failed read of the angle gives
// "Can't read: <PathDetSSB>"), and, once the files are read,
// std::domain_error("To short data input.") when N < 5. With withPhase, the
// same pass also builds the PhaseSeries of the two series (default fit); with
// higherMoments the moments are m0..m12 (see MomentSums).
EphemerisMoments readEphemerisFiles(const EphemerisPaths& paths, bool withPhase = false, bool higherMoments = false);

}  // namespace covergrid
