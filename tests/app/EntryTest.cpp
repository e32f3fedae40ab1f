/*
 * Runs covergrid in a temporary folder without a usable grid.ini and checks what the user sees.
 * Each failure prints one line on standard output and ends with status 1. The trailing "s"
 * argument adds a pause prompt after that line.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"

namespace covergrid::test {
namespace {

// The empty folder has no grid.ini, so the run stops before anything else is read.
TEST(Entry, MissingSettingsFileIsReportedWithStatusOne) {
  TempDir dir;
  const auto r = runCovergrid(dir.path());
  EXPECT_EQ(r.output, "Can't open file: grid.ini\n");
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(r.status, 1);
}

// The prompt comes only when some argument is exactly "s", in any position. "S", "/s" and "ss" do
// not count, and the prompt ends with no newline.
TEST(Entry, PauseOnlyForTheExactEntryS) {
  TempDir dir;
  struct Case { std::vector<std::string> args; bool pauses; } cases[] = {
      {{"s"}, true}, {{"x", "s"}, true}, {{"S"}, false}, {{"/s"}, false}, {{"ss"}, false}, {{}, false},
      {{"--quiet", "s"}, true}, {{"s", "-v"}, true}, {{"--verbose"}, false},
  };
  for (const auto& c : cases) {
    // The "\n" on standard input answers the prompt, so a pausing run still ends.
    const auto r = runCovergrid(dir.path(), c.args, "\n");
    const std::string message = "Can't open file: grid.ini\n";
    EXPECT_EQ(r.output, c.pauses ? message + "Press Enter to continue . . ." : message) << c.args.size();
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Entry, SettingsFailuresReachTheUser) {
  TempDir dir;
  // Keys written without the "[Grid.Settings]" header count as absent. Only a present section
  // lacking PathSave moves the failure on to PathSave.
  struct Case { std::string ini, message; } cases[] = {
      {"", "Can't find PathSSB\n"},
      {"PathSSB=a\nPathDet=b\nPathDetSSB=c\nPathSave=d\n", "Can't find PathSSB\n"},
      {"[Grid.Settings]\nPathSSB=a\nPathDet=b\nPathDetSSB=c\n", "Can't open PathSave\n"},
  };
  for (const auto& c : cases) {
    writeText(dir / "grid.ini", c.ini);
    const auto r = runCovergrid(dir.path());
    EXPECT_EQ(r.output, c.message);
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace covergrid::test
