/*
 * Tests the analytic model and command line of covergrid-ephemeris. Most tests run the executable
 * in a temporary folder, read back its three files of little-endian doubles, and compare the
 * positions with Reference, which recomputes the orbit and the rotation from their constants. The
 * sum file carries two extra values after its records: the start phase, then the obliquity. Other
 * tests call parseOptions directly to check sample counts, degree-to-radian conversion and the
 * exact refusal messages, and run the tool to check exit statuses 0, 1 and 2 and the escaping of
 * control characters in error text.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <numbers>

#include "support/TestSupport.h"
#include "tools/ephemeris/EphemerisModel.h"
#include "tools/ephemeris/EphemerisOptions.h"

namespace covergrid::test {
namespace {

namespace eph = covergrid::ephemeris;
using Vec = std::array<double, 3>;
constexpr double pi = std::numbers::pi;

RunResult runTool(const fs::path& dir, const std::vector<std::string>& args) {
  return runCovergrid(dir, args, "", COVERGRID_EPHEMERIS_EXE);
}

// The analytic model's command line: args after --model analytic.
RunResult runAnalytic(const fs::path& dir, std::vector<std::string> args) {
  // The model options go in front, so the caller's options follow them and are parsed after them.
  args.insert(args.begin(), {"--model", "analytic"});
  return runTool(dir, args);
}

eph::Options parseAnalytic(std::vector<std::string> args) {
  // Uses the joined "--model=analytic" form, so every direct parse also exercises the "=" syntax.
  args.insert(args.begin(), "--model=analytic");
  return eph::parseOptions(args);
}


// Record i holds values 3i to 3i+2; for example, i = 2 reads 6, 7 and 8. In the sum file, the two
// trailing values lie beyond the last record and are never read here.
Vec record(const std::vector<double>& values, std::size_t i) {
  return {values[3 * i], values[3 * i + 1], values[3 * i + 2]};
}

double length(const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The model computed afresh, from its physical constants and plain rotation
// matrices, in light-seconds; t in seconds, angles in degrees where a user gives them.
struct Reference {
  // Kept in degrees as a user gives them; earth and detector convert them to radians.
  double latitudeDeg, longitudeDeg, orbitLongitudeDeg;

  // Rotates by a radians about the x axis; earth uses it with the obliquity 0.4090928 to tilt the
  // ecliptic orbit into the equatorial frame.
  static Vec rotateX(double a, const Vec& v) {
    return {v[0], std::cos(a) * v[1] - std::sin(a) * v[2], std::sin(a) * v[1] + std::cos(a) * v[2]};
  }
  static Vec rotateZ(double a, const Vec& v) {
    return {std::cos(a) * v[0] - std::sin(a) * v[1], std::sin(a) * v[0] + std::cos(a) * v[1], v[2]};
  }
  // Puts one AU on the x axis, turns it about z by the orbit longitude plus one full turn per
  // sidereal year, then tilts it. For example, t of a quarter year adds pi/2. The result is in
  // light-seconds, and callers divide by dt.
  Vec earth(double t) const {
    const double au = 499.004784;                 // light-seconds
    const double year = 365.256363 * 24 * 3600;   // s
    const double l = orbitLongitudeDeg * pi / 180 + 2 * pi * t / year;
    return rotateX(0.4090928, rotateZ(l, {au, 0, 0}));
  }
  // The radius is the Earth's radius in km divided by c in km/s, about 0.02125 light-seconds. The
  // site starts on the Greenwich meridian at latitude b and turns about z by its longitude plus
  // one turn per sidereal day of 86164.0905 s, with no tilt.
  Vec detector(double t) const {
    const double r = 6371.0 / 299792.458;
    const double b = latitudeDeg * pi / 180;
    const Vec onGreenwichMeridian = {r * std::cos(b), 0, r * std::sin(b)};
    return rotateZ(longitudeDeg * pi / 180 + 2 * pi * t / 86164.0905, onGreenwichMeridian);
  }
};

// The tolerance is 1e-11 of scale. Callers pass a scale near the size of the vectors, for example
// 1000 for Earth positions of about 998 units of c*dt at dt = 0.5.
void expectNear(const Vec& actual, const Vec& expected, double scale, const std::string& where) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(actual[k], expected[k], 1e-11 * scale) << where << " component " << k;
}

struct Written {
  std::vector<double> earth, detector, sum;
};

// Reads the files in the order earth, detector, sum; the sum vector has two more values than the
// others.
Written readFolder(const fs::path& folder) {
  return {readLittleEndianDoubles(folder / eph::earthFileName), readLittleEndianDoubles(folder / eph::detectorFileName),
          readLittleEndianDoubles(folder / eph::sumFileName)};
}

TEST(EphemerisTool, DefaultsGiveTwoSiderealDaysAtHalfASecond) {
  TempDir dir;
  const auto r = runAnalytic(dir.path(), {"--output", "eph"});
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  const fs::path folder = dir / "eph";
  // Two sidereal days at 0.5 s make 2 * 86164.0905 / 0.5 = 344656.36 samples, truncated to 344656.
  // Each record is three doubles (24 bytes), and the sum file adds 16 bytes for its two trailing
  // doubles.
  const std::uintmax_t records = 344656;
  EXPECT_EQ(fs::file_size(folder / "earth_ssb.bin"), 24 * records);
  EXPECT_EQ(fs::file_size(folder / "detector_earth.bin"), 24 * records);
  EXPECT_EQ(fs::file_size(folder / "detector_ssb.bin"), 24 * records + 16);

  // The default site, 46.455 N 119.408 W, against the reference at the first,
  // second, middle and last samples; units c*dt with dt = 0.5 s.
  const Written w = readFolder(folder);
  const Reference ref{46.455, -119.408, 0};
  const double dt = 0.5;
  // The middle index 172328 is half of 344656; the last index is 344655.
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{172328}, std::size_t{344655}}) {
    Vec e = ref.earth(i * dt), d = ref.detector(i * dt);
    // Dividing by dt turns light-seconds into the file's unit, c*dt.
    for (auto& v : e) v /= dt;
    for (auto& v : d) v /= dt;
    const std::string where = "sample " + std::to_string(i);
    expectNear(record(w.earth, i), e, 1000, where);
    expectNear(record(w.detector, i), d, 1000, where);
    expectNear(record(w.sum, i), {e[0] + d[0], e[1] + d[1], e[2] + d[2]}, 1000, where);
  }
}

struct ModelCase {
  std::string name;
  double interval, latitude, longitude, orbitLongitude;
};

// Makes gtest print the case name in failure messages.
void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class EphemerisModelCases : public ::testing::TestWithParam<ModelCase> {};

// One sidereal day in 1000 samples at several sites and orbit positions.
TEST_P(EphemerisModelCases, AgreesWithTheOrbitAndRotationComputedAfresh) {
  const ModelCase& c = GetParam();
  TempDir dir;
  const auto fmt = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", v);  // round-trips exactly
    return std::string(text);
  };
  // 86.1640905 s is a sidereal day divided by 1000, so samples 0 to 1000 span exactly one sidereal
  // day.
  const auto r = runAnalytic(dir.path(), {"--interval=" + fmt(c.interval), "--samples", "1001", "--latitude",
                                      fmt(c.latitude), "--longitude", fmt(c.longitude),
                                      "--orbit-longitude", fmt(c.orbitLongitude), "--output", "."});
  ASSERT_EQ(r.status, 0) << r.errors;
  const Written w = readFolder(dir.path());
  ASSERT_EQ(w.earth.size(), 3u * 1001);
  ASSERT_EQ(w.detector.size(), 3u * 1001);
  ASSERT_EQ(w.sum.size(), 3u * 1001 + 2);

  const double dt = c.interval;
  const Reference ref{c.latitude, c.longitude, c.orbitLongitude};
  // The expected radii of the orbit and of the detector, expressed in units of c*dt.
  const double au = 499.004784 / dt, re = 6371.0 / 299792.458 / dt;
  // This is the z axis turned by the obliquity about x, that is rotateX(0.4090928, {0, 0, 1});
  // every orbit position must be perpendicular to it.
  const Vec eclipticPole = {0, -std::sin(0.4090928), std::cos(0.4090928)};
  for (std::size_t i = 0; i < 1001; ++i) {
    const Vec e = record(w.earth, i), d = record(w.detector, i), s = record(w.sum, i);
    const std::string where = c.name + " sample " + std::to_string(i);
    // Orbit radius, orbit in the ecliptic plane, detector radius and fixed height above the equator.
    EXPECT_NEAR(length(e), au, 1e-12 * au) << where;
    EXPECT_NEAR(dot(e, eclipticPole), 0, 1e-12 * au) << where;
    EXPECT_NEAR(length(d), re, 1e-12 * re) << where;
    // A rotation about z leaves the z component unchanged, so the detector's height depends only
    // on its latitude.
    EXPECT_NEAR(d[2], re * std::sin(ref.latitudeDeg * pi / 180), 1e-12 * re) << where;
    // The sum is formed record for record from the two other files.
    EXPECT_EQ(s, (Vec{e[0] + d[0], e[1] + d[1], e[2] + d[2]})) << where;
    // Checks against the reference at samples 0, 250, 500, 750 and 1000.
    if (i % 250 == 0) {
      Vec ee = ref.earth(i * dt), dd = ref.detector(i * dt);
      for (auto& v : ee) v /= dt;
      for (auto& v : dd) v /= dt;
      expectNear(e, ee, au, where);
      expectNear(d, dd, re, where);
    }
  }
  // One sidereal day brings the detector back to its starting direction
  // (relative to the Earth's centre) while the Earth has moved on its orbit.
  expectNear(record(w.detector, 1000), record(w.detector, 0), re * 1e3, c.name + " after one sidereal day");
  // Dividing by au * au treats both vectors as having length au. The expected angle is 2pi *
  // 86164.0905 / (365.256363 * 86400), about 0.0172 rad. acos is imprecise near 1, which is why
  // the tolerance is 1e-9.
  const double swept = std::acos(dot(record(w.earth, 0), record(w.earth, 1000)) / (au * au));
  EXPECT_NEAR(swept, 2 * pi * 86164.0905 / (365.256363 * 86400), 1e-9) << c.name;
}

// The lambda names each test after its case, so case names must be valid test-name characters.
INSTANTIATE_TEST_SUITE_P(
    Sites, EphemerisModelCases,
    ::testing::Values(ModelCase{"Hanford", 86.1640905, 46.455, -119.408, 0},
                      ModelCase{"Equator", 86.1640905, 0, 0, 90},
                      ModelCase{"SouthPole", 86.1640905, -90, 45, 181.5},
                      ModelCase{"EastOfGreenwich", 86.1640905, 30.563, 90.774, -100}),
    [](const auto& info) { return info.param.name; });

// The start phase is the longitude wrapped into [0, 2pi): -119.408 degrees becomes 240.592 degrees
// in radians, and -360 becomes 0.
TEST(EphemerisTool, TrailingValuesAreStartPhaseThenObliquity) {
  struct Case { std::string longitude; double phase; } cases[] = {
      {"-119.408", (360 - 119.408) * pi / 180},
      {"0", 0},
      {"90", pi / 2},
      {"-360", 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto r = runAnalytic(dir.path(), {"--samples", "6", "--longitude", c.longitude});
    ASSERT_EQ(r.status, 0) << r.errors;
    const auto sum = readLittleEndianDoubles(dir / "detector_ssb.bin");
    ASSERT_EQ(sum.size(), 6u * 3 + 2);
    // Six records take indices 0 to 17, so index 18 is the phase and index 19 is the obliquity.
    EXPECT_NEAR(sum[18], c.phase, 1e-15) << c.longitude;
    EXPECT_EQ(sum[19], 0.4090928) << c.longitude;

    // A reader that fills a buffer of three values in turn finds the
    // obliquity in its middle element once the file is read to the end.
    double buffer[3] = {0, 0, 0};
    // With 20 values, index 18 lands in buffer[0] and index 19 lands in buffer[1] (19 % 3 = 1).
    for (std::size_t k = 0; k < sum.size(); ++k) buffer[k % 3] = sum[k];
    EXPECT_EQ(buffer[1], 0.4090928) << c.longitude;
  }
}

TEST(EphemerisTool, RecordsAreLittleEndianWhateverTheHost) {
  std::string bytes;
  eph::appendLittleEndian(bytes, 1.0);   // 0x3FF0000000000000
  eph::appendLittleEndian(bytes, -2.5);  // 0xC004000000000000
  const std::string expected("\x00\x00\x00\x00\x00\x00\xF0\x3F\x00\x00\x00\x00\x00\x00\x04\xC0", 16);
  EXPECT_EQ(bytes, expected);

  // The file's last value, the obliquity, byte for byte.
  TempDir dir;
  ASSERT_EQ(runAnalytic(dir.path(), {"--samples", "5"}).status, 0);
  const std::string file = readText(dir / "detector_ssb.bin");
  std::string obliquityBytes;
  eph::appendLittleEndian(obliquityBytes, 0.4090928);
  EXPECT_EQ(file.substr(file.size() - 8), obliquityBytes);
  // 0.4090928 lies in [0.25, 0.5), so its sign and exponent bits make the top byte 0x3F, which is
  // stored last.
  EXPECT_EQ(static_cast<unsigned char>(file.back()), 0x3F);  // sign and high exponent bits come last
}

TEST(EphemerisTool, SampleCountFromSamplesOrSiderealDays) {
  // The expected counts follow floor(days * 86164.0905 / interval); for example, 0.5 * 86164.0905
  // / 2 = 21541.02 gives 21541.
  struct Case { std::vector<std::string> args; std::uint32_t samples; double interval; } cases[] = {
      {{}, 344656, 0.5},
      {{"--samples", "5"}, 5, 0.5},
      {{"--days", "1", "--interval", "1"}, 86164, 1},
      {{"--interval", "2", "--days=0.5"}, 21541, 2},
      {{"--samples=4294967295"}, 4294967295u, 0.5},
  };
  for (const auto& c : cases) {
    const auto o = parseAnalytic(c.args);
    EXPECT_EQ(o.model.samples, c.samples);
    EXPECT_EQ(o.model.interval, c.interval);
  }
  const auto o = parseAnalytic({"--latitude", "-30", "--longitude=15", "--orbit-longitude", "180",
                                    "--output", "some/folder"});
  // Degrees become radians: -30 becomes -pi/6, 15 becomes pi/12, and 180 becomes pi.
  EXPECT_DOUBLE_EQ(o.model.latitude, -pi / 6);
  EXPECT_DOUBLE_EQ(o.model.longitude, pi / 12);
  EXPECT_DOUBLE_EQ(o.model.orbitLongitude, pi);
  EXPECT_EQ(o.folder, fs::path("some/folder"));
  // --help parses on its own, without --model.
  EXPECT_TRUE(eph::parseOptions({"--help"}).help);
}

TEST(EphemerisTool, UnusableCommandLinesAreRefused) {
  // The edge cases: "inf" and "nan" count as non-numbers; 1e-310 is subnormal and below the 1e-300
  // floor; 1e300 times 4294967295 overflows a double; and --days 1e11 breaks the sample cap
  // through the day conversion.
  struct Case { std::vector<std::string> args; std::string reason; } cases[] = {
      {{"--bogus"}, "unknown option '--bogus' (see --help)"},
      {{"-h"}, "unknown option '-h' (see --help)"},
      {{"out"}, "unexpected argument 'out' (see --help)"},
      {{"--interval"}, "--interval needs a value"},
      {{"--interval", "fast"}, "--interval needs a number, not 'fast'"},
      {{"--interval", "0.5s"}, "--interval needs a number, not '0.5s'"},
      {{"--interval="}, "--interval needs a number, not ''"},
      {{"--interval", "inf"}, "--interval needs a number, not 'inf'"},
      {{"--interval", "0"}, "--interval must be a positive number of seconds"},
      {{"--interval", "-1"}, "--interval must be a positive number of seconds"},
      {{"--samples", "-5"}, "--samples needs a whole number, not '-5'"},
      {{"--samples", "5.5"}, "--samples needs a whole number, not '5.5'"},
      {{"--samples", "4"}, "too few samples: covergrid needs at least 5"},
      {{"--samples", "4294967296"}, "too many samples: at most 4294967295, the most covergrid reads"},
      {{"--days", "1e11"}, "too many samples: at most 4294967295, the most covergrid reads"},
      {{"--days", "0"}, "--days must be a positive number of sidereal days"},
      {{"--days", "1", "--samples", "10"}, "--samples and --days exclude each other"},
      {{"--samples", "10", "--samples", "11"}, "--samples is given twice"},
      {{"--latitude", "90.5"}, "--latitude must lie between -90 and 90 degrees"},
      {{"--longitude", "-400"}, "--longitude must lie between -360 and 360 degrees"},
      {{"--orbit-longitude", "nan"}, "--orbit-longitude needs a number, not 'nan'"},
      {{"--output="}, "--output needs a folder name"},
      {{"--interval", "1e-310"}, "--interval must be at least 1e-300 seconds: positions are written in units of c*dt"},
      {{"--interval", "1e-301", "--samples", "5"},
       "--interval must be at least 1e-300 seconds: positions are written in units of c*dt"},
      {{"--interval", "1e300", "--samples", "4294967295"},
       "the span of 4294967295 samples at --interval 1e300 s is beyond the range of a double"},
  };
  for (const auto& c : cases) {
    try {
      parseAnalytic(c.args);
      ADD_FAILURE() << "accepted: " << c.reason;
    } catch (const eph::UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.reason);
    }
  }
}

// Status 0 means success or help, 2 means a refused command line, and 1 means a run that failed,
// such as creating a folder where a file already exists.
TEST(EphemerisTool, ExitStatusTellsSuccessFromFailure) {
  TempDir dir;
  writeText(dir / "taken", "a file where the folder should go");
  struct Case { std::vector<std::string> args; int status; std::string errors; } cases[] = {
      {{"--help"}, 0, ""},
      {{"--model", "analytic", "--samples", "3"}, 2, "covergrid-ephemeris: too few samples: covergrid needs at least 5\n"},
      {{"--model", "analytic", "--latitude", "north"}, 2, "covergrid-ephemeris: --latitude needs a number, not 'north'\n"},
      {{"--model", "analytic", "--samples", "5", "--output", "taken"}, 1, "covergrid-ephemeris: Can't create folder: taken\n"},
      {{"--model", "analytic", "--interval", "1e-310", "--samples", "5"}, 2,
       "covergrid-ephemeris: --interval must be at least 1e-300 seconds: positions are written in units of c*dt\n"},
      // Control characters of an argument or path reach the terminal escaped.
      {{"--model", "analytic", "--latitude", "\x1b[2J"}, 2,
       "covergrid-ephemeris: --latitude needs a number, not '\\x1b[2J'\n"},
      {{"--model", "analytic", "--samples", "5", "--output", "taken/\x07\xff"}, 1,
       "covergrid-ephemeris: Can't create folder: taken/\\x07\\xff\n"},
  };
  for (const auto& c : cases) {
    const auto r = runTool(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.errors;
    EXPECT_EQ(r.errors, c.errors);
    // A failing run prints nothing to standard output.
    if (c.status != 0) {
      EXPECT_EQ(r.output, "");
    }
  }
  EXPECT_NE(runTool(dir.path(), {"--help"}).output.find("Usage: covergrid-ephemeris"), std::string::npos);
  // Every case shares dir, and none of them produces a set, so no earth file may appear there.
  EXPECT_FALSE(fs::exists(dir / "earth_ssb.bin"));  // none of the refused runs wrote anything
}

}  // namespace
}  // namespace covergrid::test
