// Bad inputs through the real program: each ends with its one line on standard
// output, exit status 1, no hang, no result file beyond those written before
// the failure, and none holding NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <set>

#include <sys/stat.h>
#include <sys/wait.h>

#include "app/Failure.h"
#include "app/RunFolderBase.h"

namespace covergrid::test {
namespace {

// Collects the names of the entries directly inside the run's out folder, without descending into
// subfolders. A missing out folder gives an empty set, so a case that expects no result files
// passes whether or not the folder was ever made.
std::set<std::string> outputFiles(const RunFolder& f) {
  std::set<std::string> names;
  // The guard is needed because directory_iterator throws on a missing path, which would end the
  // test instead of letting it compare names.
  if (fs::is_directory(f.dir / "out"))
    for (const auto& e : fs::directory_iterator(f.dir / "out")) names.insert(e.path().filename());
  return names;
}

// Compared with EXPECT_EQ against standard output, so every character must match the program's
// text exactly, including the spacing and the two line feeds at the end.
const std::string lengthMessage =
    "Length of Fourier transform need to be equal\nor longer than  data length.\n\n";

// The times 0 and 2e7: the Fisher matrix of 2e7 loses its 1/180 against
// (2e7)^2/3 to rounding and is no longer positive definite.
const std::string laterTimeDegenerate = "InitialTimeMax=2e7\nInitialTimeStep=2e7\n";

// Each case starts from a fresh, valid run folder, breaks one thing in it, and then checks four
// things: the exact standard output, an empty standard error, the exit status, and the exact set
// of result files left behind.
TEST(BadInput, EachEndsWithItsMessageAndStatusOne) {
  struct Case {
    const char* what;
    std::function<void(RunFolder&)> setup;
    std::string message;
    // Names under out that must exist after the run, neither more nor fewer. These are the files
    // written before the failure.
    std::set<std::string> files;  // result files that stay
    // Defaults to the failure status. The few cases that show an accepted input set 0 and list the
    // files that a full run writes.
    int status = 1;
  };
  // Replaces grid.ini wholesale, without base, so the file holds only the given text and none of
  // the usual keys or header.
  auto settings = [](const std::string& text) { return [=](RunFolder& f) { writeText(f.dir / "grid.ini", text); }; };
  // Keeps base and appends lines to it. The Warnings test shows that a key's last line wins, so an
  // appended key overrides the value in base.
  auto extra = [](const std::string& lines) { return [=](RunFolder& f) { f.ini(base + lines); }; };
  // Replaces the named file by a FIFO, or by a link to /dev/null.
  auto fifo = [](const char* name) {
    // An ASSERT inside this lambda returns only from the lambda. A failed mkfifo marks the test
    // failed, but the loop still runs that case.
    return [=](RunFolder& f) { fs::remove(f.dir / name); ASSERT_EQ(mkfifo((f.dir / name).c_str(), 0600), 0); };
  };
  // fs::remove comes first in both replacers, because create_symlink fails when the name already
  // exists.
  auto devNull = [](const char* name) {
    return [=](RunFolder& f) { fs::remove(f.dir / name); fs::create_symlink("/dev/null", f.dir / name); };
  };
  // Writes identical constant records to both ephemeris files. The case expects the
  // not-positive-definite failure and no result file at all.
  auto constantSeries = [](RunFolder& f) {
    const auto constant = records(samples, [](std::size_t) { return 5.0; }, [](std::size_t) { return 2.0; });
    writeRecords(f.dir / "ssb.bin", constant);
    writeRecords(f.dir / "det.bin", constant);
  };
  // Holds the four path keys but no section header. The "no section header" case expects the
  // program to report "Can't find PathSSB", the first key it misses.
  const std::string paths = "PathSSB=ssb.bin\nPathDet=det.bin\nPathDetSSB=detssb.bin\nPathSave=out\n";
  std::string garbage;
  // The loop gives a fixed 4096-byte text, so this case feeds the same bytes on every run.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) % 256);
  // Shared by three cases. Each expects the first time, 0, to be named.
  const std::string notPositiveDefinite = "Fisher matrix not positive definite at initial time 0\n";
  const Case cases[] = {
      // Input files: one rule, a path that is not a regular file is refused.
      {"no grid.ini", [](RunFolder& f) { fs::remove(f.dir / "grid.ini"); }, "Can't open file: grid.ini\n", {}},
      {"grid.ini a folder", [](RunFolder& f) { fs::remove(f.dir / "grid.ini"); fs::create_directory(f.dir / "grid.ini"); },
       "Can't open file: grid.ini\n", {}},
      {"grid.ini a FIFO", fifo("grid.ini"), "Can't open file: grid.ini\n", {}},
      {"grid.ini a link to /dev/null", devNull("grid.ini"), "Can't open file: grid.ini\n", {}},
      {"grid.ini a link to a settings file", [&](RunFolder& f) {
         // A relative link target resolves against the link's own folder, so grid.ini points to
         // real.ini beside it. This run succeeds, while a link to /dev/null is refused.
         fs::rename(f.dir / "grid.ini", f.dir / "real.ini");
         fs::create_symlink("real.ini", f.dir / "grid.ini");
       }, "", {"grid_0.50_+0.txt", "fisher_+0.txt", "table.txt"}, 0},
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
      {"ephemeris path a FIFO", fifo("det.bin"), "Can not find: det.bin\n", {}},
      {"ephemeris path a link to /dev/null", devNull("detssb.bin"), "Can not find: detssb.bin\n", {}},
      {"PathDet shorter than PathSSB", [](RunFolder& f) { writeRecords(f.dir / "det.bin", std::vector<double>(3 * (samples - 1), 1.0)); },
       "Ephemeris file too short: det.bin\n", {}},
      // The output folder: the message names the whole path.
      {"PathSave missing", extra("PathSave=nowhere\n"), "Can't open: nowhere/grid_0.50_+0.txt\n", {}},
      {"PathSave missing, table only", extra("PathSave=nowhere\nSaveGrid=False\nSaveFisherMatrix=False\n"),
       "Can't open: nowhere/table.txt\n", {}},
      {"PathSave a plain file", extra("PathSave=ssb.bin\n"), "Can't open: ssb.bin/grid_0.50_+0.txt\n", {}},
      // The Fourier-transform length.
      {"NfftExpLength too small", extra("NfftExpLength=5\n"), lengthMessage, {}},
      {"NfftExpLength too small, table only", extra("NfftExpLength=5\nSaveGrid=False\n"), lengthMessage,
       {"fisher_+0.txt", "table.txt"}},
      {"NfftExpLength beyond 32 bits", extra("NfftExpLength=32\n"),
       "NfftExpLength too large: 2^32 does not fit in 32 bits\n", {}},
      {"NfftExpLength beyond 32 bits, table only", extra("NfftExpLength=40\nSaveGrid=False\n"),
       "NfftExpLength too large: 2^40 does not fit in 32 bits\n", {}},
      {"NfftExpLength beyond 32 bits, Fisher files only", extra("NfftExpLength=40\nSaveGrid=False\nSaveDensityOfCovering=False\n"),
       "", {"fisher_+0.txt"}, 0},
      // A share that is not one: nothing is written.
      {"Coverage 0", extra("Coverage=0\n"), "Coverage must be a number above 0 and at most 1, not \"0\"\n", {}},
      {"Coverage above 1", extra("Coverage=1.5\n"), "Coverage must be a number above 0 and at most 1, not \"1.5\"\n", {}},
      {"Coverage nan", extra("Coverage=nan\n"), "Coverage must be a number above 0 and at most 1, not \"nan\"\n", {}},
      {"Coverage blanks", extra("Coverage=  \n"), "Coverage must be a number above 0 and at most 1, not \"  \"\n", {}},
      // The lattice search.
      {"covariance sweep reaching 1", extra("CovarianceMax=0.9999999999995\nCovarianceStep=0.5\n"),
       "Covariance must be below 1: 1\n", {"grid_0.5_+0.txt"}},
      {"covariance whose candidate list exceeds the memory", extra("CovarianceMin=0.999999\nCovarianceMax=0.999999\nNfftExpLength=6\n"),
       "Covariance too close to 1 for the lattice search: 0.999999\n", {}},
      {"covariance beyond the search bound", extra("CovarianceMin=0.99999999999\nCovarianceMax=0.99999999999\nNfftExpLength=6\n"),
       "Covariance too close to 1 for the lattice search: 0.99999999999\n", {}},
      // Sweeps that could never end: found before anything is written.
      {"covariance step too small", extra("CovarianceMax=0.6\nCovarianceStep=1e-20\n"),
       "CovarianceStep too small: adding it no longer changes 0.5\n", {}},
      {"initial-time step too small", extra("InitialTimeMin=1e20\nInitialTimeMax=2e20\nInitialTimeStep=1\n"),
       "InitialTimeStep too small: adding it no longer changes 1e+20\n", {}},
      {"initial-time step too small for a small time", extra("InitialTimeMin=1e-7\nInitialTimeMax=1\nInitialTimeStep=1e-30\n"),
       "InitialTimeStep too small: adding it no longer changes 1e-07\n", {}},
      {"infinite start", extra("InitialTimeMin=-1e999\n"), "InitialTimeMin is not a finite number: -inf\n", {}},
      {"infinite end", extra("InitialTimeMax=1e999\n"), "InitialTimeMax is not a finite number: inf\n", {}},
      // Names that would repeat: nothing is written.
      {"covariance text cut alike", extra("CovarianceMin=0.70\nCovarianceMax=0.72\nCovarianceStep=5e-3\n"),
       "File name repeats: grid_0.70_+0.txt (covariances 0.7 and 0.705)\n", {}},
      {"time text cut alike", extra("InitialTimeMax=0.01\nInitialTimeStep=1e-5\n"),
       "File name repeats: grid_0.50_+0.00.txt (initial times 0 and 1e-05)\n", {}},
      {"a step far below its text", extra("InitialTimeMax=1\nInitialTimeStep=1e-17\n"),
       "File name repeats: grid_0.50_+0.000.txt (initial times 0 and 1e-17)\n", {}},
      {"Fisher pattern without %I", extra("InitialTimeMax=1\nFilePatternFM=fisher.txt\n"),
       "File name repeats: fisher.txt (initial times 0 and 1)\n", {}},
      {"grid and table share a name", extra("FilePatternDoC=grid_0.50_+0.txt\n"),
       "File name repeats: grid_0.50_+0.txt (grid file and table)\n", {}},
      // Fisher matrices that are not positive definite: no grid of NaN.
      {"constant series", constantSeries, notPositiveDefinite, {}},
      {"constant series, no grid files", [&](RunFolder& f) { constantSeries(f); f.ini(base + "SaveGrid=False\n"); },
       "", {"fisher_+0.txt", "table.txt"}, 0},
      {"grid.ini given as ephemeris", extra("PathSSB=grid.ini\n"), notPositiveDefinite, {}},
      {"a later time not positive definite", extra(laterTimeDegenerate),
       "Fisher matrix not positive definite at initial time 2e+07\n", {"grid_0.50_+0.0.txt"}},
  };
  // Each case gets its own RunFolder, so one case's damage never reaches the next.
  for (const auto& c : cases) {
    RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base);
    // The setup runs after construction, so it alters a folder that would otherwise run
    // successfully.
    c.setup(f);
    // Quiet: the settings warnings of these files are another test's subject.
    const RunResult r = f.run({"--quiet"});
    // Every message check carries c.what, so a failure names the case that produced it.
    EXPECT_EQ(r.output, c.message) << c.what;
    EXPECT_EQ(r.errors, "") << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
    // An exact set comparison: a stray file, or a missing expected one, fails the case.
    EXPECT_EQ(outputFiles(f), c.files) << c.what;
    // Each kept file is read back and must not contain the text "nan".
    for (const auto& name : c.files)
      EXPECT_EQ(readText(f.dir / "out" / name).find("nan"), std::string::npos) << c.what << ": " << name;
  }
}

// A failure of no known kind (here memory refused while the series of a large,
// sparse ephemeris file are reserved) still ends its line.
TEST(BadInput, FailureLineNamesKnownKindsAndOnlyThem) {
  // The program ends each of these lines with a line feed; exhausted memory
  // can no longer be provoked through the input, since the series are streamed.
  const struct { std::exception_ptr e; std::string line; } cases[] = {
      {std::make_exception_ptr(std::runtime_error("Can not find: a.bin")), "Can not find: a.bin"},
      {std::make_exception_ptr(std::domain_error("To short data input.")), "To short data input."},
      {std::make_exception_ptr(std::bad_alloc()), "Error unknown type"},
      {std::make_exception_ptr(std::invalid_argument("x")), "Error unknown type"},
      {std::make_exception_ptr(42), "Error unknown type"},
  };
  // The cases show how failureLine maps an exception to its line without the trailing line feed.
  // runtime_error and domain_error keep their what() text. bad_alloc, invalid_argument and a
  // thrown int all give "Error unknown type".
  for (const auto& c : cases) EXPECT_EQ(covergrid::failureLine(c.e), c.line);
}

TEST(BadInput, UnwritableResultFileIsReported) {
  // /dev/full exists only on some systems, so the test is skipped where it is missing rather than
  // failed.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // Opening /dev/full succeeds; every write to it fails.
  RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base + "PathSave=/dev\nFilePatternGrid=full\n");
  // PathSave=/dev with the grid pattern "full" puts the first grid file at /dev/full. Opening it
  // succeeds, so the failure must come from the write and be reported as "Can't write", not "Can't
  // open".
  const RunResult r = f.run();
  EXPECT_EQ(r.output, "Can't write: /dev/full\n");
  EXPECT_EQ(r.status, 1);
}

// Unlike the "a very long line" case, valid settings sit between two lines of 3,000,000
// characters, and the run must succeed with its three default files.
TEST(BadInput, LongLinesAroundValidSettingsStillRun) {
  RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base);
  // The long line comes before the header, so [Grid.Settings] opens on the second line of the
  // file. The trailing line of '=' characters follows the settings.
  writeText(f.dir / "grid.ini", std::string(3'000'000, 'x') + "\n[Grid.Settings]\n" + base +
                                    "PathSSB=ssb.bin\nPathDet=det.bin\nPathDetSSB=detssb.bin\nPathSave=out\n" +
                                    std::string(3'000'000, '=') + "\n");
  const RunResult r = f.run();
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, 0);
  // The same three names that the accepted grid.ini link case expects from a full default run.
  EXPECT_EQ(outputFiles(f), (std::set<std::string>{"grid_0.50_+0.txt", "fisher_+0.txt", "table.txt"}));
}

}  // namespace
}  // namespace covergrid::test
