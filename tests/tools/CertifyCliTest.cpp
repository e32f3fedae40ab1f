#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "config/FileNaming.h"
#include "config/Settings.h"
#include "ephemeris/EphemerisFixture.h"
#include "support/TestSupport.h"
#include "tools/CertifyFixtures.h"
#include "tools/certify/Certify.h"
#include "tools/certify/GridFiles.h"

namespace covergrid {
namespace {

using test::searchGrid;

test::RunResult certifyRun(const test::TempDir& dir, const std::vector<std::string>& args) {
  return test::runCovergrid(dir.path(), args, "", CERTIFY_EXE);
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

class CertifyCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(11);
    fisher = test::randomFisher(rng);
  }
  void writeGrid(const std::string& name, const Matrix& basis, double scale) {
    test::writeGridFile(dir / name, 1.76552850815, searchGrid(basis, fisher, scale));
  }
  test::TempDir dir;
  Matrix fisher;
};

TEST_F(CertifyCli, HelpAndUsage) {
  const auto help = certifyRun(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Usage: covergrid-certify"), std::string::npos);
  EXPECT_NE(help.output.find("--all FOLDER"), std::string::npos);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"only-one-file"}, {"a", "b", "c"}, {"--frobnicate", "a", "b"},
        {"-c", "1.5", "a", "b"}, {"-c", "x", "a", "b"}, {"-n", "-3", "a", "b"}, {"--all"}}) {
    const auto r = certifyRun(dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lineCount(r.errors), 1u) << r.errors;
    EXPECT_NE(r.errors.find("see --help"), std::string::npos);
  }
}

// Grids written in the grid run's number layout, certified end to end.
TEST_F(CertifyCli, VerdictsAndExitStatus) {
  const double c = 0.75, s = std::sqrt(1 - c);
  test::writeFisherFile(dir / "fisher.txt", fisher);
  writeGrid("good.txt", test::a4Star, s);
  writeGrid("coarse.txt", test::stretched(test::a4Star, 1, 1.05), s);

  const auto good = certifyRun(dir, {"-c", "0.75", "good.txt", "fisher.txt"});
  EXPECT_EQ(good.status, 0) << good.output << good.errors;
  EXPECT_NE(good.output.find("rho = 0.49999999999"), std::string::npos) << good.output;
  EXPECT_NE(good.output.find("CERTIFIED: rho^2/(1 - C) = 1 <= 1 + tolerance"), std::string::npos);
  EXPECT_NE(good.output.find("15 pairs of relevant vectors, 120 vertices"), std::string::npos);
  EXPECT_NE(good.output.find("the vertex set is complete"), std::string::npos);
  EXPECT_NE(good.output.find("thickness         1.76552851 (reported density 1.76552851)"), std::string::npos)
      << good.output;
  EXPECT_TRUE(good.errors.empty());

  const auto coarse = certifyRun(dir, {"--covariance=0.75", "coarse.txt", "fisher.txt"});
  EXPECT_EQ(coarse.status, 1);
  EXPECT_NE(coarse.output.find("NOT CERTIFIED"), std::string::npos);

  // The same grid covers at a smaller covariance.
  EXPECT_EQ(certifyRun(dir, {"-c", "0.7", "coarse.txt", "fisher.txt"}).status, 0);

  const auto measured = certifyRun(dir, {"coarse.txt", "fisher.txt"});
  EXPECT_EQ(measured.status, 0);
  EXPECT_NE(measured.output.find("no verdict: no covariance given"), std::string::npos);

  const auto quiet = certifyRun(dir, {"-q", "-c", "0.75", "good.txt", "fisher.txt"});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(lineCount(quiet.output), 1u);

  const auto bin = certifyRun(dir, {"-c", "0.75", "-n", "1000", "-k", "20", "good.txt", "fisher.txt"});
  EXPECT_NE(bin.output.find("against 2 pi N/2^k = 0.00599211"), std::string::npos) << bin.output;
}

