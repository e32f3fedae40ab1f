#include <gtest/gtest.h>

#include <erfa.h>
#include <erfam.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "support/TestSupport.h"
#include "tools/ephemeris/ErfaModel.h"
#include "tools/ephemeris/EphemerisOptions.h"

namespace covergrid::test {
namespace {

namespace eph = covergrid::ephemeris;
constexpr double pi = std::numbers::pi;
constexpr double c = 299792458.0;  // m/s: light-seconds to metres
constexpr double au = 499.00478383615643;  // light-seconds

double metres(const eph::Position& a, const eph::Position& b) {
  return c * std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}
double norm(const eph::Position& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

eph::ErfaModel model(const std::string& detector, const std::string& start, double interval,
                     std::uint32_t samples) {
  eph::ErfaModel m;
  m.site = *eph::detectorByName(detector);
  m.start = *eph::parseUtc(start);
  m.interval = interval;
  m.samples = samples;
  return m;
}

// The fast path against the full transformation, sample for sample over 30
// days: every 1000th sample and every sample within a minute of a leap second.
// The Earth's tolerance is 1 cm where eraEpv00's own rounding allows it: the
// full computation scatters by a few mm about the smooth orbit because its
// time argument in days since J2000 is a double (one unit in the last place
// is 79 ns before mid-2022 and 157 ns from then to 2044, 2.4 and 4.7 mm of
// the Earth's path), so later dates get 1.5 cm.
TEST(ErfaEphemeris, FastPathAgreesWithTheFullComputation) {
  struct Case {
    std::string name, detector, start;
    double dut1, xp, yp, earthTolerance;
    std::string leapSecond;  // UTC just after a leap second (or a step of UTC) in the span, or empty
  } cases[] = {
      {"H1 spring 2019", "H1", "2019-04-01T00:00:00", 0, 0, 0, 0.01, ""},
      {"K1 across the 2017 leap second", "K1", "2016-12-17T06:30:00.25", 0.4, 0, 0, 0.01, "2017-01-01T00:00:00"},
      {"V1 with DUT1 and polar motion", "V1", "2015-06-10T12:00:00", -0.3, 0.12, 0.35, 0.01, ""},
      {"L1 past the leap-second table", "L1", "2031-02-27T18:00:00", 0.1, 0.05, 0.4, 0.015, ""},
      {"G1 in 1968, UTC stepping daily", "G1", "1968-01-20T10:00:00", 0, 0, 0, 0.015, "1968-02-01T00:00:00"},
  };
  const double interval = 1.7;
  const std::uint32_t samples = static_cast<std::uint32_t>(30 * 86400 / interval);
  for (const auto& k : cases) {
    eph::ErfaModel m = model(k.detector, k.start, interval, samples);
    m.dut1 = k.dut1;
    m.xp = k.xp * ERFA_DAS2R;
    m.yp = k.yp * ERFA_DAS2R;
    std::uint64_t leapFrom = samples, leapTo = samples;
    if (!k.leapSecond.empty()) {
      const eph::Instant leap = *eph::parseUtc(k.leapSecond);
      const double after = (leap.day - m.start.day) * 86400 + leap.seconds - m.start.seconds;
      leapFrom = static_cast<std::uint64_t>((after - 60) / interval);
      leapTo = static_cast<std::uint64_t>((after + 60) / interval);
    }
    eph::FastEphemeris fast(m);
    double earth = 0, detector = 0;
    int compared = 0;
    for (std::uint64_t i = 0; i < samples; ++i) {
      const eph::Sample f = fast.sample(i);
      if (i % 1000 != 0 && i != samples - 1 && (i < leapFrom || i > leapTo)) continue;
      const eph::Sample full = eph::fullSample(m, i);
      earth = std::max(earth, metres(f.earth, full.earth));
      detector = std::max(detector, metres(f.detector, full.detector));
      ++compared;
    }
    EXPECT_LE(earth, k.earthTolerance) << k.name;
    EXPECT_LE(detector, 1.0) << k.name;
    EXPECT_GT(compared, 1500) << k.name;
  }
}

// WGS84 geocentric distance of a place, from its geodetic latitude and height.
double wgs84Radius(double latitude, double height) {
  const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
  const double s = std::sin(latitude), n = a / std::sqrt(1 - e2 * s * s);
  return std::hypot((n + height) * std::cos(latitude), (n * (1 - e2) + height) * s);
}

TEST(ErfaEphemeris, PhysicalInvariants) {
  // A year of Earth every 6 hours: between 0.983 and 1.017 au (perihelion and
  // aphelion, give or take the Sun's own motion about the barycentre) and
  // varying by more than 0.015 au; the orbit in the ecliptic, whose pole lies
  // at the J2000 obliquity from the pole of these equatorial axes, to within
  // 0.001 au (the Sun's pull by the planets out of the ecliptic).
  {
    eph::ErfaModel m = model("H1", "2020-01-01T00:00:00", 6 * 3600.0, 1462);
    eph::FastEphemeris fast(m);
    const double e = eph::obliquityJ2000();
    double nearest = 2, farthest = 0, offPlane = 0;
    for (std::uint32_t i = 0; i < m.samples; ++i) {
      const eph::Position p = fast.sample(i).earth;
      nearest = std::min(nearest, norm(p) / au);
      farthest = std::max(farthest, norm(p) / au);
      offPlane = std::max(offPlane, std::fabs(-std::sin(e) * p.y + std::cos(e) * p.z) / au);
    }
    EXPECT_GT(nearest, 0.983);
    EXPECT_LT(farthest, 1.017);
    EXPECT_GT(farthest - nearest, 0.015);
    EXPECT_LT(offPlane, 1e-3);
  }
  // Each named detector: at the WGS84 geocentric distance of its latitude, and
  // turning once per sidereal day about the Earth's axis, wherever that axis
  // points: the chord after a turn of a is 2 u sin(a/2), u the distance from
  // the axis; back to within some metres of precession after the full turn.
  const double siderealDay = 86164.0905;
  for (const auto& d : eph::namedDetectors()) {
    eph::ErfaModel m = model(d.name, "2023-05-24T15:00:00", siderealDay / 4, 5);
    eph::FastEphemeris fast(m);
    const double r = wgs84Radius(d.site.latitude, d.site.height);
    double xyz[3];
    eraGd2gc(ERFA_WGS84, d.site.longitude, d.site.latitude, d.site.height, xyz);
    const double u = std::hypot(xyz[0], xyz[1]);
    eph::Position p[5];
    for (int i = 0; i < 5; ++i) {
      p[i] = fast.sample(i).detector;
      EXPECT_NEAR(norm(p[i]) * c, r, 1.0) << d.name << " sample " << i;
    }
    EXPECT_NEAR(metres(p[1], p[0]), std::sqrt(2.0) * u, 10.0) << d.name;
    EXPECT_NEAR(metres(p[2], p[0]), 2 * u, 10.0) << d.name;
    EXPECT_NEAR(metres(p[3], p[0]), std::sqrt(2.0) * u, 10.0) << d.name;
    EXPECT_LT(metres(p[4], p[0]), 20.0) << d.name;
  }
}

// The time scales through the leap second at the end of 2016: TT runs 32.184 s
// ahead of TAI throughout, UTC shows 23:59:60, UT1 = UTC + DUT1 steps back by
// the second when UTC's new day begins, and TDB stays within 1.7 ms of TT.
TEST(ErfaEphemeris, TimeScalesAcrossALeapSecond) {
  eph::ErfaModel m = model("H1", "2016-12-31T23:59:59", 0.5, 8);
  m.dut1 = 0.4;
  // UT1 - UTC is DUT1 at the start; UT1 runs on with TAI through the leap
  // second, so afterwards UT1 - UTC is 1 s more.
  struct Row { std::uint64_t sample; const char* utc; double ut1MinusTai; } rows[] = {
      {0, "2016 12 31 23:59:59.0", 0.4 - 36}, {1, "2016 12 31 23:59:59.5", 0.4 - 36},
      {2, "2016 12 31 23:59:60.0", 0.4 - 36}, {3, "2016 12 31 23:59:60.5", 0.4 - 36},
      {4, "2017 01 01 00:00:00.0", 0.4 - 36}, {7, "2017 01 01 00:00:01.5", 0.4 - 36},
  };
  for (const auto& row : rows) {
    const eph::TwoPart tai = eph::sampleTai(m, row.sample);
    const eph::TimeScales t = eph::timeScales(m, tai);
    const auto seconds = [](eph::TwoPart a, eph::TwoPart b) { return ((a.a - b.a) + (a.b - b.b)) * 86400; };
    EXPECT_NEAR(seconds(t.tt, tai), 32.184, 1e-6) << row.utc;
    EXPECT_NEAR(seconds(t.ut1, tai), row.ut1MinusTai, 1e-6) << row.utc;
    EXPECT_LT(std::fabs(seconds(t.tdb, t.tt)), 1.7e-3) << row.utc;
    int ymdhmsf[4], iy = 0, im = 0, id = 0;
    ASSERT_EQ(eraD2dtf("UTC", 1, t.utc.a, t.utc.b, &iy, &im, &id, ymdhmsf), 0);
    char text[32];
    std::snprintf(text, sizeof text, "%04d %02d %02d %02d:%02d:%02d.%d", iy, im, id, ymdhmsf[0], ymdhmsf[1],
                  ymdhmsf[2], ymdhmsf[3]);
    EXPECT_EQ(std::string(text), row.utc);
  }
  // The same instants from GPS time: 2017-01-01T00:00:00 UTC is GPS 1167264018.
  const eph::Instant fromGps = eph::gpsToTai(1167264018), fromUtc = *eph::parseUtc("2017-01-01T00:00:00Z");
  EXPECT_EQ(fromGps.day, fromUtc.day);
  EXPECT_NEAR(fromGps.seconds, fromUtc.seconds, 1e-6);
  // A second 60 exists only at the end of a day that ends with a leap second.
  EXPECT_FALSE(eph::parseUtc("2017-12-31T23:59:60"));
  EXPECT_FALSE(eph::parseUtc("2019-02-29T00:00:00"));
  EXPECT_FALSE(eph::parseUtc("2019-04-01 00:00:00"));
  EXPECT_FALSE(eph::parseUtc("2019-04-01T00:00:00."));
  EXPECT_TRUE(eph::parseUtc("2019-04-01"));
}

// Across a leap second (and across the daily steps of UTC before 1972) the
// detector moves as smoothly as anywhere else: its second difference from
// sample to sample is its centripetal pull, millimetres at 0.5 s, where a step
// of UT1 would give the Earth's turn in one second, hundreds of metres.
TEST(ErfaEphemeris, DetectorMovesSmoothlyAcrossALeapSecond) {
  for (const char* start : {"2016-12-31T23:58:00", "2012-06-30T23:59:30", "1968-01-31T23:59:00"}) {
    const eph::ErfaModel m = model("L1", start, 0.5, 480);
    eph::FastEphemeris fast(m);
    std::vector<eph::Position> quick, full;
    for (std::uint64_t i = 0; i < m.samples; ++i) {
      quick.push_back(fast.sample(i).detector);
      full.push_back(eph::fullSample(m, i).detector);
    }
    for (const auto* series : {&quick, &full}) {
      double largest = 0;
      for (std::size_t i = 1; i + 1 < series->size(); ++i) {
        const eph::Position &a = (*series)[i - 1], &b = (*series)[i], &d = (*series)[i + 1];
        largest = std::max(largest, metres({a.x + d.x, a.y + d.y, a.z + d.z}, {2 * b.x, 2 * b.y, 2 * b.z}));
      }
      EXPECT_LT(largest, 0.02) << start << (series == &quick ? " fast path" : " full computation");
    }
  }
}

TEST(ErfaEphemeris, DetectorTable) {
  // Degrees as decimals, west negative; heights in metres.
  struct Row { const char* name; double latitude, longitude, height; } rows[] = {
      {"H1", 46.455146666666667, -119.407657138888889, 142.554},
      {"L1", 30.562894333333333, -90.774240388888889, -6.574},
      {"V1", 43.631413333333333, 10.504496805555556, 53.238},
      {"G1", 52.245146666666667, 9.807192777777778, 114.425},
      {"K1", 36.4118, 137.3066, 414},
  };
  ASSERT_EQ(eph::namedDetectors().size(), std::size(rows));
  for (const auto& row : rows) {
    const auto site = eph::detectorByName(row.name);
    ASSERT_TRUE(site) << row.name;
    EXPECT_NEAR(site->latitude * 180 / pi, row.latitude, 1e-12) << row.name;
    EXPECT_NEAR(site->longitude * 180 / pi, row.longitude, 1e-12) << row.name;
    EXPECT_EQ(site->height, row.height) << row.name;
  }
  EXPECT_FALSE(eph::detectorByName("h1"));
  try {
    eph::parseOptions({"--detector", "X1", "--start", "2019-04-01"});
    ADD_FAILURE() << "accepted X1";
  } catch (const eph::UsageError& e) {
    EXPECT_EQ(std::string(e.what()), "unknown detector 'X1' (known: H1, L1, V1, G1, K1)");
  }
}

TEST(ErfaEphemeris, CommandLine) {
  const auto o = eph::parseOptions({"--detector", "G1", "--start-gps", "1238112018", "--dut1", "-0.25",
                                    "--polar-motion", "0.1", "0.3", "--days", "1", "--interval", "2"});
  EXPECT_EQ(o.kind, eph::ModelKind::erfa);
  EXPECT_EQ(o.erfa.samples, 43082u);
  EXPECT_EQ(o.erfa.interval, 2.0);
  EXPECT_EQ(o.erfa.dut1, -0.25);
  EXPECT_DOUBLE_EQ(o.erfa.xp, 0.1 * ERFA_DAS2R);
  EXPECT_DOUBLE_EQ(o.erfa.yp, 0.3 * ERFA_DAS2R);
  const eph::Instant april = *eph::parseUtc("2019-04-01T00:00:00");  // GPS 1238112018
  EXPECT_EQ(o.erfa.start.day, april.day);
  EXPECT_NEAR(o.erfa.start.seconds, april.seconds, 1e-6);
  const auto place = eph::parseOptions({"--start=2019-04-01T00:00:00.5", "--latitude", "-30", "--longitude",
                                        "150", "--height", "1200", "--polar-motion=0.2,-0.1"});
  EXPECT_DOUBLE_EQ(place.erfa.site.latitude, -pi / 6);
  EXPECT_DOUBLE_EQ(place.erfa.site.longitude, 5 * pi / 6);
  EXPECT_EQ(place.erfa.site.height, 1200);
  EXPECT_NEAR(place.erfa.start.seconds, april.seconds + 0.5, 1e-6);
  EXPECT_DOUBLE_EQ(place.erfa.yp, -0.1 * ERFA_DAS2R);

  struct Case { std::vector<std::string> args; std::string reason; } cases[] = {
      {{"--detector", "H1"}, "--model erfa needs a start: --start DATE or --start-gps SECONDS"},
      {{"--start", "2019-04-01"}, "--model erfa needs a place: --detector NAME, or --latitude and --longitude"},
      {{"--start", "2019-04-01", "--latitude", "10"},
       "--model erfa needs a place: --detector NAME, or --latitude and --longitude"},
      {{"--detector", "H1", "--start", "1 April 2019"},
       "--start needs a UTC date-time such as 2019-04-01T00:00:00, not '1 April 2019'"},
      {{"--detector", "H1", "--start", "2019-04-01", "--start-gps", "0"}, "--start and --start-gps exclude each other"},
      {{"--detector", "H1", "--start", "2019-04-01", "--height", "10"},
       "--detector excludes --latitude, --longitude and --height"},
      {{"--detector", "H1", "--start", "1899-12-31T23:00:00"},
       "the span must lie between 1900-01-01 and 2100-01-01, the range of the Earth's ephemeris"},
      {{"--detector", "H1", "--start", "2099-12-31T12:00:00"},
       "the span must lie between 1900-01-01 and 2100-01-01, the range of the Earth's ephemeris"},
      {{"--detector", "H1", "--start", "2019-04-01", "--interval", "-0.5"},
       "--interval must be a positive number of seconds"},
      {{"--detector", "H1", "--start", "2019-04-01", "--days", "30000"},
       "too many samples: at most 4294967295, the most covergrid reads"},
      {{"--detector", "H1", "--start", "2019-04-01", "--orbit-longitude", "10"},
       "--orbit-longitude applies only to --model analytic"},
      {{"--model", "analytic", "--detector", "H1"}, "--detector applies only to --model erfa"},
      {{"--model", "ephemeris"}, "--model must be erfa or analytic, not 'ephemeris'"},
      {{"--detector", "H1", "--start", "2019-04-01", "--polar-motion", "0.1"},
       "--polar-motion needs two values, XP and YP"},
      {{"--detector", "H1", "--start", "2019-04-01", "--polar-motion=0.1"},
       "--polar-motion needs two values, XP and YP"},
      {{"--detector", "H1", "--start", "2019-04-01", "--dut1", "1.5"}, "--dut1 must lie between -1 and 1 seconds"},
  };
  for (const auto& k : cases) {
    try {
      eph::parseOptions(k.args);
      ADD_FAILURE() << "accepted: " << k.reason;
    } catch (const eph::UsageError& e) {
      EXPECT_EQ(std::string(e.what()), k.reason);
    }
  }
}


// Failures leave nothing under the final names: files of an earlier run stay
// as they were, and no temporary file remains.
TEST(ErfaEphemeris, FailedRunsLeaveEarlierFilesAlone) {
  TempDir dir;
  for (const char* name : {"earth_ssb.bin", "detector_earth.bin"}) writeText(dir / name, "earlier");
  fs::create_directory(dir / "detector_ssb.bin");  // the last file cannot be published
  writeText(dir / "detector_ssb.bin" / "kept", "");
  const auto r = runCovergrid(dir.path(), {"--detector", "H1", "--start", "2019-04-01", "--samples", "50"}, "",
                              COVERGRID_EPHEMERIS_EXE);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "covergrid-ephemeris: Can't write: ./detector_ssb.bin\n");
  EXPECT_EQ(r.output, "");
  for (const char* name : {"earth_ssb.bin", "detector_earth.bin"}) EXPECT_EQ(readText(dir / name), "earlier") << name;
  EXPECT_TRUE(fs::exists(dir / "detector_ssb.bin" / "kept"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"detector_earth.bin", "detector_ssb.bin", "earth_ssb.bin"}));

