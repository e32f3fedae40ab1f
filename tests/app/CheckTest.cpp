// covergrid --check, the settings warnings and --verbose, through the real
// program: --check writes nothing and foretells exactly what the run prints;
// warnings go to standard error only and change nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <map>
#include <regex>
#include <sstream>

#include <sys/stat.h>

#include "app/RunCheck.h"
#include "app/RunFolderBase.h"
#include "config/Sweep.h"

namespace covergrid::test {
namespace {

// Every file below the folder with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Folders are stored as "<folder>", so even an empty folder created by a run changes the
  // snapshot. The keys are paths relative to dir, so two different folders can be compared.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? readText(e.path()) : "<folder>";
  return files;
}

// Returns everything from the last occurrence of marker to the end of the report. If the marker is
// absent it returns an empty string, so a report without a verdict fails the comparison instead of
// throwing.
std::string tail(const std::string& report, const std::string& marker) {
  const auto at = report.rfind(marker);
  return at == std::string::npos ? "" : report.substr(at);
}

// For each setup: --check leaves the folder as it was, exits 0 or 1 as the
// run does, and its last lines are the run's own output after a failure.
// A small run (grids at k = 7) with `lines` added to its settings, and what
// --check reports of it; the folder stays for a run after the check.
struct SmallCheck {
  // The members are built in declaration order, folder before report. runCovergrid can only use
  // folder.dir because folder is declared first.
  explicit SmallCheck(const std::string& lines)
      : folder(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base + "NfftExpLength=7\nSaveGrid=True\n" + lines),
        report(runCovergrid(folder.dir.path(), {"--check"})) {}
  // This member must stay declared above report; see the constructor.
  RunFolder folder;
  RunResult report;
};

// For each setup, --check must leave every byte and folder as it was and print nothing on standard
// error. Its exit status must match the real run that follows.
TEST(Check, ForetellsTheRunAndWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(RunFolder&)> setup;
    int status;
  };
  // Appends to base, so the last line of an appended key wins over the value in base.
  auto extra = [](const std::string& lines) { return [=](RunFolder& f) { f.ini(base + lines); }; };
  const Case cases[] = {
      {"all three kinds of file", extra(""), 0},
      {"no grid.ini", [](RunFolder& f) { fs::remove(f.dir / "grid.ini"); }, 1},
      {"no section header", [](RunFolder& f) { writeText(f.dir / "grid.ini", "PathSSB=ssb.bin\n"); }, 1},
      {"empty PathSave", extra("PathSave=\n"), 1},
      {"missing PathDet", [](RunFolder& f) { fs::remove(f.dir / "det.bin"); }, 1},
      {"ephemeris path a folder", [](RunFolder& f) { fs::remove(f.dir / "detssb.bin"); fs::create_directory(f.dir / "detssb.bin"); }, 1},
      {"PathDet shorter", [](RunFolder& f) { writeRecords(f.dir / "det.bin", std::vector<double>(3 * (samples - 1), 1.0)); }, 1},
      {"four samples", [](RunFolder& f) { writeRecords(f.dir / "ssb.bin", std::vector<double>(12, 1.0)); }, 1},
      {"PathSave missing", extra("PathSave=nowhere\n"), 1},
      {"PathSave missing, Fisher files first", extra("PathSave=nowhere\nSaveGrid=False\n"), 1},
      {"PathSave missing, table only", extra("PathSave=nowhere\nSaveGrid=False\nSaveFisherMatrix=False\n"), 1},
      {"NfftExpLength too small", extra("NfftExpLength=5\n"), 1},
      {"NfftExpLength too small, table only", extra("NfftExpLength=5\nSaveGrid=False\n"), 1},
      {"NfftExpLength too small, nothing needs the lattice", extra("NfftExpLength=5\nSaveGrid=False\nSaveDensityOfCovering=False\n"), 0},
      {"covariance sweep reaching 1", extra("CovarianceMax=0.9999999999995\nCovarianceStep=0.5\n"), 1},
      {"covariance step too small", extra("CovarianceMax=0.6\nCovarianceStep=1e-20\n"), 1},
      {"initial-time step too small", extra("InitialTimeMin=1e20\nInitialTimeMax=2e20\nInitialTimeStep=1\n"), 1},
      {"no covariance", extra("CovarianceMin=0.9\nCovarianceMax=0.8\n"), 0},
      {"table run", extra("SetDataLength=500\n"), 0},
      {"table run, length check", extra("SetDataLength=5000\n"), 1},
      {"table run, PathSave missing", extra("SetDataLength=500\nPathSave=nowhere\n"), 1},
      {"mistakes that still run", extra("SaveFisherMatrix=true\n#Chop=True\nCovarianceMax=1.0\n"), 0},
      {"file names repeat", extra("CovarianceMin=0.70\nCovarianceMax=0.72\nCovarianceStep=5e-3\n"), 1},
      {"Fisher files named like the table", extra("InitialTimeMax=1\nFilePatternFM=table.txt\n"), 1},
      {"NfftExpLength beyond 32 bits", extra("NfftExpLength=32\n"), 1},
      {"NfftExpLength beyond 32 bits, table run", extra("NfftExpLength=40\nSetDataLength=500\n"), 1},
      {"initial time not finite", extra("InitialTimeMin=1e400\nInitialTimeMax=1e400\n"), 1},
      {"lattice search beyond memory", extra("CovarianceMin=0.99999999999\nCovarianceMax=0.99999999999\n"), 1},
      {"lattice search beyond memory at a later covariance",
       extra("CovarianceMin=0.75\nCovarianceMax=0.9999999999\nCovarianceStep=0.2499999999\n"), 1},
      {"lattice search beyond memory at a later covariance, table only",
       extra("CovarianceMin=0.75\nCovarianceMax=0.9999999999\nCovarianceStep=0.2499999999\nSaveGrid=False\n"), 1},
      {"ephemeris path a FIFO", [](RunFolder& f) { fs::remove(f.dir / "det.bin"); mkfifo((f.dir / "det.bin").c_str(), 0600); }, 1},
      {"grid.ini a FIFO", [](RunFolder& f) { fs::remove(f.dir / "grid.ini"); mkfifo((f.dir / "grid.ini").c_str(), 0600); }, 1},
      {"folder per covariance, the second missing",
       [](RunFolder& f) {
         // Only the first covariance's folder exists. The run fails at the second, 0.55, and
         // --check must foresee that.
         f.ini(base + "CovarianceMax=0.55\nFilePatternGrid=Co%C/grid_%I.txt\n");
         fs::create_directory(f.dir / "out" / "Co0.50");
       }, 1},
      {"folder per covariance, all there",
       [](RunFolder& f) {
         f.ini(base + "CovarianceMax=0.55\nFilePatternGrid=Co%C/grid_%I.txt\n");
         fs::create_directory(f.dir / "out" / "Co0.50");
         fs::create_directory(f.dir / "out" / "Co0.55");
       }, 0},
      {"folder per covariance, a folder at a later time's name",
       [](RunFolder& f) {
         // create_directories makes a folder named grid_+2.txt inside Co0.55. That is where the
         // file of the later initial time 2 would go, so only a check that walks every name can
         // find it.
         f.ini(base + "CovarianceMax=0.55\nInitialTimeMax=3\nFilePatternGrid=Co%C/grid_%I.txt\n");
         fs::create_directories(f.dir / "out" / "Co0.50");
         fs::create_directories(f.dir / "out" / "Co0.55" / "grid_+2.txt");
       }, 1},
      {"a folder at a later grid file's name",
       [](RunFolder& f) {
         // The clash is at the second covariance's grid file, not the first, so the check must
         // look beyond the first name.
         f.ini(base + "CovarianceMax=0.55\n");
         fs::create_directory(f.dir / "out" / "grid_0.55_+0.txt");
       }, 1},
      {"a folder at the Fisher file's name", [](RunFolder& f) { fs::create_directory(f.dir / "out" / "fisher_+0.txt"); }, 1},
      {"a folder at the table's name", [](RunFolder& f) { fs::create_directory(f.dir / "out" / "table.txt"); }, 1},
      {"a folder at the lock file's name", [](RunFolder& f) { fs::create_directory(f.dir / "out" / ".covergrid.lock"); }, 1},
      {"a link at the lock file's name",
       [](RunFolder& f) { fs::create_symlink("../grid.ini", f.dir / "out" / ".covergrid.lock"); }, 1},
      {"a lock file left by a killed run", [](RunFolder& f) { writeText(f.dir / "out" / ".covergrid.lock", ""); }, 0},
  };
  // The folder is set up the same way as in BadInput, so both tests describe the same failures.
  for (const auto& c : cases) {
    RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base);
    c.setup(f);
    // Taken after the setup and before --check, so only changes made by --check show up.
    const auto before = snapshot(f.dir.path());
    const RunResult check = runCovergrid(f.dir.path(), {"--check"});
    EXPECT_EQ(snapshot(f.dir.path()), before) << c.what;
    EXPECT_EQ(check.errors, "") << c.what;
    // The real run goes second, on the folder that --check left untouched, so its output is the
    // one the check had to foretell.
    const RunResult run = f.run({"--quiet"});
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(check.status, run.status) << c.what;
    // On success the report ends with a fixed verdict line. On failure the tail must be the
    // verdict followed by exactly the run's standard output, line feed included.
    if (run.status == 0)
      EXPECT_EQ(tail(check.output, "The run"), "The run would succeed.\n") << c.what;
    else
      EXPECT_EQ(tail(check.output, "The run"), "The run would fail with:\n" + run.output) << c.what;
  }
}

