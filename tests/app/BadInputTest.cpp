// Bad inputs through the real program: each ends with its message on standard
// output, exit status 1, no hang, and no result file beyond those written
// before the failure.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "ephemeris/EphemerisFixture.h"

namespace covergrid::test {
namespace {

constexpr std::size_t samples = 64;

std::vector<double> wave(double period, double amplitude) {
  return records(samples, [=](std::size_t i) { return amplitude * std::cos(i / period); },
                 [=](std::size_t i) { return amplitude * std::sin(i / period); });
}

// One covariance, one initial time and all three kinds of file when nothing is changed.
const std::string base =
    "CovarianceMin=0.5\nCovarianceMax=0.5\nCovarianceStep=0.05\nInitialTimeMin=0\n"
    "InitialTimeMax=0\nInitialTimeStep=1\nNfftExpLength=10\nFilePatternGrid=grid_%C_%I.txt\n"
    "FilePatternFM=fisher_%I.txt\nFilePatternDoC=table.txt\nSaveFisherMatrix=True\n"
    "SaveDensityOfCovering=True\n";

std::set<std::string> outputFiles(const RunFolder& f) {
  std::set<std::string> names;
  if (fs::is_directory(f.dir / "out"))
    for (const auto& e : fs::directory_iterator(f.dir / "out")) names.insert(e.path().filename());
  return names;
}

const std::string lengthMessage =
    "Length of Fourier transform need to be equal\nor longer than  data length.\n\n";

TEST(BadInput, EachEndsWithItsMessageAndStatusOne) {
  struct Case {
    const char* what;
    std::function<void(RunFolder&)> setup;
    std::string message;
    std::set<std::string> files;  // result files that stay
  };
  auto settings = [](const std::string& text) { return [=](RunFolder& f) { writeText(f.dir / "grid.ini", text); }; };
  auto extra = [](const std::string& lines) { return [=](RunFolder& f) { f.ini(base + lines); }; };
  const std::string paths = "PathSSB=ssb.bin\nPathDet=det.bin\nPathDetSSB=detssb.bin\nPathSave=out\n";
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) % 256);
  const Case cases[] = {
      {"no grid.ini", [](RunFolder& f) { fs::remove(f.dir / "grid.ini"); }, "Can't open file: grid.ini\n", {}},
      {"grid.ini a folder", [](RunFolder& f) { fs::remove(f.dir / "grid.ini"); fs::create_directory(f.dir / "grid.ini"); },
       "Can't open file: grid.ini\n", {}},
      {"no section header", settings(paths), "Can't find PathSSB\n", {}},
      {"binary garbage", settings(garbage), "Can't find PathSSB\n", {}},
      {"a very long line", settings(std::string(4'000'000, 'x') + "\n[Grid.Settings]\n" + std::string(4'000'000, ';') + "\n"),
       "Can't find PathSSB\n", {}},
      {"empty PathSSB", extra("PathSSB=\n"), "Can't find PathSSB\n", {}},
      {"empty PathDet", extra("PathDet=\n"), "Can't find PathDet\n", {}},
      {"empty PathDetSSB", extra("PathDetSSB=\n"), "Can't find PathDetSSB\n", {}},
      {"empty PathSave", extra("PathSave=\n"), "Can't open PathSave\n", {}},
      {"missing PathSSB and PathDet", [](RunFolder& f) { fs::remove(f.dir / "ssb.bin"); fs::remove(f.dir / "det.bin"); },
       "Can not find: ssb.bin\n", {}},
      {"missing PathDet", [](RunFolder& f) { fs::remove(f.dir / "det.bin"); }, "Can not find: det.bin\n", {}},
      {"missing PathDetSSB", [](RunFolder& f) { fs::remove(f.dir / "detssb.bin"); }, "Can not find: detssb.bin\n", {}},
      {"ephemeris path a folder", [](RunFolder& f) { fs::remove(f.dir / "det.bin"); fs::create_directory(f.dir / "det.bin"); },
       "Can not find: det.bin\n", {}},
      {"PathDet shorter than PathSSB", [](RunFolder& f) { writeRecords(f.dir / "det.bin", std::vector<double>(3 * (samples - 1), 1.0)); },
       "Ephemeris file too short: det.bin\n", {}},
      {"PathSave missing", extra("PathSave=nowhere\n"), "Can't open: nowhere/grid_0.50_+0.txt\n", {}},
      {"PathSave a plain file", extra("PathSave=ssb.bin\n"), "Can't open: ssb.bin/grid_0.50_+0.txt\n", {}},
      {"NfftExpLength too small", extra("NfftExpLength=5\n"), lengthMessage, {}},
      {"NfftExpLength too small, table only", extra("NfftExpLength=5\nSaveGrid=False\n"), lengthMessage,
       {"fisher_+0.txt", "table.txt"}},
      {"covariance sweep reaching 1", extra("CovarianceMax=0.9999999999995\nCovarianceStep=0.5\n"),
       "Covariance must be below 1: 1\n", {"grid_0.5_+0.txt"}},
      {"covariance step too small", extra("CovarianceMax=0.6\nCovarianceStep=1e-20\n"),
       "CovarianceStep too small: adding it no longer changes 0.5\n", {}},
      {"initial-time step too small", extra("InitialTimeMin=1e20\nInitialTimeMax=2e20\nInitialTimeStep=1\n"),
       "InitialTimeStep too small: adding it no longer changes 1e+20\n", {}},
  };
  for (const auto& c : cases) {
    RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base);
    c.setup(f);
    // Quiet: the settings warnings of these files are another test's subject.
    const RunResult r = f.run({"--quiet"});
    EXPECT_EQ(r.output, c.message) << c.what;
    EXPECT_EQ(r.errors, "") << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(outputFiles(f), c.files) << c.what;
  }
}

TEST(BadInput, UnwritableResultFileIsReported) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // Opening /dev/full succeeds; every write to it fails.
  RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base + "PathSave=/dev\nFilePatternGrid=full\n");
  const RunResult r = f.run();
  EXPECT_EQ(r.output, "Can't write: /dev/full\n");
  EXPECT_EQ(r.status, 1);
}

TEST(BadInput, LongLinesAroundValidSettingsStillRun) {
  RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base);
  writeText(f.dir / "grid.ini", std::string(3'000'000, 'x') + "\n[Grid.Settings]\n" + base +
                                    "PathSSB=ssb.bin\nPathDet=det.bin\nPathDetSSB=detssb.bin\nPathSave=out\n" +
                                    std::string(3'000'000, '=') + "\n");
  const RunResult r = f.run();
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(outputFiles(f), (std::set<std::string>{"grid_0.50_+0.txt", "fisher_+0.txt", "table.txt"}));
}

}  // namespace
}  // namespace covergrid::test
