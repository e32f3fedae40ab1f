/*
 * Checks the helpers that turn GridSettings into output file names. They replace placeholders,
 * format numbers, and cut covariance and time texts to the length of the step's text. They then
 * build the grid, Fisher and table names and join them to PathSave.
 */
#include <gtest/gtest.h>

#include "config/FileNaming.h"

namespace covergrid {
namespace {

// Adds the three input paths so that each case only has to give the keys it tests.
GridSettings settingsWith(std::vector<std::string> lines) {
  for (const char* p : {"PathSSB=a", "PathDet=b", "PathDetSSB=c"}) lines.push_back(p);
  return GridSettings(lines);
}

// In "%%CC" the match at index 1 is removed and scanning resumes there. The "%C" this forms across
// index 0 is left as it is.
TEST(FileNaming, ReplaceAll) {
  struct Case { std::string text, placeholder, replacement, expected; } cases[] = {
      {"a%Cb%C", "%C", "0.75", "a0.75b0.75"},
      {"%", "%C", "x", "%"},
      {"", "%C", "x", ""},
      {"none", "%C", "x", "none"},
      {"%C%C", "%C", "", ""},
      {"%%CC", "%C", "", "%C"},   // the scan resumes at the start of the replacement
      {"%c", "%C", "x", "%c"},    // case-sensitive
  };
  // Each case is taken by copy, since replaceAll edits the text in place.
  for (auto c : cases) {
    replaceAll(c.text, c.placeholder, c.replacement);
    EXPECT_EQ(c.text, c.expected);
  }
}

// fixedText always gives six decimals and rounds. So 2.5e-7 becomes zero, while 0.0000005000001
// rounds up.
TEST(FileNaming, NumberTexts) {
  EXPECT_EQ(unsignedText(0), "0");
  EXPECT_EQ(unsignedText(4294967295u), "4294967295");
  EXPECT_EQ(fixedText(0.75), "0.750000");
  EXPECT_EQ(fixedText(-1000000), "-1000000.000000");
  EXPECT_EQ(fixedText(0.30000000000000004), "0.300000");
  EXPECT_EQ(fixedText(2.5e-7), "0.000000");
  EXPECT_EQ(fixedText(0.0000005000001), "0.000001");
  EXPECT_EQ(fixedText(1e20), "100000000000000000000.000000");
}

// Each value is cut to as many characters as the step's text, and times also get a sign. For
// example, 0.75 with step "0.1" (3 characters) gives "0.7", and 0 with step "1000000" (7
// characters) gives "+" then "0.00000". With no step the time text is the sign alone.
TEST(FileNaming, StepTextsCutToTheStepLength) {
  struct Case { const char* step; double value; const char* expected; };
  const Case covariance[] = {
      {"CovarianceStep=0.05", 0.75, "0.75"}, {"CovarianceStep=0.1", 0.75, "0.7"},
      {"CovarianceStep=0.001", 0.123456, "0.123"}, {"", 0.75, ""},
  };
  for (const auto& c : covariance)
    EXPECT_EQ(covarianceText(settingsWith({c.step, "PathSave=o"}), c.value), c.expected) << c.step;
  const Case time[] = {
      {"InitialTimeStep=1000000", 0, "+0.00000"}, {"InitialTimeStep=1000000", 1000000, "+1000000"},
      {"InitialTimeStep=1000000", -1000000, "-1000000"}, {"InitialTimeStep=100000", 1000000, "+100000"},
      {"InitialTimeStep=50", 50, "+50"}, {"", 7, "+"}, {"", -7, "-"},
  };
  for (const auto& c : time)
    EXPECT_EQ(initialTimeText(settingsWith({c.step, "PathSave=o"}), c.value), c.expected) << c.step;
}

// The default patterns give the grid name covariance, time and NfftExpLength, the Fisher name time
// only, and the table name data length and NfftExpLength.
TEST(FileNaming, NamesOfTheThreeKinds) {
  const auto s = settingsWith({"PathSave=out", "CovarianceStep=0.05", "InitialTimeStep=1000000",
                               "NfftExpLength=20"});
  EXPECT_EQ(gridFileName(s, gridPattern(s, 0.75), 0), "grid_Co0.75_IT+0.00000_N20.txt");
  EXPECT_EQ(fisherFileName(s, 0), "fisher_IT+0.00000.txt");
  EXPECT_EQ(tableFileName(s, 5), "DoC_DL5_N20.txt");
  EXPECT_EQ(outputPath(s, "x.txt"), "out/x.txt");

  // Placeholders a kind does not use stay; a doubled placeholder is replaced twice.
  const auto t = settingsWith({"PathSave=out\\", "CovarianceStep=0.01", "InitialTimeStep=50",
                               "FilePatternGrid=%C-%C_%I_%D", "FilePatternFM=%C%I%N",
                               "FilePatternDoC=%I%D%N%C"});
  EXPECT_EQ(gridFileName(t, gridPattern(t, 0.75), 50), "0.75-0.75_+50_%D");
  EXPECT_EQ(fisherFileName(t, 50), "%C+50%N");
  EXPECT_EQ(tableFileName(t, 1024), "%I102420%C");
  // The trailing backslash of PathSave is kept and "/" is still added.
  EXPECT_EQ(outputPath(t, "n"), "out\\/n");
}

}  // namespace
}  // namespace covergrid