// The report of a small run, whole: each key's value and origin, the
// mistakes, the run's counts and names, N and the density.
TEST(Check, ReportOfASmallRun) {
  RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3},
              "CovarianceMin=0.5\nCovarianceMax=0.6\nCovarianceStep=0.05\nInitialTimeMin=-1\nInitialTimeMax=1\n"
              "InitialTimeStep=0.5\nNfftExpLength=7\nSaveFisherMatrix=true\nSaveGrid=True ; yes\n");
  const RunResult r = runCovergrid(f.dir.path(), {"--check"});
  EXPECT_EQ(r.status, 0);
  // The density is the one the run writes into its table (there with 12 digits).
  f.ini("CovarianceMin=0.5\nCovarianceMax=0.5\nNfftExpLength=7\nSaveGrid=False\nSaveDensityOfCovering=True\n"
        "FilePatternDoC=table.txt\n");
  // A second run with a single covariance writes only the table, which gives the density the
  // report must show.
  ASSERT_EQ(f.run({"--quiet"}).status, 0);
  std::istringstream table(f.out("table.txt"));
  std::string heading, covariance;
  double tableDensity = 0;
  // Skips the heading, then reads the first row's covariance and density.
  std::getline(table, heading);
  table >> covariance >> tableDensity;
  std::ostringstream shown;
  // Six significant digits turn the table's 12-digit value into the form the report prints.
  shown << std::setprecision(6) << tableDensity;
  const std::string density = shown.str();
  // The counts follow from the settings. Covariances 0.5, 0.55 and about 0.6 give 3, with the last
  // shown as the double it accumulates to. Times -1, -0.5, 0, 0.5 and 1 give 5. That makes 3 × 5 =
  // 15 grid files. "true" is refused, so SaveFisherMatrix stays False and there are no Fisher
  // files.
  EXPECT_EQ(r.output,
            "Settings of grid.ini (section [Grid.Settings] from line 1):\n"
            "  CovarianceMin          0.5                      set, line 6\n"
            "  CovarianceMax          0.6                      set, line 7\n"
            "  CovarianceStep         0.05                     set, line 8\n"
            "  InitialTimeMin         -1                       set, line 9\n"
            "  InitialTimeMax         1                        set, line 10\n"
            "  InitialTimeStep        0.5                      set, line 11\n"
            "  NfftExpLength          7                        set, line 12\n"
            "  SetDataLength          0                        default\n"
            "  PathSSB                \"ssb.bin\"                set, line 2\n"
            "  PathDet                \"det.bin\"                set, line 3\n"
            "  PathDetSSB             \"detssb.bin\"             set, line 4\n"
            "  PathSave               \"out\"                    set, line 5\n"
            "  FilePatternGrid        \"grid_Co%C_IT%I_N%N.txt\" default\n"
            "  FilePatternFM          \"fisher_IT%I.txt\"        default\n"
            "  FilePatternDoC         \"DoC_DL%D_N%N.txt\"       default\n"
            "  SaveGrid               \"True\"                   replaced, line 14: refused \"True ; yes\": not exactly True or False\n"
            "  SaveFisherMatrix       \"False\"                  replaced, line 13: refused \"true\": not exactly True or False\n"
            "  SaveDensityOfCovering  \"False\"                  default\n"
            "  Chop                   \"False\"                  default\n"
            "  Quiet                  \"True\"                   default\n"
            "  Search                 \"AllSky\"                 default\n"
            "  SayHello               \"False\"                  default\n"
      "  Covering               \"Metric\"                 default\n"
      "  Lattice                \"Standard\"               default\n"
      "  Coverage               1                        default\n"
      "  Spindowns              1                        default\n"
            "Likely mistakes:\n"
            "  grid.ini line 13: SaveFisherMatrix=\"true\" is not exactly True or False, so \"False\" is used; to mean True write exactly True\n"
            "  grid.ini line 14: SaveGrid=\"True ; yes\" is not exactly True or False, so \"True\" is used; to mean True write exactly True\n"
            "Run:\n"
            "  grid run: 3 covariances (0.5 to 0.6000000000000001), 5 initial times (-1 to 1)\n"
            "  grid files: 15, grid_Co0.50_IT-1.0_N7.txt to grid_Co0.60_IT+1.0_N7.txt\n"
            "  Fisher files: none\n"
            "  table: none\n"
            "  into the folder out\n"
            "  search: all-sky, 1 spin-down, 4 parameters\n"
            "  samples N: 64; 2^NfftExpLength: 2^7 = 128\n"
            "  density of covering at covariance 0.5: " + density + " (optimum 1.76553)\n"
            "  not foreseen here: a Fisher matrix that is not positive definite (it needs the series)\n"
            "The run would succeed.\n");
}

