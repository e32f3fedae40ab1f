// The output folder of covergrid under bad luck: a second run while one
// holds it, a run killed or signalled while it holds it, and the file-size
// limit met while writing.
#include <gtest/gtest.h>

#include <sys/file.h>

#include "app/RunFolderBase.h"
#include "app/Run.h"
#include "support/Background.h"

namespace covergrid::test {
namespace {

// Every name in folder, sorted, with its bytes.
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = readText(e.path());
  return files;
}

// Ephemeris files of a billion samples that take no room (sparse): a run
// reads them for tens of seconds after it has locked its folder, however
// busy the machine, so the test meets it holding the lock.
void makeLongInputs(const RunFolder& f) {
  for (const char* name : {"ssb.bin", "det.bin"}) fs::resize_file(f.dir / name, 24 * std::uintmax_t{1'000'000'000});
}

TEST(Folder, OneRunAtATimeAndAKilledRunLeavesNoLock) {
  RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base);
  makeLongInputs(f);
  const fs::path lockFile = f.dir / "out" / runLockFileName;
  Background first(f.dir.path(), {"--quiet"});
  ASSERT_TRUE(first.started());
  // The lock itself, not only its file, which is made just before it.
  ASSERT_TRUE(first.waitUntil([&] { return folderLocked(f.dir / "out", runLockFileName); })) << first.output();
  first.signal(SIGSTOP);  // holding its lock, however fast the machine
  const auto before = contents(f.dir / "out");

  // A second run stops at once and writes nothing; --check foretells it.
  const RunResult second = runCovergrid(f.dir.path(), {"--quiet"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.output, "Another covergrid run is writing into: out\n");
  EXPECT_EQ(second.errors, "");
  const RunResult check = runCovergrid(f.dir.path(), {"--check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.output.find("\n  into the folder out (locked now: another covergrid run is writing into it)\n"),
            std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("\nThe run would fail with:\nAnother covergrid run is writing into: out\n"),
            std::string::npos)
      << check.output;
  EXPECT_EQ(contents(f.dir / "out"), before);

  // Killed, the holder leaves its lock file but no lock: the next run goes
  // ahead, and removes the file.
  first.signal(SIGKILL);
  EXPECT_EQ(first.wait(), -SIGKILL);
  EXPECT_TRUE(fs::exists(lockFile));
  writeRecords(f.dir / "ssb.bin", wave(40, 300));
  writeRecords(f.dir / "det.bin", wave(7, 2));
  const RunResult third = f.run({"--quiet"});
  EXPECT_EQ(third.status, 0) << third.output;
  EXPECT_TRUE(f.has("table.txt"));
  EXPECT_FALSE(fs::exists(lockFile));
}

// SIGINT, SIGTERM and SIGHUP take the lock file with them; the run still
// ends by the signal, so a script running it stops as before.
TEST(Folder, ASignalRemovesTheLockFile) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base);
    makeLongInputs(f);
    Background run(f.dir.path(), {"--quiet"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitUntil([&] { return folderLocked(f.dir / "out", runLockFileName); })) << "signal " << s;
    run.signal(s);
    EXPECT_EQ(run.wait(), -s) << "signal " << s;
    EXPECT_EQ(contents(f.dir / "out"), (std::map<std::string, std::string>{})) << "signal " << s;
  }
}

// A write beyond the file-size limit (ulimit -f) is a failed write: one line,
// status 1, and the lock file gone, for the grid run and the table run.
TEST(Folder, TheFileSizeLimitEndsTheRunLikeAFailedWrite) {
  struct Case {
    std::string lines, message;
  } cases[] = {
      {"", "Can't write: out/grid_0.50_+0.txt\n"},
      {"SaveGrid=False\nSaveFisherMatrix=False\n", "Can't write: out/table.txt\n"},
      {"SetDataLength=64\nNfftExpLength=7\n", "Can't write: out/table.txt\n"},
  };
  for (const auto& c : cases) {
    RunFolder f(wave(40, 300), wave(7, 2), {1, 0.4, 3}, base + c.lines);
    const RunResult r = runWithFileSizeLimit(f.dir.path(), {"--quiet"}, 20);
    EXPECT_EQ(r.status, 1) << c.lines;
    EXPECT_EQ(r.output, c.message) << c.lines;
    EXPECT_EQ(r.errors, "") << c.lines;
    EXPECT_FALSE(f.has(runLockFileName)) << c.lines;
  }
}

}  // namespace
}  // namespace covergrid::test
