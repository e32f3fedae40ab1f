/*
 * Tests how result files lay out their text and how they fail. writeFields and fieldsText must
 * give, for any double, exactly what a stream gives at precision 12, left-aligned to width 16 and
 * followed by one space. The table heading and rows have their own fixed layout. ResultFile and
 * writeResultFile throw std::runtime_error when a file can't be opened and when a write fails,
 * which /dev/full shows where it exists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

#include "config/ResultFile.h"
#include "support/TestSupport.h"

namespace covergrid {
namespace {

TEST(ResultFile, FieldLayout) {
  std::ostringstream out;
  // Each field takes 17 characters: width 16 plus a space. -1.23456789012e+14 has 18 characters,
  // so it overflows the width and is still followed by exactly one space.
  writeFields(out, {0.5, 1.76525225833, 1e-17, -123456789012345.0, 0.0, 1.0 / 3});
  EXPECT_EQ(out.str(),
            "0.5              1.76525225833    1e-17            -1.23456789012e+14 0                "
            "0.333333333333   ");
}

// The fields are formed without a stream; they must read exactly as the
// stream writes them at precision 12, left-aligned to 16, for every kind of
// value: the switch to exponent form at 1e-4 and 1e12, rounding that carries
// into a new digit, the longest texts, zeros, subnormals, infinities, NaNs.
TEST(ResultFile, FieldsAsTheStreamWritesThem) {
  // This is the reference layout, the same as the literal in FieldLayout: each value at width 16,
  // left-aligned, then a space.
  const auto streamed = [](const std::vector<double>& values) {
    std::ostringstream out;
    out << std::setprecision(12) << std::left << std::setfill(' ');
    for (double v : values) out << std::setw(16) << v << ' ';
    return out.str();
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Worked example: 999999999999.5 rounds to 1e12 at 12 significant digits. The stream then
  // switches to exponent form and writes 1e+12, so the field must carry that switch too.
  std::vector<double> values = {0.0, -0.0, 1e-4, 9.99999999999e-5, 9.999999999995e-5, 0.0001234,
                                999999999999.0, 999999999999.5, 1e12, -1e12, 123456789012.4,
                                0.5, 1.0 / 3, -2.0 / 3, 9.9999999999995, 0.99999999999951,
                                -1.23456789012e-300, 4.9e-324, 2.2250738585072014e-308,
                                std::numeric_limits<double>::max(), 1e100, 1e-100, 17, -42.125,
                                inf, -inf, nan, -nan};
  std::mt19937_64 random(5);
  std::uniform_int_distribution<std::uint64_t> bits;
  // Random bit patterns reinterpreted as doubles reach NaNs, infinities and subnormals. The ldexp
  // values take a 53-bit integer into [0, 1) and then scale it down by up to 2^-39 more.
  for (int k = 0; k < 20000; ++k) {
    const std::uint64_t b = bits(random);
    double v;
    std::memcpy(&v, &b, sizeof v);
    values.push_back(v);
    values.push_back(std::ldexp(static_cast<double>(b >> 11), -53 - k % 40));
  }
  // Single values are checked first, and the assert stops at the first mismatch, shown in hexfloat
  // so the exact bits can be seen. The last line checks that fields are joined with no extra text.
  for (std::size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(fieldsText({values[i]}), streamed({values[i]})) << std::hexfloat << values[i];
  EXPECT_EQ(fieldsText(values), streamed(values));
}

TEST(ResultFile, TableLayout) {
  std::ostringstream out;
  writeTableHeading(out);
  writeTableRow(out, 0.7, 1.88495559215);
  writeTableRow(out, 0.75, 2.5);
  writeTableRow(out, 0.123456789, 1.8);
  std::ostringstream first;
  writeTableRow(first, 0.0, 1.0);
  writeTableRow(first, 0.123456789, 2.0);
  // Covariances keep the text seen in the cases, 0.70 or 0.123456789. Densities are written with
  // eleven decimals.
  EXPECT_EQ(out.str(),
            "Covariance, Density of covering\n"
            "0.70 1.88495559215\n"
            "0.75 2.50000000000\n"
            "0.123456789 1.80000000000\n");
  EXPECT_EQ(first.str(), "0000 1000000000000\n0.123456789 2000000000000\n");
}

TEST(ResultFile, OpenAndWriteFailuresAreReported) {
  test::TempDir dir;
  // Opening a file in a folder that does not exist fails, and the exception carries the caller's
  // message exactly as given.
  EXPECT_THROW(ResultFile((dir / "missing/x.txt").string(), "Can't open: x.txt"), std::runtime_error);
  try {
    ResultFile f((dir / "missing/x.txt").string(), "Can't open: x.txt");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't open: x.txt");
  }

  // The message is never shown because the open succeeds.
  ResultFile ok((dir / "x.txt").string(), "unused");
  writeFields(ok.stream(), {1.0});
  EXPECT_NO_THROW(ok.close());
  EXPECT_EQ(test::readText(dir / "x.txt"), "1                ");

  // /dev/full accepts the open but fails on writing. Here the failure is expected at close, after
  // the buffered fields are flushed.
  if (std::filesystem::exists("/dev/full")) {
    ResultFile full("/dev/full", "unused");
    writeFields(full.stream(), std::vector<double>(1000, 1.0));
    EXPECT_THROW(full.close(), std::runtime_error);
  }
}

TEST(ResultFile, WholeFileAtOnce) {
  test::TempDir dir;
  const std::string path = (dir / "x.txt").string();
  test::writeText(dir / "x.txt", "an older and longer content that must go");
  // The longer older content is gone after the write, so the file is replaced and not overwritten
  // in place.
  writeResultFile(path, "unused", "0.5              ");
  EXPECT_EQ(test::readText(dir / "x.txt"), "0.5              ");

  try {
    writeResultFile((dir / "missing/x.txt").string(), "Can't open: x.txt", "1");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't open: x.txt");
  }
  if (std::filesystem::exists("/dev/full")) {
    try {
      writeResultFile("/dev/full", "unused", "1                ");
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      // On a failed write the message names the path, not the text passed in, which is only used
      // when the open fails.
      EXPECT_STREQ(e.what(), "Can't write: /dev/full");
    }
  }
}

}  // namespace
}  // namespace covergrid
