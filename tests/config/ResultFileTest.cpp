#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "config/ResultFile.h"
#include "support/TestSupport.h"

namespace covergrid {
namespace {

TEST(ResultFile, FieldLayout) {
  std::ostringstream out;
  writeFields(out, {0.5, 1.76525225833, 1e-17, -123456789012345.0, 0.0, 1.0 / 3});
  EXPECT_EQ(out.str(),
            "0.5              1.76525225833    1e-17            -1.23456789012e+14 0                "
            "0.333333333333   ");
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
  EXPECT_EQ(out.str(),
            "Covariance, Density of covering\n"
            "0.70 1.88495559215\n"
            "0.75 2.50000000000\n"
            "0.123456789 1.80000000000\n");
  EXPECT_EQ(first.str(), "0000 1000000000000\n0.123456789 2000000000000\n");
}

TEST(ResultFile, OpenAndWriteFailuresAreReported) {
  test::TempDir dir;
  EXPECT_THROW(ResultFile((dir / "missing/x.txt").string(), "Can't open: x.txt"), std::runtime_error);
  try {
    ResultFile f((dir / "missing/x.txt").string(), "Can't open: x.txt");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Can't open: x.txt");
  }

  ResultFile ok((dir / "x.txt").string(), "unused");
  writeFields(ok.stream(), {1.0});
  EXPECT_NO_THROW(ok.close());
  EXPECT_EQ(test::readText(dir / "x.txt"), "1                ");

  if (std::filesystem::exists("/dev/full")) {
    ResultFile full("/dev/full", "unused");
    writeFields(full.stream(), std::vector<double>(1000, 1.0));
    EXPECT_THROW(full.close(), std::runtime_error);
  }
}

}  // namespace
}  // namespace covergrid
