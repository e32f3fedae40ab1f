#include <gtest/gtest.h>

#include "config/Settings.h"
#include "support/TestSupport.h"

namespace covergrid::test {
namespace {

// "--help" (or "-h") and "--version" act only as the whole first entry and
// never read grid.ini; the folder below has none, so a run reports that
// instead. Any other entry starting with "-" is refused before anything is
// read: status 2, a usage line on standard error, nothing on standard output.
TEST(Information, HelpVersionAndRefusedOptions) {
  TempDir dir;
  const std::string usage = "Usage: covergrid [--check] [--quiet] [--verbose | -v] [s]\n";
  const std::string version = std::string("covergrid ") + COVERGRID_VERSION + "\n";
  const std::string noSettings = "Can't open file: grid.ini\n";
  struct Case { std::vector<std::string> args; std::string outputStart; int status; } cases[] = {
      {{"--help"}, usage, 0},
      {{"-h"}, usage, 0},
      {{"--help", "s"}, usage, 0},
      {{"--help", "--version"}, usage, 0},
      {{"-h", "--hlep"}, usage, 0},
      {{"--version"}, version, 0},
      {{"--version", "--help"}, version, 0},
      {{"x", "--version"}, "", 2},
      {{"s", "--help"}, "", 2},
      {{"--hlep"}, "", 2},
      {{"-V"}, "", 2},
      {{"--HELP"}, "", 2},
      {{"--help "}, "", 2},
      {{"--version=1"}, "", 2},
      {{"-"}, "", 2},
      {{"-s"}, "", 2},
      {{"--check", "--chek"}, "", 2},
      {{"help"}, noSettings, 1},
      {{"-v"}, noSettings, 1},
      {{"--quiet"}, noSettings, 1},
  };
  for (const auto& c : cases) {
    const auto r = runCovergrid(dir.path(), c.args, "\n");
    const std::string shown = c.args.back();
    if (c.status == 2) {
      EXPECT_EQ(r.output, "") << shown;
      EXPECT_EQ(r.errors, "covergrid: unknown option " + c.args.back() +
                              "\nUsage: covergrid [--check] [--quiet] [--verbose | -v] [s]   (covergrid --help)\n")
          << shown;
    } else {
      EXPECT_EQ(r.output.substr(0, c.outputStart.size()), c.outputStart) << shown;
    }
    EXPECT_EQ(r.status, c.status) << shown;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Information, HelpNamesWhatIsReadAndWritten) {
  TempDir dir;
  const auto r = runCovergrid(dir.path(), {"--help"});
  for (const char* word : {"grid.ini", "PathSSB", "PathDet", "PathDetSSB", "PathSave", "FilePatternGrid",
                           "FilePatternFM", "FilePatternDoC", "SetDataLength", "  s ", "--check", "--quiet", "--verbose, -v",
                           "Exit status: 0"})
    EXPECT_NE(r.output.find(word), std::string::npos) << word;
  const auto v = runCovergrid(dir.path(), {"--version"});
  EXPECT_EQ(v.output, std::string("covergrid ") + COVERGRID_VERSION + "\n");
}

// The manual and the README describe every settings key, and the manual
// carries the version the program reports.
TEST(Information, DocumentationCoversEverySettingsKey) {
  const fs::path source = COVERGRID_SOURCE_DIR;
  const std::string manual = readText(source / "man" / "covergrid.1");
  const std::string readme = readText(source / "README.md");
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(readme.empty());
  for (const std::string& keyText : settingKeys) {
    const std::string name = keyText.substr(0, keyText.size() - 1);  // without "="
    EXPECT_NE(manual.find(name), std::string::npos) << "man page lacks " << name;
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos) << "README lacks " << name;
  }
  EXPECT_NE(manual.find(std::string("\"covergrid ") + COVERGRID_VERSION + "\""), std::string::npos);
}

}  // namespace
}  // namespace covergrid::test
