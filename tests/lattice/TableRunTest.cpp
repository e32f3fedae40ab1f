/*
 * Checks the density-of-covering table that DoC::run writes as DoC_DL1024_N10.txt under PathSave,
 * byte for byte against values worked out apart from the generator. Each test builds settings from
 * baseLines plus extra lines, runs a DoC and reads the file back from a fresh TempDir. The tests
 * cover the row format, thin lattices, the covariance column's text, cases that write nothing or
 * throw, failures that keep earlier rows, and the built program end to end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "lattice/DoC.h"
#include "lattice/ExactLengths.h"
#include "support/TestSupport.h"

namespace covergrid::test {
namespace {

// The table's first line; rowsOf(heading)[0] is the same text without its newline, which is how
// data rows are told from the heading.
const std::string heading = "Covariance, Density of covering\n";
const std::string lengthMessage =
    "Length of Fourier transform need to be equal\nor longer than  data length.\n";

// The density of covering worked out apart from the generator: that of A4*
// (2 pi^2 / (5 sqrt 5)) stretched by |v| / R, where |v|^2 is the exact squared
// length of the shortest vector the search can find.
double expectedDensity(double c) {  // L = F
  const long double pi = 3.14159265358979323846264L;
  // For c = 0.75, sqrt(1 - c) = 0.5, so r = 2 pi / sqrt 3 ≈ 3.628 and the bound is ceil(3.628 /
  // 1.414) + 3 = 6.
  const long double r = 2 * pi / (std::sqrt(1.0L - c) * 2 * std::sqrt(3.0L));
  const auto bound = static_cast<std::int32_t>(std::ceil(r / std::sqrt(2.0L))) + 3;
  const long long q = shortestSquaredLength(static_cast<double>(r), bound);
  // At c = 0.75 this equals 3 pi / 5 exactly when q = 15. TheTableByteForByte checks that the two
  // agree, and expectedTable relies on it for its middle row.
  return static_cast<double>(2 * pi * pi / (5 * std::sqrt(5.0L)) * std::sqrt(static_cast<long double>(q)) / r);
}

// General notation with 12 significant digits, "0" appended up to 13 characters.
std::string densityField(double d) {
  char text[64];
  std::snprintf(text, sizeof text, "%.12g", d);
  std::string s = text;
  // The padding makes each field 13 characters, so a row is the 5-character covariance prefix plus
  // 13, which is 18. For example, 3 pi / 5 prints as "1.88495559215", already 13 characters.
  if (s.size() < 13) s.append(13 - s.size(), '0');
  return s;
}

std::vector<std::string> baseLines(const fs::path& folder) {
  return {"[Grid.Settings]", "PathSSB=ssb.bin", "PathDet=det.bin", "PathDetSSB=detssb.bin",
          "PathSave=" + folder.string(), "SaveDensityOfCovering=True", "NfftExpLength=10",
          "SetDataLength=1024"};
}

DoC docWith(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return DoC(std::make_unique<const GridSettings>(lines));
}

std::vector<std::string> rowsOf(const std::string& table) {
  std::vector<std::string> rows;
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

// 0.70 to 0.80 by 0.05 with L = F = 1024; the middle density is 3 pi / 5.
std::string expectedTable() {
  return heading + "0.70 " + densityField(expectedDensity(0.7)) + "\n" +
         "0.75 " + densityField(3 * 3.14159265358979323846 / 5) + "\n" +
         "0.80 " + densityField(expectedDensity(0.8)) + "\n";
}

TEST(TableRun, TheTableByteForByte) {
  EXPECT_EQ(densityField(expectedDensity(0.75)), densityField(3 * 3.14159265358979323846 / 5));
  TempDir dir;
  // A stale file at the output path shows that the run truncates it. If it appended, the compared
  // table would start with this line.
  writeText(dir / "DoC_DL1024_N10.txt", "an older table that is replaced, not appended to\n");
  docWith(baseLines(dir.path()), {"CovarianceMin=0.7", "CovarianceMax=0.8", "CovarianceStep=0.05"})
      .run();
  const std::string table = readText(dir / "DoC_DL1024_N10.txt");
  EXPECT_EQ(table, expectedTable());
  // Every line is either the heading or an 18-character data row.
  for (const auto& row : rowsOf(table)) EXPECT_TRUE(row == rowsOf(heading)[0] || row.size() == 18) << row;
}

// Lattice=Thin: each row holds the thin lattice's density, below the
// standard one of the same covariance wherever the refit gains.
TEST(TableRun, ThinLatticeRows) {
  TempDir dir;
  docWith(baseLines(dir.path()), {"CovarianceMin=0.7", "CovarianceMax=0.8", "CovarianceStep=0.05", "Lattice=Thin"})
      .run();
  const auto rows = rowsOf(readText(dir / "DoC_DL1024_N10.txt"));
  const auto standard = rowsOf(expectedTable());
  ASSERT_EQ(rows.size(), 4u);
  const double covariances[] = {0.7, 0.75, 0.8};
  for (int i = 0; i < 3; ++i) {
    const double thin = densityOfCovering(covariances[i], 1024, 10, 1e-12, LatticeKind::thin);
    EXPECT_EQ(rows[i + 1], standard[i + 1].substr(0, 5) + densityField(thin));
    // The thin density must be strictly lower than the standard one parsed from the same row, not
    // merely equal.
    EXPECT_LT(thin, std::stod(standard[i + 1].substr(5)));
  }
}

TEST(TableRun, CovarianceFieldsFollowTheStreamState) {
  // The expected fields fix the exact text of the covariance column. A sweep from 0 to 0 gives
  // "0000". 0.123456789 gives "0.123457" and its next row "0.223456789". A minimum above the
  // maximum gives only the heading.
  struct Case { std::vector<std::string> sweep; std::vector<std::string> fields; } cases[] = {
      {{"CovarianceMin=0", "CovarianceMax=0", "CovarianceStep=1"}, {"0000"}},
      {{"CovarianceMin=0.123456789", "CovarianceMax=0.3", "CovarianceStep=0.1"},
       {"0.123457", "0.223456789"}},
      {{"CovarianceMin=0.1", "CovarianceMax=0.3", "CovarianceStep=0.1"}, {"0.10", "0.20", "0.30"}},
      {{"CovarianceMin=0.8", "CovarianceMax=0.7", "CovarianceStep=0.05"}, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    docWith(baseLines(dir.path()), c.sweep).run();
    const auto rows = rowsOf(readText(dir / "DoC_DL1024_N10.txt"));
    // One more line than fields, for the heading.
    ASSERT_EQ(rows.size(), c.fields.size() + 1);
    EXPECT_EQ(rows[0] + "\n", heading);
    for (std::size_t i = 0; i < c.fields.size(); ++i)
      EXPECT_EQ(rows[i + 1].substr(0, rows[i + 1].find(' ')), c.fields[i]);
  }
}

TEST(TableRun, NothingWrittenWhenSwitchedOffOrTooLong) {
  const std::string tooLarge = "NfftExpLength too large: 2^32 does not fit in 32 bits";
  // SetDataLength=1025 exceeds 2^10 and throws only while saving is on. Lowercase "true" and a
  // data length of 0 write nothing without throwing. An exponent of 32 throws only while saving is
  // on.
  struct Case { std::vector<std::string> lines; std::string message; } cases[] = {
      {{"SetDataLength=1025"}, lengthMessage},
      {{"SetDataLength=1025", "SaveDensityOfCovering=False"}, ""},
      {{"SaveDensityOfCovering=true"}, ""},
      {{"SetDataLength=0"}, ""},
      {{"NfftExpLength=32", "SetDataLength=1"}, tooLarge},
      {{"NfftExpLength=32", "SetDataLength=1", "SaveDensityOfCovering=False"}, ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Later lines of the settings override the base ones.
    DoC doc = docWith(baseLines(dir.path()), c.lines);
    if (!c.message.empty()) {
      try {
        doc.run();
        ADD_FAILURE();
      } catch (const std::domain_error& e) {
        EXPECT_EQ(e.what(), c.message);
      }
    } else {
      EXPECT_NO_THROW(doc.run());
    }
    // In every case the output folder stays empty, whether the run threw or not.
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.lines[0];
  }
}

TEST(TableRun, FailuresNameTheirCause) {
  TempDir dir;
  {
    // PathSave names a folder that does not exist, so the file cannot be created and the message
    // carries the full path.
    DoC doc = docWith(baseLines(dir / "missing"), {});
    try {
      doc.run();
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), "Can't open " + (dir / "missing" / "DoC_DL1024_N10.txt").string());
    }
  }
  // rows counts the data rows written before the throw. In both cases only the 0.50 row precedes
  // the failure.
  struct Case { std::vector<std::string> sweep; std::string message; std::size_t rows; } cases[] = {
      // A step too small to move the covariance would repeat the first row forever.
      {{"CovarianceMin=0.5", "CovarianceMax=0.9", "CovarianceStep=1e-20"}, "CovarianceStep", 1},
      // The end lies within the tolerance of 1, so the sweep reaches 1 itself.
      {{"CovarianceMin=0.5", "CovarianceMax=0.9999999999995", "CovarianceStep=0.5"},
       "Covariance must be below 1: 1", 1},
  };
  for (const auto& c : cases) {
    DoC doc = docWith(baseLines(dir.path()), c.sweep);
    try {
      doc.run();
      ADD_FAILURE() << c.message;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Failure messages are single lines.
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
    // The rows written before the failure stay.
    const auto rows = rowsOf(readText(dir / "DoC_DL1024_N10.txt"));
    ASSERT_EQ(rows.size(), 1 + c.rows);
    EXPECT_EQ(rows[1].substr(0, 5), "0.50 ");
  }
}

// The real program, from its settings file to the table.
TEST(TableRun, EndToEnd) {
  TempDir dir;
  std::vector<double> values;
  for (int i = 0; i < 15; ++i) values.push_back(1.0 + i * 0.25);  // five records
  for (const char* name : {"ssb.bin", "det.bin", "detssb.bin"}) writeRecords(dir / name, values);
  const std::string settings =
      "[Grid.Settings]\nCovarianceMin=0.7\nCovarianceMax=0.8\nCovarianceStep=0.05\n"
      "NfftExpLength=10\nSetDataLength=1024\nPathSSB=ssb.bin\nPathDet=det.bin\n"
      "PathDetSSB=detssb.bin\nPathSave=out\nSaveDensityOfCovering=True\n";
  writeText(dir / "grid.ini", settings);
  fs::create_directory(dir / "out");
  // runCovergrid runs the program in that folder; a clean run prints nothing and exits with 0.
  auto r = runCovergrid(dir.path());
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readText(dir / "out" / "DoC_DL1024_N10.txt"), expectedTable());

  fs::remove(dir / "out" / "DoC_DL1024_N10.txt");
  // The appended line overrides the earlier SetDataLength, so the run fails. The program prints
  // the length message with a newline, exits with 1 and leaves out/ empty.
  writeText(dir / "grid.ini", settings + "SetDataLength=1025\n");
  r = runCovergrid(dir.path());
  EXPECT_EQ(r.output, lengthMessage + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
}  // namespace covergrid::test