TEST_F(CertifyCli, MalformedInputEndsWithStatusTwoAndOneLine) {
  test::writeFisherFile(dir / "fisher.txt", fisher);
  writeGrid("good.txt", test::a4Star, 0.5);
  test::writeFisherFile(dir / "indefinite.txt", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1});
  test::writeText(dir / "short.txt", "1 2 3");
  test::writeText(dir / "word.txt", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 one 0");
  test::writeGridFile(dir / "singular.txt", 1, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  // Inputs that would block or fill the memory, and texts that would steer a terminal.
  mkfifo((dir / "pipe").c_str(), 0600);
  test::writeText(dir / "long.txt", std::string(maxResultFileBytes, ' ') + "1");
  test::writeText(dir / "escape.txt", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 \x1b[2J\x9b 0");
  test::writeText(dir / "bell\x07.txt", "1 2 3");
  test::writeGridFile(dir / "huge.txt", 1, {1e200, 0, 0, 0, 0, 1e200, 0, 0, 0, 0, 1e200, 0, 0, 0, 0, 1e200});
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"-c", "0.5", "missing.txt", "fisher.txt"}, "missing.txt: cannot be read"},
      {{"-c", "0.5", "good.txt", "missing.txt"}, "missing.txt: cannot be read"},
      {{"-c", "0.5", "good.txt", "indefinite.txt"}, "the Fisher matrix is not positive definite"},
      {{"-c", "0.5", "short.txt", "fisher.txt"}, "a grid file holds 1 + n² numbers (17 for four parameters; 5, 10, 26 or 37 for two, three, five or six), this one 3"},
      {{"-c", "0.5", "good.txt", "good.txt"}, "a Fisher file holds n² numbers (16 for four parameters; 4, 9, 25 or 36 for two, three, five or six), this one 17"},
      {{"-c", "0.5", "word.txt", "fisher.txt"}, "\"one\" is not a number"},
      {{"-c", "0.5", "singular.txt", "fisher.txt"}, "the grid generator is singular"},
      {{"-c", "0.5", "pipe", "fisher.txt"}, "pipe: is not a regular file, not a grid file"},
      {{"-c", "0.5", "good.txt", "pipe"}, "pipe: is not a regular file, not a Fisher file"},
      {{"good.txt", "/dev/zero"}, "/dev/zero: is not a regular file, not a Fisher file"},
      {{"long.txt", "fisher.txt"}, "long.txt: longer than a grid file can be (65536 bytes at most)"},
      {{"escape.txt", "fisher.txt"}, "escape.txt: \"\\x1b[2J\\x9b\" is not a number"},
      {{"bell\x07.txt", "fisher.txt"}, "bell\\x07.txt: a grid file holds 1 + n² numbers (17 for four parameters; 5, 10, 26 or 37 for two, three, five or six), this one 3"},
      {{"-c", "\x1b]0;title\x07", "good.txt", "fisher.txt"}, "-c needs a number, not \"\\x1b]0;title\\x07\""},
      {{"huge.txt", "fisher.txt"}, "lie beyond the range of a double"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    const auto r = certifyRun(dir, k.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.output.empty()) << r.output;
    EXPECT_EQ(lineCount(r.errors), 1u) << r.errors;
    EXPECT_NE(r.errors.find(k.message), std::string::npos) << r.errors;
    for (const char control : {'\x1b', '\x07'}) EXPECT_EQ(r.errors.find(control), std::string::npos) << r.errors;
  }
}

// The generators too badly conditioned to certify, one by one and as a
// folder: status 2 and one line each (a folder holding one of them used to
// keep --all running for ever; Certify.IllConditionedGeneratorsAreRefused-
// WithinTheWorkBounds bounds the work of each).
TEST_F(CertifyCli, IllConditionedGeneratorsEndWithStatusTwo) {
  const test::IllConditionedGrids set = test::illConditionedGrids();
  std::filesystem::create_directories(dir / "bad");
  test::writeText(dir / "bad" / "fisher_IT+0.0.txt", set.fisher);
  int n = 0;
  for (const test::IllConditionedGrid& g : set.grids) {
    SCOPED_TRACE(g.name);
    const std::string file = "grid_Co0.75_IT+0.0_N" + std::to_string(n++) + ".txt";
    test::writeText(dir / "bad" / file, g.text);
    const auto r = certifyRun(dir, {"-c", "0.75", "bad/" + file, "bad/fisher_IT+0.0.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.output.empty()) << r.output;
    EXPECT_EQ(r.errors.rfind("covergrid-certify: " + g.refusal, 0), 0u) << r.errors;
    EXPECT_EQ(lineCount(r.errors), 1u) << r.errors;
  }
  const auto all = certifyRun(dir, {"--all", "bad", "-c", "0.75"});
  EXPECT_EQ(all.status, 2);
  const std::string summary = std::to_string(n) + " grid files in bad: 0 certified, 0 not certified, " +
                              std::to_string(n) + " unreadable";
  EXPECT_NE(all.output.find(summary), std::string::npos) << all.output;
  for (const test::IllConditionedGrid& g : set.grids)
    EXPECT_NE(all.output.find("unreadable: " + g.refusal), std::string::npos) << g.name << "\n" << all.output;
}

// A folder as the grid run leaves it: grid files for every covariance and
// initial time of the settings, Fisher files for every time. Each grid is
// made for its own covariance, so a file certified against the wrong
// covariance of the sweep would show.
class CertifyFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    lines = {"[Grid.Settings]",   "CovarianceMin=0.7",  "CovarianceMax=0.8", "CovarianceStep=0.05",
             "InitialTimeMin=0",  "InitialTimeMax=0.5", "InitialTimeStep=0.5", "NfftExpLength=20",
             "PathSSB=ssb",       "PathDet=det",        "PathDetSSB=detssb", "PathSave=out"};
    std::string ini;
    for (const auto& l : lines) ini += l + "\n";
    test::writeText(dir / "grid.ini", ini);
    std::filesystem::create_directories(dir / "out");
    const GridSettings s(lines);
    for (const double time : {0.0, 0.5}) {
      fisher[time] = test::fisherAtTime(time);
      test::writeFisherFile(dir / "out" / fisherFileName(s, time), fisher[time]);
    }
    for (const double c : {0.7, 0.75, 0.8})
      for (const double time : {0.0, 0.5}) grid(c, time, test::a4Star, std::sqrt((1 - c) * 0.97));
  }
  void grid(double c, double time, const Matrix& basis, double scale) {
    const GridSettings s(lines);
    test::writeGridFile(dir / "out" / gridFileName(s, gridPattern(s, c), time), 1.7655,
                        searchGrid(basis, fisher[time], scale));
  }
  test::TempDir dir;
  std::vector<std::string> lines;
  std::map<double, Matrix> fisher;
};

TEST_F(CertifyFolder, EveryGridCertifiedAgainstItsOwnCovarianceAndTime) {
  const auto r = certifyRun(dir, {"--all", "out"});
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(lineCount(r.output), 7u) << r.output;
  EXPECT_NE(r.output.find("grid_Co0.75_IT+0.0_N20.txt  certified  C = 0.75  rho^2/(1-C) = 0.97"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("6 grid files in out: 6 certified, 0 not certified, 0 unreadable"), std::string::npos);

  // The grid made for C = 0.7 under the name of C = 0.8 does not cover there.
  grid(0.8, 0.5, test::a4Star, std::sqrt(0.3 * 0.97));
  const auto swapped = certifyRun(dir, {"--all", "out"});
  EXPECT_EQ(swapped.status, 1);
  EXPECT_NE(swapped.output.find("grid_Co0.80_IT+0.5_N20.txt  NOT certified  C = 0.8"), std::string::npos)
      << swapped.output;
  EXPECT_NE(swapped.output.find("5 certified, 1 not certified, 0 unreadable"), std::string::npos);

  // Against the Fisher matrix of the other time, the grid of time 0 fails.
  test::writeGridFile(dir / "out" / "grid_Co0.80_IT+0.5_N20.txt", 1.7655,
                      searchGrid(test::a4Star, fisher[0.0], std::sqrt(0.2)));
  EXPECT_EQ(certifyRun(dir, {"--all", "out"}).status, 1);

  // An unreadable Fisher file: status 2, the file's line says why.
  test::writeText(dir / "out" / "fisher_IT+0.5.txt", "1 2 3");
  const auto broken = certifyRun(dir, {"--all", "out", "-q"});
  EXPECT_EQ(broken.status, 2);
  EXPECT_NE(broken.output.find("3 certified, 0 not certified, 3 unreadable"), std::string::npos) << broken.output;
}

TEST_F(CertifyFolder, OneCovarianceForAllWithoutSettings) {
  std::filesystem::remove(dir / "grid.ini");
  const auto none = certifyRun(dir, {"--all", "out"});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.errors.find("no covariance"), std::string::npos);
  // At 0.7 every grid covers (the finest is made for 0.8, the coarsest for 0.7).
  EXPECT_EQ(certifyRun(dir, {"--all", "out", "-c", "0.7"}).status, 0);
  const auto strict = certifyRun(dir, {"--all", "out", "-c", "0.8"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.output.find("2 certified, 4 not certified"), std::string::npos) << strict.output;
  // Other patterns select other files.
  const auto other = certifyRun(dir, {"--all", "out", "-c", "0.7", "--grid-pattern", "grid_Co0.70_IT%I_N20.txt"});
  EXPECT_EQ(other.status, 0);
  EXPECT_NE(other.output.find("2 grid files in out"), std::string::npos) << other.output;
  const auto empty = certifyRun(dir, {"--all", "out", "-c", "0.7", "--grid-pattern", "nothing_%I.txt"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.output.find("0 grid files in out"), std::string::npos);
}

// A folder's files named or filled to steer a terminal: the lines name them
// with the control characters escaped, and a named pipe matching the pattern
// is left out, not waited on.
TEST_F(CertifyFolder, NamesAndTextsAreShownEscaped) {
  test::writeText(dir / "out" / "gx_\x1b[2J.txt", "1 2 \x1b]0;x\x07");
  mkfifo((dir / "out" / "gx_pipe.txt").c_str(), 0600);
  const auto r = certifyRun(dir, {"--all", "out\x07", "-c", "0.7", "--grid-pattern", "gx_%I.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.errors, "covergrid-certify: out\\x07: cannot be listed\n");
  std::filesystem::rename(dir / "out", dir / "out\x07");
  const auto listed = certifyRun(dir, {"--all", "out\x07", "-c", "0.7", "--grid-pattern", "gx_%I.txt"});
  EXPECT_EQ(listed.status, 2);
  EXPECT_EQ(listed.output,
            "gx_\\x1b[2J.txt  unreadable: out\\x07/gx_\\x1b[2J.txt: \"\\x1b]0;x\\x07\" is not a number\n"
            "1 grid file in out\\x07: 0 certified, 0 not certified, 1 unreadable\n")
      << listed.output;
}

// The real grid run, end to end: every grid covergrid writes is certified,
// over covariances up to 0.99 and data lengths from a mild to a strong
// compression of A4* (a short data length against a long Fourier transform).
TEST(CertifyGridRun, EveryGridOfARunIsCertified) {
  constexpr double twoPi = 6.283185307179586;
  struct Run {
    std::size_t samples;
    int exponent;
  };
  for (const Run run : {Run{1001, 10}, Run{1001, 16}, Run{101, 20}}) {
    SCOPED_TRACE("N = " + std::to_string(run.samples) + ", k = " + std::to_string(run.exponent));
    const std::size_t n = run.samples;
    const auto u = [n](std::size_t i) { return double(i) / double(n - 1); };
    // A slow orbit and a fast rotation with different periods: a positive-definite Fisher matrix.
    const auto ssb = test::records(n, [&](std::size_t i) { return 480 * std::cos(twoPi * 1.3 * u(i) + 0.2); },
                                   [&](std::size_t i) { return 440 * std::sin(twoPi * 1.3 * u(i) + 0.2); });
    const auto det = test::records(n, [&](std::size_t i) { return 3.0 * std::cos(twoPi * 37 * u(i)); },
                                   [&](std::size_t i) { return 2.5 * std::sin(twoPi * 37 * u(i) + 1); });
    const test::RunFolder folder(ssb, det, {0.0, 0.4090928, 0.0},
                                 "CovarianceMin=0.3\nCovarianceMax=0.99\nCovarianceStep=0.23\n"
                                 "InitialTimeMin=-0.5\nInitialTimeMax=1\nInitialTimeStep=0.5\n"
                                 "NfftExpLength=" + std::to_string(run.exponent) +
                                 "\nSaveGrid=True\nSaveFisherMatrix=True\n");
    const auto produced = folder.run();
    ASSERT_EQ(produced.status, 0) << produced.output;

    const auto r = test::runCovergrid(folder.dir.path(), {"--all", "out", "-n", std::to_string(n)}, "", CERTIFY_EXE);
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("16 grid files in out: 16 certified, 0 not certified, 0 unreadable"), std::string::npos)
        << r.output;
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 17) << r.output;
    // Row 0 is one Fourier bin in every grid (the ratio printed to 10 digits).
    std::size_t binLines = 0;
    for (std::size_t at = 0; (at = r.output.find("|row 0|/bin 1\n", at)) != std::string::npos; ++at) ++binLines;
    EXPECT_EQ(binLines, 16u) << r.output;

    // The same in process: the covering radius never exceeds sqrt(1 - C),
    // and the true thickness never exceeds the reported density.
    const GridSettings s(test::fs::path(folder.dir.path() / "grid.ini"));
    for (const double c : {0.3, 0.53, 0.76, 0.99}) {
      const GridFile grid = readGridFile(folder.dir / "out" / gridFileName(s, gridPattern(s, c), 0.5));
      const Certificate cert = certify(grid.generator, readFisherFile(folder.dir / "out" / fisherFileName(s, 0.5)), c);
      EXPECT_TRUE(cert.certified()) << c;
      EXPECT_LE(cert.thickness, static_cast<double>(grid.density) * (1 + 1e-9)) << c;
      EXPECT_GE(cert.thickness, a4StarThickness * (1 - 1e-9)) << c;
    }
  }
}

// A run folder with an orbit and two turns of the detector over 20001
// samples, as two days of data: designs to the exact covariance are quick.
test::RunFolder orbitAndTwoTurns(const std::string& settings) {
  constexpr double twoPi = 6.283185307179586;
  const std::size_t n = 20001;
  const auto u = [n](std::size_t i) { return double(i) / double(n - 1); };
  const auto ssb = test::records(n, [&](std::size_t i) { return 480 * std::cos(twoPi * 0.3 * u(i) + 0.2); },
                                 [&](std::size_t i) { return 440 * std::sin(twoPi * 0.3 * u(i) + 0.2); });
  const auto det = test::records(n, [&](std::size_t i) { return 3.0 * std::cos(twoPi * 2 * u(i)); },
                                 [&](std::size_t i) { return 2.5 * std::sin(twoPi * 2 * u(i) + 1); });
  return test::RunFolder(ssb, det, {0.0, 0.4090928, 0.0}, settings);
}

// --exact on real runs: the grids of Covering=Exact and of Covering=Metric
// all hold C in the exact phase model; the exact grids do not cover at C in
// the Fisher metric (the Fisher approximation understates their covariance),
// which is what makes them sparser.
TEST(CertifyGridRun, ExactGridsHoldInThePhaseModelOnly) {
  const std::string settings =
      "CovarianceMin=0.7\nCovarianceMax=0.9\nCovarianceStep=0.2\nInitialTimeMin=0.5\nInitialTimeMax=0.5\n"
      "InitialTimeStep=1\nNfftExpLength=15\nSaveGrid=True\nSaveFisherMatrix=True\n";
  for (const char* covering : {"Metric", "Exact"}) {
    SCOPED_TRACE(covering);
    const test::RunFolder folder = orbitAndTwoTurns(settings + "Covering=" + covering + "\n");
    ASSERT_EQ(test::runCovergrid(folder.dir.path(), {}).status, 0);
    const auto r = test::runCovergrid(folder.dir.path(), {"--exact"}, "", CERTIFY_EXE);
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_EQ(lineCount(r.output), 3u) << r.output;
    EXPECT_NE(r.output.find("grid_Co0.7_IT+0_N15.txt  C 0.7  T 0.5  worst 0."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2 of 2 grids hold their covariance in the exact phase model\n"), std::string::npos)
        << r.output;
    const auto fisher = test::runCovergrid(folder.dir.path(), {"--all", "out", "-q"}, "", CERTIFY_EXE);
    EXPECT_EQ(fisher.status, std::string(covering) == "Exact" ? 1 : 0) << fisher.output;
    // The Fisher check of exact grids points to their own check.
    EXPECT_EQ(fisher.output.find("covergrid-certify --exact checks them") != std::string::npos,
              std::string(covering) == "Exact")
        << fisher.output;
  }
}

// --exact on a Coverage run: each grid's share keeping C, judged against the
// run's share (kept), and against a share it was not designed for (below),
// which --coverage asks; the worst lies below C, as the share allows.
TEST(CertifyGridRun, CoverageGridsKeepTheirShare) {
  const test::RunFolder folder = orbitAndTwoTurns(
                               "CovarianceMin=0.7\nCovarianceMax=0.7\nCovarianceStep=0.2\nInitialTimeMin=0.5\n"
                               "InitialTimeMax=0.5\nInitialTimeStep=1\nNfftExpLength=15\nSaveGrid=True\n"
                               "Covering=Exact\nCoverage=0.9\n");
  ASSERT_EQ(test::runCovergrid(folder.dir.path(), {}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string verdict, summary;
  } cases[] = {
      {{"--exact"}, 0, "  keeps\n", "1 of 1 grids keep covariance C over a share 0.9 of their cell"},
      {{"--exact", "--coverage", "0.999"}, 1, "  BELOW COVERAGE\n",
       "0 of 1 grids keep covariance C over a share 0.999 of their cell in the exact phase model; 1 below"},
      {{"--exact", "--coverage", "1"}, 1, "  BELOW C\n", "0 of 1 grids hold their covariance"},
      {{"--exact", "--coverage", "0.9", "out/grid_Co0.7_IT+0_N15.txt"}, 0, "  keeps\n",
       "1 of 1 grids keep covariance C over a share 0.9 of their cell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = test::runCovergrid(folder.dir.path(), c.args, "", CERTIFY_EXE);
    EXPECT_EQ(r.status, c.status) << r.output << r.errors;
    EXPECT_NE(r.output.find("grid_Co0.7_IT+0_N15.txt  C 0.7  T 0.5  "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.verdict), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.summary), std::string::npos) << r.output;
    if (c.status == 0) {
      EXPECT_NE(r.output.find("share 0.9"), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(") at C, Coverage 0.9  worst 0.6"), std::string::npos) << r.output;
    }
  }
  const auto wrong = test::runCovergrid(folder.dir.path(), {"--exact", "--coverage", "0"}, "", CERTIFY_EXE);
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.errors.find("--coverage must be above 0 and at most 1"), std::string::npos) << wrong.errors;
  const auto other = test::runCovergrid(folder.dir.path(), {"--exact", "grid.ini"}, "", CERTIFY_EXE);
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.errors.find("grid.ini is not a grid file of the run of grid.ini"), std::string::npos)
      << other.errors;
}

}  // namespace
}  // namespace covergrid