  const auto late = runCovergrid(dir.path(), {"--detector", "H1", "--start", "2031-01-01", "--samples", "5",
                                              "--output", "late"}, "", COVERGRID_EPHEMERIS_EXE);
  EXPECT_EQ(late.status, 0);
  EXPECT_EQ(late.errors,
            "covergrid-ephemeris: warning: the span reaches past the leap-second table (from 2027 on); leap "
            "seconds are assumed unchanged since the last one in the table\n");
}

// Files for H1 over two sidereal days at one minute: their layout, then
// covergrid designs grids from them and every grid certifies.
TEST(ErfaEphemeris, GridsDesignedFromTheFilesCertify) {
  TempDir dir;
  const auto r = runCovergrid(dir.path(),
                              {"--detector", "H1", "--start", "2019-04-01T00:00:00", "--interval", "60", "--days",
                               "2", "--output", "ephemeris"},
                              "", COVERGRID_EPHEMERIS_EXE);
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  const std::size_t n = 2872;  // 2 * 86164.0905 / 60, rounded down
  const auto earth = readLittleEndianDoubles(dir / "ephemeris" / "earth_ssb.bin");
  const auto detector = readLittleEndianDoubles(dir / "ephemeris" / "detector_earth.bin");
  const auto sum = readLittleEndianDoubles(dir / "ephemeris" / "detector_ssb.bin");
  ASSERT_EQ(earth.size(), 3 * n);
  ASSERT_EQ(detector.size(), 3 * n);
  ASSERT_EQ(sum.size(), 3 * n + 2);
  const eph::ErfaModel m = model("H1", "2019-04-01T00:00:00", 60, n);
  for (std::size_t i : {std::size_t{0}, std::size_t{1234}, n - 1}) {
    const eph::Sample full = eph::fullSample(m, i);
    // Units of c*dt.
    EXPECT_LT(metres({earth[3 * i] * 60, earth[3 * i + 1] * 60, earth[3 * i + 2] * 60}, full.earth), 0.02) << i;
    EXPECT_LT(metres({detector[3 * i] * 60, detector[3 * i + 1] * 60, detector[3 * i + 2] * 60}, full.detector),
              1.0)
        << i;
  }
  for (std::size_t k = 0; k < 3 * n; ++k) ASSERT_EQ(sum[k], earth[k] + detector[k]) << k;
  EXPECT_EQ(sum[3 * n], eph::localRotationAngle(m));
  EXPECT_GE(sum[3 * n], 0);
  EXPECT_LT(sum[3 * n], 2 * pi);
  // The detector's right ascension is its local rotation angle, give or take
  // the precession since J2000 (0.3 degrees in 2019); a celestial-to-terrestrial
  // matrix used untransposed would turn it the wrong way round.
  const double ra = std::atan2(detector[1], detector[0]);
  EXPECT_LT(std::fabs(std::remainder(ra - sum[3 * n], 2 * pi)), 0.5 * pi / 180);
  EXPECT_DOUBLE_EQ(sum[3 * n + 1], 84381.406 / 3600 * pi / 180);

  writeText(dir / "grid.ini",
            "[Grid.Settings]\nCovarianceMin=0.70\nCovarianceMax=0.95\nCovarianceStep=0.05\n"
            "InitialTimeMin=-0.5\nInitialTimeMax=0.5\nInitialTimeStep=0.5\nNfftExpLength=12\nSetDataLength=0\n"
            "PathSSB=ephemeris/earth_ssb.bin\nPathDet=ephemeris/detector_earth.bin\n"
            "PathDetSSB=ephemeris/detector_ssb.bin\nPathSave=out\nFilePatternGrid=grid_Co%C_IT%I_N%N.txt\n"
            "FilePatternFM=fisher_IT%I.txt\nFilePatternDoC=DoC_DL%D_N%N.txt\nSaveGrid=True\n"
            "SaveFisherMatrix=True\nSaveDensityOfCovering=True\nChop=False\nQuiet=True\nSearch=AllSky\n"
            "SayHello=False\n");
  fs::create_directory(dir / "out");
  const auto grid = runCovergrid(dir.path());
  ASSERT_EQ(grid.status, 0) << grid.output;
  ASSERT_EQ(grid.output, "");
  const auto certify = runCovergrid(dir.path(), {"--all", "out", "--quiet"}, "", CERTIFY_EXE);
  EXPECT_EQ(certify.status, 0) << certify.output << certify.errors;
  EXPECT_NE(certify.output.find("18"), std::string::npos) << certify.output;
}

}  // namespace
}  // namespace covergrid::test