// A Fourier transform far longer than the data: --check says which
// NfftExpLength is the lowest, with the density it would give.
TEST(Check, DensityFarAboveTheOptimumNamesTheLowestExponent) {
  // With 64 samples, 2^20 is far longer than needed. The expected lowest exponent is 6, since 2^6
  // = 64 is the first length equal to the data length.
  RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base + "NfftExpLength=20\n");
  const RunResult r = runCovergrid(f.dir.path(), {"--check"});
  EXPECT_EQ(r.status, 0);
  // The ^ and the parentheses are escaped to match literally. The two densities are left as number
  // patterns.
  const std::regex warning(
      "Warnings:\n  the density of covering [0-9.e+]+ is more than twice the optimum: 2\\^20 is much longer than the "
      "64 samples need; NfftExpLength=6 is the lowest that passes the length check \\(density [0-9.]+\\)\n");
  EXPECT_TRUE(std::regex_search(r.output, warning)) << r.output;
}

// With Lattice=Thin the density --check reports is the thin lattice's, the
// one the run writes, set beside the standard lattice's.
TEST(Check, ThinLatticeDensityBesideTheStandardOne) {
  RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base + "Lattice=Thin\n");
  const RunResult r = runCovergrid(f.dir.path(), {"--check"});
  EXPECT_EQ(r.status, 0);
  // Captures the reported covariance, the thin density and the standard density.
  const std::regex line("  density of covering at covariance ([0-9.]+): ([0-9.]+) \\(optimum 1\\.76553; Lattice=Thin, "
                        "Standard gives ([0-9.]+)\\)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.output, m, line)) << r.output;
  // The thin lattice's density must be the lower of the two.
  EXPECT_LT(std::stod(m[2]), std::stod(m[3]));
  const RunResult run = f.run({"--quiet"});
  ASSERT_EQ(run.status, 0) << run.output;
  std::istringstream table(f.out("table.txt"));
  std::string heading, c, d;
  std::getline(table, heading);
  table >> c >> d;
  // The table's first covariance must be the one the report names.
  EXPECT_EQ(std::stod(c), std::stod(m[1]));
  // The relative tolerance of 1e-5 absorbs the difference between the report's six digits and the
  // table's twelve.
  EXPECT_NEAR(std::stod(d), std::stod(m[2]), 1e-5 * std::stod(d));
}

