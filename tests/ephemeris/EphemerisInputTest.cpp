#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include "ephemeris/EphemerisFixture.h"
#include "ephemeris/EphemerisInput.h"

namespace covergrid::test {
namespace {

const EphemerisPaths paths{"ssb.bin", "det.bin", "detssb.bin"};

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Record i of PathSSB is (i, 2i), of PathDet (10 + i, 3); with θ = 0 and
// f = 1000/N exact, X_i = (2i + 10) f and Y_i = (2i + 3) f exactly.
TEST(EphemerisInput, SeriesPairRecordsInStep) {
  struct Case { std::size_t ssbRecords, detRecords, ssbExtraBytes, n; double f; } cases[] = {
      {5, 5, 0, 5, 200}, {4, 4, 0, 4, 250}, {8, 8, 0, 8, 125},
      {5, 5, 10, 5, 200},   // trailing bytes of PathSSB are not a record
      {5, 5, 23, 5, 200},
      {4, 9, 0, 4, 250},    // a longer PathDet is read only as far as N records
      {0, 0, 0, 0, 0},      // empty: no samples (the moments refuse this later)
  };
  for (const auto& c : cases) {
    const auto ssb = valueBytes(records(c.ssbRecords, [](std::size_t i) { return double(i); },
                                        [](std::size_t i) { return 2.0 * i; })) +
                     std::string(c.ssbExtraBytes, '\x7f');
    const auto det = valueBytes(records(c.detRecords, [](std::size_t i) { return 10.0 + i; },
                                        [](std::size_t) { return 3.0; }));
    const auto s = seriesFromBytes(ssb, det, "", paths);
    ASSERT_EQ(s.sampleCount, c.n);
    EXPECT_EQ(s.cosAngle, 1.0);
    ASSERT_EQ(s.seriesX.size(), c.n);
    ASSERT_EQ(s.seriesY.size(), c.n);
    for (std::size_t i = 0; i < c.n; ++i) {
      EXPECT_EQ(s.seriesX[i], (2.0 * i + 10) * c.f) << i;
      EXPECT_EQ(s.seriesY[i], (2.0 * i + 3) * c.f) << i;
    }
  }
}

// θ is the middle slot of a window refilled value by value: the y of the last
// whole record, or the very last value when it follows an x.
TEST(EphemerisInput, AngleFromTheLastValues) {
  struct Case { std::size_t values, partialBytes; int thetaIndex; } cases[] = {
      {0, 0, -1}, {1, 0, -1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}, {5, 0, 4},
      {6, 0, 4},                 // 3k: y of the last record
      {7, 0, 4},                 // 3k + 1: still the y of the last whole record
      {8, 0, 7},                 // 3k + 2: the last value
      {6, 5, 4}, {7, 7, 4}, {1, 4, -1},  // a trailing partial value is ignored
  };
  for (const auto& c : cases) {
    std::vector<double> values;
    for (std::size_t i = 0; i < c.values; ++i) values.push_back(0.25 + 0.1 * i);
    const auto detSsb = valueBytes(values) + std::string(c.partialBytes, '\x3f');
    const double theta = c.thetaIndex < 0 ? 0.0 : values[c.thetaIndex];
    const auto ssb = valueBytes(records(5, [](std::size_t) { return 0.0; },
                                        [](std::size_t) { return 1.0; }));
    const auto s = seriesFromBytes(ssb, ssb, detSsb, paths);
    EXPECT_EQ(s.cosAngle, static_cast<double>(std::cos(static_cast<long double>(theta))))
        << c.values << " values";
    EXPECT_NEAR(s.cosAngle, std::cos(theta), 1e-16);
    // y = (1/c + c) * 200, formed in extended and rounded once
    const long double cl = s.cosAngle;
    EXPECT_EQ(s.seriesY[0], static_cast<double>((1 / cl + cl) * 200));
  }
}

TEST(EphemerisInput, RefusedInputs) {
  const auto five = valueBytes(records(5, [](std::size_t) { return 1.0; },
                                       [](std::size_t) { return 1.0; }));
  struct Case { std::string det, message; } cases[] = {
      {five.substr(0, 4 * 24), "Ephemeris file too short: det.bin"},
      {five.substr(0, 5 * 24 - 1), "Ephemeris file too short: det.bin"},
      {"", "Ephemeris file too short: det.bin"},
      {five, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(messageOf([&] { seriesFromBytes(five, c.det, "", paths); }), c.message);
}

// N comes from the 64-bit size: files of 4 GiB and more count in full, up to
// the largest count that 32 bits hold.
TEST(EphemerisInput, SampleCountFromTheWholeSize) {
  constexpr std::uint64_t gib4 = std::uint64_t{1} << 32, limit = 24 * maxSampleCount;
  struct Case { std::uint64_t size; std::uint32_t n; } counts[] = {
      {0, 0}, {23, 0}, {24, 1}, {gib4 - 1, 178956970u}, {gib4, 178956970u},
      {gib4 + 8, 178956971u}, {std::uint64_t{5} << 32, 894784853u},
      {limit, 0xFFFFFFFFu}, {limit + 23, 0xFFFFFFFFu}};
  for (const auto& c : counts) EXPECT_EQ(sampleCountOf(c.size, "ssb.bin"), c.n) << c.size;
  for (std::uint64_t size : {limit + 24, std::uint64_t{100} << 32, ~std::uint64_t{0}})
    EXPECT_EQ(messageOf([&] { sampleCountOf(size, "ssb.bin"); }), "Ephemeris file too large: ssb.bin")
        << size;
}

// The file reader streams the records block by block into the moments; they
// are bit for bit the separate integrals of the whole series in memory, for N
// around the block length, odd and even, and the fewest samples. The records
// are large values that cancel in most moments plus small values of scattered
// magnitudes, so a change in the order of the additions shows; the angle is
// not trivial and PathSSB ends in a partial record.
TEST(EphemerisInput, FilesStreamedIntoTheMomentsOfTheSeries) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-20, 0);
  const auto small = [&] { return std::ldexp(mantissa(random), exponent(random)); };
  const std::size_t b = blockRecords;
  TempDir dir;
  const EphemerisPaths onDisk{(dir / "ssb.bin").string(), (dir / "det.bin").string(),
                              (dir / "detssb.bin").string()};
  const std::vector<double> detSsb = {0.1, 0.4090928, 0.2, 0.3, 0.4090928};
  writeRecords(dir / "detssb.bin", detSsb);
  for (std::size_t n : {std::size_t{5}, std::size_t{6}, std::size_t{7}, std::size_t{8}, b - 1, b,
                        b + 1, b + 2, b + 3, 2 * b - 1, 2 * b, 2 * b + 1, 3 * b + 6}) {
    std::vector<double> ssb, det;
    for (std::size_t i = 0; i < n; ++i) {
      const double flip = i < n / 2 ? 1.0 : -1.0;
      ssb.insert(ssb.end(), {flip * 0x1p35 + small(), 0x1p40 + small(), small()});
      det.insert(det.end(), {small(), flip * 0x1p20 + small(), small()});
    }
    det.insert(det.end(), {1.0, 2.0, 3.0});  // a longer PathDet is read as far as N records
    writeRecords(dir / "ssb.bin", ssb);
    writeText(dir / "ssb.bin", readText(dir / "ssb.bin") + "tail");
    writeRecords(dir / "det.bin", det);

    const EphemerisMoments streamed = readEphemerisFiles(onDisk);
    const EphemerisSeries s = seriesFromBytes(readText(dir / "ssb.bin"), readText(dir / "det.bin"),
                                              valueBytes(detSsb), onDisk);
    EXPECT_EQ(streamed.sampleCount, n);
    EXPECT_EQ(streamed.cosAngle, s.cosAngle);
    EXPECT_EQ(s.cosAngle, static_cast<double>(std::cos(static_cast<long double>(0.4090928))));
    const std::array<double, 9> expected = separateMoments(s.seriesY, s.seriesX);
    ASSERT_EQ(streamed.moments.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(streamed.moments[k], expected[k]) << "n " << n << " m" << k;
  }
  // The shortest refused input is read and then refused as before.
  writeRecords(dir / "ssb.bin", records(4, [](std::size_t) { return 1.0; }, [](std::size_t) { return 2.0; }));
  EXPECT_EQ(messageOf([&] { readEphemerisFiles(onDisk); }), "To short data input.");
}

// Two files just above 4 GiB, sparse so they cost no disk, are read in full
// with the count of their whole size. Only the last record pair is not zero:
// with N odd it enters each moment alone, with the weight h/3 and t = 1/2, so
// the moments show it was read as sample N-1. Reading 8 GiB of holes takes
// half a minute, so the test runs only on request
// (--gtest_also_run_disabled_tests); FailuresOfTheProgram checks the count.
TEST(EphemerisInput, DISABLED_FilesAbove4GiBReadInFull) {
  constexpr std::uint32_t n = 178956971;  // 24 N = 4 GiB + 8 bytes
  TempDir dir;
  const auto sparseWithLastRecord = [&](const std::string& name, double x, double y) {
    writeRecords(dir / "last.bin", {x, y, 9.0});
    const std::string last = readText(dir / "last.bin");
    fs::resize_file(dir / name, std::uintmax_t{24} * (n - 1));
    std::ofstream(dir / name, std::ios::binary | std::ios::app) << last;
    ASSERT_EQ(fs::file_size(dir / name), std::uintmax_t{24} * n);
  };
  writeText(dir / "ssb.bin", "");
  writeText(dir / "det.bin", "");
  writeText(dir / "detssb.bin", "");
  sparseWithLastRecord("ssb.bin", 3.0, 5.0);
  sparseWithLastRecord("det.bin", 1.0, 2.0);
  const EphemerisMoments m = readEphemerisFiles(
      {(dir / "ssb.bin").string(), (dir / "det.bin").string(), (dir / "detssb.bin").string()});
  EXPECT_EQ(m.sampleCount, n);
  const long double f = seriesScale(n), c = 1.0L / (n - 1) / 3;
  const long double y = static_cast<double>(7 * f), x = static_cast<double>(4 * f);
  const std::array<long double, 9> last = {y, x, y / 2, x / 2, y / 4, x / 4, y * y, y * x, x * x};
  ASSERT_EQ(m.moments.size(), 9u);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(m.moments[k], static_cast<double>(c * last[k])) << k;
}

// Through the whole program: the files are opened in order and only the first
// unusable one is reported; short or empty input stops before any result.
TEST(EphemerisInput, FailuresOfTheProgram) {
  const auto five = records(5, [](std::size_t) { return 1.0; }, [](std::size_t) { return 2.0; });
  const auto four = records(4, [](std::size_t) { return 1.0; }, [](std::size_t) { return 2.0; });
  struct Case {
    std::vector<std::string> remove, makeFolder;
    std::vector<double> ssb, det;
    std::string message;
    std::uintmax_t ssbSize = 0;  // a sparse PathSSB of this size instead of its records
    std::uintmax_t detSize = 0;  // the same for PathDet
  } cases[] = {
      {{"ssb.bin", "det.bin", "detssb.bin"}, {}, five, five, "Can not find: ssb.bin\n"},
      {{"det.bin", "detssb.bin"}, {}, five, five, "Can not find: det.bin\n"},
      {{"detssb.bin"}, {}, five, five, "Can not find: detssb.bin\n"},
      {{"det.bin"}, {"det.bin"}, five, five, "Can not find: det.bin\n"},  // a folder is no file
      {{}, {}, five, four, "Ephemeris file too short: det.bin\n"},
      {{}, {}, four, four, "To short data input.\n"},
      {{}, {}, {}, {}, "To short data input.\n"},
      // Above 4 GiB PathSSB counts in full, N = 178956971: a PathDet one byte short
      // of that many records is too short.
      {{}, {}, five, five, "Ephemeris file too short: det.bin\n", (std::uintmax_t{1} << 32) + 8,
       (std::uintmax_t{1} << 32) + 7},
      {{}, {}, five, five, "Ephemeris file too short: det.bin\n", (std::uintmax_t{1} << 32) + 8},
      {{}, {}, five, five, "Ephemeris file too large: ssb.bin\n", std::uintmax_t{24} << 32},
  };
  for (const auto& c : cases) {
    RunFolder run(c.ssb, c.det, {}, "SaveFisherMatrix=True\nInitialTimeMin=0\nInitialTimeMax=0\n");
    for (const auto& name : c.remove) fs::remove(run.dir / name);
    for (const auto& name : c.makeFolder) fs::create_directory(run.dir / name);
    if (c.ssbSize) fs::resize_file(run.dir / "ssb.bin", c.ssbSize);
    if (c.detSize) fs::resize_file(run.dir / "det.bin", c.detSize);
    const auto r = run.run();
    EXPECT_EQ(r.output, c.message);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(run.fileCount(), 0u);
  }
}

}  // namespace
}  // namespace covergrid::test
