#pragma once
// The three record files that covergrid reads (PathSSB, PathDet, PathDetSSB),
// and the analytic model: a toy for tests, never for designing a search (the
// real Earth and detector come from ErfaModel.h). It puts the Earth on a
// circular orbit about the solar-system barycentre and a detector on a
// spherical Earth turning once per sidereal day, both in equatorial axes.
//
// Positions are in units of c*dt (light-seconds divided by the sampling
// interval). Sample i lies at time i*dt after the start.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace covergrid::ephemeris {

inline constexpr double pi = 3.14159265358979323846;
inline constexpr double orbitRadius = 499.004784;              // light-seconds (1 au)
inline constexpr double orbitPeriod = 365.256363 * 86400.0;    // sidereal year, s
inline constexpr double siderealDay = 86164.0905;              // s
inline constexpr double obliquity = 0.4090928;                 // rad, ecliptic to equator
inline constexpr double earthRadius = 6371.0 / 299792.458;     // light-seconds

// The most records covergrid reads (its sample count is a 32-bit number).
inline constexpr std::uint32_t maxSamples = 4294967295u;

// The shortest sampling interval: the largest position, some 500 light-seconds
// from the barycentre, stays a finite number of units c*dt.
inline constexpr double minInterval = 1e-300;

struct Model {
  double interval = 0.5;             // sampling interval dt, s (> 0)
  std::uint32_t samples = 344656;    // records per file: two sidereal days at 0.5 s
  double latitude = 46.455 * pi / 180.0;    // detector latitude, rad, north positive
  double longitude = -119.408 * pi / 180.0; // detector longitude, rad, east positive
  double orbitLongitude = 0.0;       // ecliptic longitude of the Earth at sample 0, rad
};

struct Position {
  double x = 0, y = 0, z = 0;
};

// The Earth's centre relative to the barycentre at sample i, in c*dt:
// R (cos l, sin l cos e, sin l sin e) with l = orbitLongitude + 2 pi i dt / year.
Position earthPosition(const Model& m, std::uint64_t i);

// The detector relative to the Earth's centre at sample i, in c*dt:
// r (cos b cos p, cos b sin p, sin b), b the latitude, p = startPhase + 2 pi i dt / sidereal day.
Position detectorPosition(const Model& m, std::uint64_t i);

// The detector's sidereal phase (right ascension of its meridian) at sample 0,
// in [0, 2 pi): its longitude, the Greenwich sidereal angle being 0 at the start.
double startPhase(const Model& m);

// File names inside the output folder, and the setting each one is meant for.
inline constexpr const char* earthFileName = "earth_ssb.bin";        // PathSSB
inline constexpr const char* detectorFileName = "detector_earth.bin"; // PathDet
inline constexpr const char* sumFileName = "detector_ssb.bin";       // PathDetSSB

// The 8 bytes of value, least significant first, whatever the host's byte order.
void appendLittleEndian(std::string& bytes, double value);

// Fills earth[k] and detector[k] with sample first + k, k < count, in c*dt.
using RecordSource =
    std::function<void(std::uint64_t first, std::size_t count, Position* earth, Position* detector)>;

// Writes the three files of samples records from source into folder (created
// when missing), in blocks and in constant memory: Earth and detector records,
// their record-by-record sum, and after the sum the two values phase and
// obliquity. The folder is locked for the run (FolderLock: a second run into
// it stops). Each file is written under a temporary name of its own and the
// three are published together (publish): the folder ends with the whole new
// set, or on failure with the files it held before; no temporary file stays,
// nor after SIGINT, SIGTERM or SIGHUP once installSignalCleanup has run,
// which also turns the file-size limit (ulimit -f) into a failed write.
// Throws std::runtime_error "Can't create folder: <folder>", "Can't write:
// <path>", FolderLock's "Another covergrid-ephemeris run is writing into:
// <folder>", and "Not a finite number in sample <i> of <path>" (or "after the
// samples of <path>" for phase and obliquity) for a value that is not finite,
// checked before it is written; what source throws passes through.
void writeRecordFiles(const std::filesystem::path& folder, std::uint64_t samples, const RecordSource& source,
                      double phase, double obliquity);

// Writes the three files of the analytic model with writeRecordFiles; the two
// values after the sum are startPhase and the obliquity, so that a reader
// taking the file's values in groups of three from its start finds the
// obliquity as the second value of the last group. Throws as writeRecordFiles.
void writeEphemerisFiles(const Model& m, const std::filesystem::path& folder);

}  // namespace covergrid::ephemeris