// Covering=Exact is listed with its value and said what it does to the grids
// (their C' is found only in the run); without it the report has no such line.
TEST(Check, ExactCoveringIsNamed) {
  // Runs with and without the key, so the explanation line is checked both to appear and to be
  // absent.
  for (const bool exact : {false, true}) {
    const RunResult r = SmallCheck(exact ? "Covering=Exact\n" : "").report;
    EXPECT_EQ(r.status, 0) << r.output;
    const std::regex listed(exact ? "\n  Covering +\"Exact\" +set, line [0-9]+\n"
                                  : "\n  Covering +\"Metric\" +default\n");
    EXPECT_TRUE(std::regex_search(r.output, listed)) << r.output;
    // The explanation must appear exactly when Covering=Exact is set.
    EXPECT_EQ(r.output.find("Covering=Exact: each grid is built for its own effective covariance C' <= C") !=
                  std::string::npos,
              exact)
        << r.output;
  }
}

// Coverage is listed with its value and said what it does, in the model of
// the Covering key; a value that is not a share is one of the run's failures.
TEST(Check, CoverageIsNamed) {
  struct Case {
    std::string lines;
    std::string listed, said, failure;
  } cases[] = {
      {"", "\n  Coverage +1 +default\n", "", ""},
      {"Coverage=0.95\n", "\n  Coverage +0.95 +set, line [0-9]+\n", "measured in the Fisher approximation", ""},
      {"Coverage=0.9\nCovering=Exact\n", "\n  Coverage +0.9 +set, line [0-9]+\n", "measured in the phase model", ""},
      {"Coverage=95%\n", "", "", "Coverage must be a number above 0 and at most 1, not \"95%\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const RunResult r = SmallCheck(c.lines).report;
    // In a failure case only the verdict and its message, with a line feed, are checked. The
    // listed and said fields stay empty.
    if (!c.failure.empty()) {
      EXPECT_NE(r.output.find("The run would fail with:\n" + c.failure + "\n"), std::string::npos) << r.output;
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::regex_search(r.output, std::regex(c.listed))) << r.output;
    // The "  Coverage=" explanation exists only for a non-default value. The later searches start
    // from its position, so their words must come after it.
    const std::size_t line = r.output.find("  Coverage=");
    EXPECT_EQ(line != std::string::npos, !c.said.empty()) << r.output;
    if (!c.said.empty()) {
      EXPECT_NE(r.output.find("keeps covariance C over a share", line), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(c.said, line), std::string::npos) << r.output;
    }
    EXPECT_NE(r.output.find("The run would succeed."), std::string::npos) << r.output;
  }
}

// The search family is named with its dimension, the density is set beside
// its own lattice's optimum and is the one the run writes (a run with
// Covering=Exact among them).
TEST(Check, SearchFamilyIsNamed) {
  struct Case {
    std::string lines;
    std::string family, optimum;
  } cases[] = {
      {"", "all-sky, 1 spin-down, 4 parameters", "1.76553"},
      {"Search=Directed\n", "directed, 1 spin-down, 2 parameters", "1.2092"},
      {"Search=Directed\nSpindowns=3\n", "directed, 3 spin-downs, 4 parameters", "1.76553"},
      {"Spindowns=3\n", "all-sky, 3 spin-downs, 6 parameters", "2.55113"},
      {"Spindowns=2\nCovering=Exact\n", "all-sky, 2 spin-downs, 5 parameters", "2.12429"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // Kept whole so the same folder can run after the check.
    SmallCheck check(c.lines);
    RunFolder& f = check.folder;
    const RunResult& r = check.report;
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("  search: " + c.family + "\n"), std::string::npos) << r.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.output, m,
                                  std::regex("  density of covering at covariance [0-9.]+: ([0-9.]+) \\(optimum " +
                                             c.optimum + "\\)\n")))
        << r.output;
    // The run reuses the folder that --check looked at, so the table density belongs to the exact
    // settings that were reported.
    ASSERT_EQ(f.run({"--quiet"}).status, 0);
    std::istringstream table(f.out("table.txt"));
    std::string heading, covariance, density;
    std::getline(table, heading);
    table >> covariance >> density;
    // A relative tolerance of 1e-5 covers the six digits in the report.
    EXPECT_NEAR(std::stod(density), std::stod(m[1]), 1e-5 * std::stod(density));
  }
}

