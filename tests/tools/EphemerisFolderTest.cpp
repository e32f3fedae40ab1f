// The output folder of covergrid-ephemeris under bad luck: runs side by side,
// signals, a publication that fails half-way, values that are not finite.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "support/Background.h"
#include "tools/ephemeris/EphemerisModel.h"
#include "tools/ephemeris/OutputSet.h"

namespace covergrid::test {
namespace {

namespace eph = covergrid::ephemeris;

const char* const setNames[] = {eph::earthFileName, eph::detectorFileName, eph::sumFileName};

// Every name in folder other than the three final names.
std::vector<std::string> strayNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != setNames[0] && name != setNames[1] && name != setNames[2] && name.rfind(".std", 0) != 0)
      names.push_back(name);
  }
  return names;
}

// A run of about 14 million samples: seconds of work, long enough to be met
// while it writes.
const std::vector<std::string> longRun = {"--model", "analytic", "--samples", "14000000", "--output", "out"};

TEST(EphemerisFolder, ASecondRunIntoTheSameFolderStopsAtOnce) {
  TempDir dir;
  fs::create_directory(dir / "out");
  for (const char* name : setNames) writeText(dir / "out" / name, "earlier");
  Background first(dir.path(), [&] {
    auto args = longRun;
    args.back() = (dir / "out").string();
    return args;
  }(), COVERGRID_EPHEMERIS_EXE);
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.waitUntil([&] { return folderLocked(dir / "out", eph::lockFileName); }));
  first.signal(SIGSTOP);  // holding its lock, however fast the machine

  TempDir other;
  const auto second = runCovergrid(other.path(), {"--detector", "L1", "--start", "2019-04-01", "--samples", "50",
                                                  "--output", (dir / "out").string()},
                                   "", COVERGRID_EPHEMERIS_EXE);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.errors,
            "covergrid-ephemeris: Another covergrid-ephemeris run is writing into: " + (dir / "out").string() + "\n");
  EXPECT_EQ(second.output, "");

  // The first run, stopped, leaves the earlier set whole and nothing else.
  first.signal(SIGTERM);
  first.signal(SIGCONT);
  EXPECT_EQ(first.wait(), 128 + SIGTERM);
  for (const char* name : setNames) EXPECT_EQ(readText(dir / "out" / name), "earlier") << name;
  EXPECT_EQ(strayNames(dir / "out"), std::vector<std::string>{});
}

// A lock file left by a run that was killed holds no lock: the next run goes
// ahead and removes it.
TEST(EphemerisFolder, ALeftoverLockFileDoesNotStopARun) {
  TempDir dir;
  writeText(dir / eph::lockFileName, "");
  const auto r = runCovergrid(dir.path(), {"--model", "analytic", "--samples", "5"}, "", COVERGRID_EPHEMERIS_EXE);
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(strayNames(dir.path()), std::vector<std::string>{});

  // A lock held by another process, as a second run meets it.
  const int fd = open((dir / eph::lockFileName).c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(runCovergrid(dir.path(), {"--model", "analytic", "--samples", "5"}, "", COVERGRID_EPHEMERIS_EXE).status, 1);
  close(fd);
}

TEST(EphemerisFolder, ASignalRemovesTheTemporaryFilesAndSetsTheStatus) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    fs::create_directory(dir / "out");
    for (const char* name : setNames) writeText(dir / "out" / name, "earlier");
    auto args = longRun;
    args.back() = (dir / "out").string();
    Background run(dir.path(), args, COVERGRID_EPHEMERIS_EXE);
    ASSERT_TRUE(run.started());
    // The last temporary file is created once the folder is locked and the other two exist.
    bool writing = false;
    while (!writing && run.running()) {
      int partial = 0;
      for (const auto& entry : fs::directory_iterator(dir / "out"))
        partial += entry.path().extension() == ".partial";
      writing = partial == 3;
      if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // pacing only
    }
    ASSERT_TRUE(writing) << "signal " << s;
    run.signal(s);
    EXPECT_EQ(run.wait(), 128 + s) << "signal " << s;
    for (const char* name : setNames) EXPECT_EQ(readText(dir / "out" / name), "earlier") << name;
    EXPECT_EQ(strayNames(dir / "out"), std::vector<std::string>{}) << "signal " << s;
  }
}

// A write beyond the file-size limit (ulimit -f) is a failed write: one
// line, status 1, the earlier set whole, no temporary file and no lock file.
TEST(EphemerisFolder, TheFileSizeLimitEndsTheRunLikeAFailedWrite) {
  TempDir dir;
  for (const char* name : setNames) writeText(dir / name, "earlier");
  const auto r = runWithFileSizeLimit(dir.path(), {"--model", "analytic", "--samples", "100000"}, 100000,
                                      COVERGRID_EPHEMERIS_EXE);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "covergrid-ephemeris: Can't write: ./earth_ssb.bin\n");
  EXPECT_EQ(r.output, "");
  for (const char* name : setNames) EXPECT_EQ(readText(dir / name), "earlier") << name;
  EXPECT_EQ(strayNames(dir.path()), std::vector<std::string>{});
}

