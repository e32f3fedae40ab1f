#pragma once
// Real ephemeris from ERFA (the IAU's fundamental astronomy routines): the
// Earth's centre relative to the solar-system barycentre and a detector on the
// Earth relative to the Earth's centre, both in GCRS (ICRS-aligned) axes, in
// light-seconds.
//
// Time: samples are uniform in TAI (GPS time + 19 s). Per sample TT = TAI +
// 32.184 s, TDB = TT + eraDtdb, UTC from the leap-second table, and UT1 for
// the Earth's rotation follows TAI: UT1 - TAI is constant over the run, UT1 =
// UTC + DUT1 at the start (UT1 is continuous; UTC is not across a leap second). The Earth comes from eraEpv00 at TDB; the
// detector's geodetic WGS84 place goes through eraGd2gc and the transpose of
// the IAU 2006/2000A CIO-based celestial-to-terrestrial matrix (eraC2t06a),
// polar motion included when given.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "EphemerisModel.h"

namespace covergrid::ephemeris {

// The J2000 mean obliquity of the ecliptic, 84381.406 arcseconds, in radians:
// the obliquity of the ICRS-aligned axes the files use.
double obliquityJ2000();

// An instant of TAI as a Julian day at midnight (day, ending in .5) and the
// seconds after it (0 <= seconds < 86400 once normalised by makeInstant).
struct Instant {
  double day = 0;
  double seconds = 0;
};

// day + seconds/86400 rearranged so that seconds lies in [0, 86400).
Instant makeInstant(double day, double seconds);

// TAI of an ISO 8601 UTC date-time "YYYY-MM-DDThh:mm:ss[.fff][Z]" (a leap
// second may be written as second 60). Empty when the text is no such date,
// or names no existing day or time.
std::optional<Instant> parseUtc(const std::string& text);

// TAI of GPS time: GPS seconds since 1980-01-06T00:00:00 UTC, plus 19 s.
Instant gpsToTai(double gpsSeconds);

// A place on the Earth: geodetic WGS84 latitude and east longitude (radians),
// height above the ellipsoid (metres).
struct Site {
  double latitude = 0;
  double longitude = 0;
  double height = 0;
};

// A detector known by name: the vertex of the interferometer.
struct NamedDetector {
  const char* name;
  const char* where;
  Site site;
};

// The detectors --detector knows: H1, L1, V1, G1, K1.
const std::vector<NamedDetector>& namedDetectors();

// The detector of that name (exact, case-sensitive), or empty.
std::optional<Site> detectorByName(const std::string& name);

struct ErfaModel {
  double interval = 0.5;           // sampling interval dt, s of TAI (> 0)
  std::uint32_t samples = 344656;  // records per file
  Instant start;                   // TAI of sample 0
  Site site;
  double dut1 = 0;                 // UT1 - UTC at sample 0, s
  double xp = 0, yp = 0;           // polar motion, radians
  double nodeSpacing = 1800;       // s between the nodes of the fast path (> 0)
};

// The first Julian day (TAI) the model accepts, 1900-01-01, and the day
// after its last, 2100-01-01: the span of eraEpv00.
inline constexpr double firstDay = 2415020.5;
inline constexpr double endDay = 2488069.5;

// TAI of sample i as two-part Julian day (day, fraction).
struct TwoPart {
  double a = 0, b = 0;
};
TwoPart sampleTai(const ErfaModel& m, std::uint64_t i);

// The time scales at one TAI instant, each as a two-part Julian day.
struct TimeScales {
  TwoPart tai, tt, tdb, utc, ut1;
};

// The full chain TAI -> TT -> TDB, TAI -> UTC -> UT1 at a TAI instant for the
// model's site and DUT1 (the TDB includes the site's topocentric terms). UT1 -
// UTC is DUT1 plus the change of TAI - UTC (at 0h of the UTC day) since the
// start of the run, so that UT1 - TAI does not change.
TimeScales timeScales(const ErfaModel& m, TwoPart tai);

// Warnings about the leap-second table for the model's span: one line when
// the span reaches past the table's horizon (leap seconds assumed unchanged
// since its last one), one when it starts before 1960 (no UTC: taken as TAI).
std::vector<std::string> timeWarnings(const ErfaModel& m);

// Sample i by the full transformation: both positions in light-seconds.
struct Sample {
  Position earth, detector;
};
Sample fullSample(const ErfaModel& m, std::uint64_t i);

// The detector's local Earth-rotation angle at sample 0: ERA + east
// longitude, reduced to [0, 2 pi).
double localRotationAngle(const ErfaModel& m);

// Samples computed in order by the fast path: the Earth's position and
// velocity, TDB - TT, the celestial-to-intermediate matrix and the
// polar-motion-rotated site at nodes every nodeSpacing seconds, interpolated
// between them (cubic Hermite for the Earth, linear for the rest); UT1 - TAI,
// constant over the run, from the node; the Earth-rotation angle at every
// sample. Agrees with fullSample to 1 m for the detector and about 1 cm
// for the Earth, most of which is eraEpv00's own rounding of its time
// argument (a few mm; see the tests).
class FastEphemeris {
 public:
  explicit FastEphemeris(const ErfaModel& m);
  // Sample i, in light-seconds. Fastest when i grows from call to call.
  Sample sample(std::uint64_t i);

 private:
  struct Node {
    double t = 0;          // s of TAI after sample 0
    double tdbOffset = 0;  // TDB - TT, s
    double ut1MinusTai = 0;
    double earth[3] = {}, velocity[3] = {};  // ls and ls per s of TDB
    double c2i[3][3] = {};
    double site[3] = {};  // terrestrial site after polar motion, ls
  };
  Node makeNode(std::int64_t k) const;
  void moveTo(std::int64_t k);

  ErfaModel m_;
  double siteTerrestrial_[3] = {};
  std::int64_t k_ = 0;
  bool started_ = false;
  Node n0_, n1_;
};

// Writes the three files for the model with the fast path (see
// writeEphemerisFiles for the layout); the trailing values are
// localRotationAngle and obliquityJ2000. Throws as writeEphemerisFiles.
void writeErfaFiles(const ErfaModel& m, const std::filesystem::path& folder);

}  // namespace covergrid::ephemeris