// Sweeps of a hundred million values and more, with names that repeat at
// once or never, and a lattice refused only near the end of a long sweep:
// --check walks each sweep only up to its limits (checkValueLimit values in
// all, where walking them would take minutes), and says so in its report.
// The time it takes is measured by the benchmark check_bench.
TEST(Check, LargeSweepsAreWalkedOnlyToTheirLimits) {
  struct Case {
    std::string lines, expected;
  } cases[] = {
      {"CovarianceMin=0.1\nCovarianceMax=0.9\nCovarianceStep=1e-10\nInitialTimeMin=-1e3\nInitialTimeMax=1e3\n"
       "InitialTimeStep=1e-9\n",
       "grid run: about 8000000001 covariances (0.1 on), about 2000000000001 initial times"},
      {"InitialTimeMin=0\nInitialTimeMax=1e8\nInitialTimeStep=1.000000000000\nSaveFisherMatrix=False\n",
       "file names compared over the first 1000000 values of each sweep\n"},
      {"CovarianceMin=0.5\nCovarianceMax=0.9999999999\nCovarianceStep=1.0000000000e-10\nFilePatternGrid=Co%C/g_%I\n"
       "NfftExpLength=6\n",
       "grid run: about 5000000000 covariances (0.5 on)"},
  };
  for (const auto& c : cases) {
    RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base + c.lines);
    const RunResult r = runCovergrid(f.dir.path(), {"--check"});
    EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
    // The same report made here, where its walks are counted.
    const fs::path previous = fs::current_path();
    // checkRun is given the relative name "grid.ini", so the working directory must be the run
    // folder while it runs. It is restored right after.
    fs::current_path(f.dir.path());
    // A global counter that the walks increment. It is reset so only this checkRun is counted.
    sweepValuesVisited = 0;
    const CheckResult here = checkRun("grid.ini");
    const std::uint64_t visited = sweepValuesVisited;
    fs::current_path(previous);
    // The report made in this process must equal the program's, so the counted walks are the same
    // ones the program makes.
    EXPECT_EQ(here.report, r.output) << c.lines;
    // Together with the next check, this shows the walk went past the count bound but stopped at
    // the value limit.
    EXPECT_LE(visited, checkValueLimit) << c.lines;
    EXPECT_GT(visited, sweepCountLimit) << c.lines;  // the sweeps were walked to a limit
  }
}