// The real program against a file that cannot be moved: an earlier
// detector_ssb.bin made immutable (where chattr can do that) stops the
// publication at its last file; the first two must go back.
TEST(EphemerisFolder, AnUnmovableEarlierFileKeepsTheWholeEarlierSet) {
  TempDir dir;
  for (const char* name : setNames) writeText(dir / name, "earlier");
  const std::string target = (dir / eph::sumFileName).string();
  if (std::system(("chattr +i " + shellQuote(target) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "chattr +i is not available here";
  const auto r = runCovergrid(dir.path(), {"--detector", "H1", "--start", "2019-04-01", "--samples", "50"}, "",
                              COVERGRID_EPHEMERIS_EXE);
  std::system(("chattr -i " + shellQuote(target)).c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "covergrid-ephemeris: Can't write: ./detector_ssb.bin\n");
  for (const char* name : setNames) EXPECT_EQ(readText(dir / name), "earlier") << name;
  EXPECT_EQ(strayNames(dir.path()), std::vector<std::string>{});
}

// Publishing with a rename that fails at its n-th call: every failure leaves
// the earlier set (or none) under the final names and the new files under
// their temporary names, and names the file whose step failed.
TEST(EphemerisFolder, AFailedPublicationPutsTheEarlierSetBack) {
  for (bool earlier : {true, false}) {
    const int steps = earlier ? 6 : 3;  // three files aside first, when there are any
    for (int failing = 1; failing <= steps; ++failing) {
      TempDir dir;
      std::vector<eph::Publication> set;
      for (const char* name : setNames) {
        const fs::path final = dir / name;
        set.push_back({final.string() + ".tmp", final, final.string() + ".aside"});
        writeText(set.back().temporary, std::string("new ") + name);
        if (earlier) writeText(final, std::string("earlier ") + name);
      }
      int calls = 0;
      const auto rename = [&](const fs::path& from, const fs::path& to) {
        return ++calls != failing && eph::systemRename(from, to);
      };
      const std::string where = (earlier ? "earlier set, step " : "no earlier set, step ") + std::to_string(failing);
      try {
        eph::publish(set, rename);
        ADD_FAILURE() << where << ": no failure";
      } catch (const std::runtime_error& e) {
        const fs::path failed = set[static_cast<std::size_t>((failing - 1) % 3)].final;
        EXPECT_EQ(std::string(e.what()), "Can't write: " + failed.string()) << where;
      }
      for (const auto& p : set) {
        const std::string name = p.final.filename().string();
        if (earlier) EXPECT_EQ(readText(p.final), "earlier " + name) << where;
        else EXPECT_FALSE(fs::exists(p.final)) << where;
        EXPECT_EQ(readText(p.temporary), "new " + name) << where;
        EXPECT_FALSE(fs::exists(p.aside)) << where;
      }
    }
  }
}

// Values are checked as they are written: one that is not finite anywhere
// stops the run before anything is published.
TEST(EphemerisFolder, AValueThatIsNotFiniteIsNeverPublished) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double big = std::numeric_limits<double>::max();
  struct Case {
    std::string name;
    eph::Position earth, detector;
    std::uint64_t at;  // the sample that gets them
    double phase;
    std::string message;  // after the folder
  } cases[] = {
      {"nan in the Earth", {nan, 0, 0}, {0, 0, 0}, 3, 0, "earth_ssb.bin"},
      {"inf in the detector", {1, 2, 3}, {0, -inf, 0}, 40000, 0, "detector_earth.bin"},
      {"sum beyond a double", {0, 0, big}, {0, 0, big}, 0, 0, "detector_ssb.bin"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const char* name : setNames) writeText(dir / name, "earlier");
    const auto source = [&](std::uint64_t first, std::size_t count, eph::Position* e, eph::Position* d) {
      for (std::size_t k = 0; k < count; ++k) {
        const bool bad = first + k == c.at;
        e[k] = bad ? c.earth : eph::Position{1, 2, 3};
        d[k] = bad ? c.detector : eph::Position{0.5, 0.25, 0.125};
      }
    };
    try {
      eph::writeRecordFiles(dir.path(), 50000, source, c.phase, 0.4);
      ADD_FAILURE() << c.name << ": written";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Not a finite number in sample " + std::to_string(c.at) + " of " +
                                           (dir / c.message).string())
          << c.name;
    }
    for (const char* name : setNames) EXPECT_EQ(readText(dir / name), "earlier") << c.name;
    EXPECT_EQ(strayNames(dir.path()), std::vector<std::string>{}) << c.name;
  }
  TempDir dir;
  const auto fine = [](std::uint64_t, std::size_t count, eph::Position* e, eph::Position* d) {
    for (std::size_t k = 0; k < count; ++k) e[k] = d[k] = {1, 1, 1};
  };
  try {
    eph::writeRecordFiles(dir.path(), 5, fine, nan, 0.4);
    ADD_FAILURE() << "a phase that is not a number written";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Not a finite number after the samples of " + (dir / eph::sumFileName).string());
  }
  EXPECT_EQ(strayNames(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir / eph::sumFileName));
}

}  // namespace
}  // namespace covergrid::test