// The warnings of a normal run: the finding lines on standard error, and
// standard output, exit status and every file exactly as with --quiet.
TEST(Warnings, OnStandardErrorOnlyAndNothingElseChanges) {
  struct Case {
    std::string lines;
    std::vector<std::string> warnings;
  } cases[] = {
      {"", {}},
      {"SaveFisherMatrix=Ture\n",
       {"grid.ini line 18: SaveFisherMatrix is set again (before on line 16); this last line wins",
        "grid.ini line 18: SaveFisherMatrix=\"Ture\" is not exactly True or False, so \"False\" is used; to mean True "
        "write exactly True"}},
      {"SaveFisherMatrices=True\n",
       {"grid.ini line 18: \"SaveFisherMatrices\" is not a key (did you mean SaveFisherMatrix?), so the line sets "
        "nothing for it"}},
      {"CovarianceMax=1.0\n",
       {"grid.ini line 18: CovarianceMax is set again (before on line 7); this last line wins",
        "grid.ini line 18: CovarianceMax=\"1.0\" is 1 or above, so 0.5 is used (the value of CovarianceMin)"}},
      {"#SaveGrid=False\n", {"grid.ini line 18: SaveGrid behind \"#\" still takes effect: grid.ini has no comments"}},
      {"CovarianceMin=0.9\nCovarianceMax=0.8\nNfftExpLength=5\n",
       {"grid.ini line 18: CovarianceMin is set again (before on line 6); this last line wins",
        "grid.ini line 19: CovarianceMax is set again (before on line 7); this last line wins",
        "grid.ini line 20: NfftExpLength is set again (before on line 12); this last line wins",
        "grid.ini line 18: CovarianceMin 0.9 is above CovarianceMax 0.8: there is no covariance, so no grid file is "
        "written and the table has only its heading"}},
      {"SetDataLength=500\nSaveDensityOfCovering=False\n",
       {"grid.ini line 19: SaveDensityOfCovering is set again (before on line 17); this last line wins",
        "grid.ini line 18: SetDataLength=\"500\" chooses the table run, which writes only the table, and "
        "SaveDensityOfCovering is not True: nothing is written",
        "grid.ini line 16: SaveFisherMatrix=True has no effect in the table run (SetDataLength not 0)"}},
      {"NfftExpLength=5\nSaveGrid=False\n",  // a failing run warns all the same
       {"grid.ini line 18: NfftExpLength is set again (before on line 12); this last line wins"}},
  };
  for (const auto& c : cases) {
    // Two identical folders, run one with warnings and one with --quiet, so any difference in
    // output or files comes from the warnings alone.
    RunFolder warned(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base + c.lines);
    RunFolder quiet(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base + c.lines);
    const RunResult w = warned.run();
    const RunResult q = quiet.run({"--quiet"});
    std::string expected;
    // Each finding becomes one standard-error line with the fixed prefix, in the listed order.
    for (const auto& line : c.warnings) expected += "covergrid: warning: " + line + "\n";
    EXPECT_EQ(w.errors, expected) << c.lines;
    EXPECT_EQ(q.errors, "") << c.lines;
    EXPECT_EQ(w.output, q.output) << c.lines;
    EXPECT_EQ(w.status, q.status) << c.lines;
    // Every result file must be byte-identical in both folders.
    EXPECT_EQ(snapshot(warned.dir / "out"), snapshot(quiet.dir / "out")) << c.lines;
    // --check names the same lines.
    const RunResult check = runCovergrid(warned.dir.path(), {"--check"});
    // --check lists each of the same findings indented by two spaces. Only their presence is
    // checked, not their order.
    for (const auto& line : c.warnings) EXPECT_NE(check.output.find("  " + line + "\n"), std::string::npos) << line;
  }
}

TEST(Verbose, SummaryOnStandardErrorAtTheEnd) {
  struct Case {
    std::vector<std::string> args;
    std::string lines;
    // Matched whole against standard error, with the seconds always shown to two decimals.
    std::string summary;  // a regular expression
  } cases[] = {
      {{"--verbose"}, "",
       "covergrid: wrote 1 grid file, 1 Fisher file and 1 table into out in [0-9]+\\.[0-9]{2} s\n"},
      {{"-v", "--quiet"}, "CovarianceMax=0.6\nInitialTimeMax=2\n",
       "covergrid: wrote 9 grid files, 3 Fisher files and 1 table into out in [0-9]+\\.[0-9]{2} s\n"},
      {{"-v", "--quiet"}, "SetDataLength=500\n",
       "covergrid: wrote 0 grid files, 0 Fisher files and 1 table into out in [0-9]+\\.[0-9]{2} s\n"},
      {{"-v", "--quiet"}, "Lattice=Thin\n",
       "covergrid: wrote 1 grid file, 1 Fisher file and 1 table into out in [0-9]+\\.[0-9]{2} s \\(Lattice=Thin\\)\n"},
      {{"-v", "--quiet"}, "Search=Directed\nSpindowns=2\n",
       "covergrid: wrote 1 grid file, 1 Fisher file and 1 table into out in [0-9]+\\.[0-9]{2} s \\(directed, 2 "
       "spin-downs, 3 parameters\\)\n"},
      {{"-v", "--quiet"}, "NfftExpLength=5\nSaveGrid=False\n",
       "covergrid: wrote 0 grid files, 1 Fisher file and 0 tables into out in [0-9]+\\.[0-9]{2} s before the "
       "failure\n"},
  };
  for (const auto& c : cases) {
    RunFolder verbose(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base + c.lines);
    RunFolder plain(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base + c.lines);
    const RunResult v = verbose.run(c.args);
    const RunResult p = plain.run({"--quiet"});
    // regex_match needs the whole of standard error to match, so the summary must be its only
    // line. With --quiet, warnings are suppressed but the summary is not.
    EXPECT_TRUE(std::regex_match(v.errors, std::regex(c.summary))) << v.errors;
    EXPECT_EQ(v.output, p.output);
    EXPECT_EQ(v.status, p.status);
    EXPECT_EQ(snapshot(verbose.dir / "out"), snapshot(plain.dir / "out"));
  }
}

}  // namespace
}  // namespace covergrid::test
