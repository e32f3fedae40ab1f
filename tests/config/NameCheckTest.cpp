/*
 * Checks that checkDistinctNames and repeatedFileName report two output files of one run that
 * would share a name, and name the first such pair they find. The first test pins exact messages
 * on hand-worked cases, including sweeps far too long to list. The second test compares the answer
 * with a brute force that forms every name of small random runs. settingsWith builds the settings
 * from fixed header and path lines plus a case's lines. check turns the thrown failure into a
 * string, so a case can list its expected message directly, with "" for a pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/FileNaming.h"
#include "config/NameCheck.h"
#include "config/Settings.h"
#include "config/Sweep.h"

namespace covergrid {
namespace {

// Settings from the section lines after the paths; grid files on by default.
GridSettings settingsWith(const std::vector<std::string>& lines) {
  // The header and the four path lines come first so that parsing never stops on a missing path. A
  // case's lines follow them, and because the last occurrence of a key wins, a case can override
  // one of these, such as PathSave.
  std::vector<std::string> all = {"[Grid.Settings]", "PathSSB=a", "PathDet=b", "PathDetSSB=c", "PathSave=out"};
  all.insert(all.end(), lines.begin(), lines.end());
  return GridSettings(all);
}

// The message of checkDistinctNames, or "" when it passes.
std::string check(const std::vector<std::string>& lines) {
  // Only std::runtime_error is caught. Any other exception escapes and fails the test, rather than
  // being read as a message.
  try {
    checkDistinctNames(settingsWith(lines), 64);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Several sweeps here are too long to list, such as times from 0 to 1 by 1e-17. The check must
// still name the first two colliding values and the name they share.
TEST(NameCheck, RepeatsAreFoundWithoutFormingEveryName) {
  const std::vector<std::string> covs = {"CovarianceMin=0.7", "CovarianceMax=0.72", "CovarianceStep=0.01"};
  const std::vector<std::string> times = {"InitialTimeMin=0", "InitialTimeMax=2", "InitialTimeStep=1"};
  // The first argument is taken by value, so a case's extra lines go onto a copy and covs, times
  // and both stay unchanged for the later cases.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Covariances run from 0.7 to 0.72 by 0.01 and initial times from 0 to 2 by 1, giving nine grid
  // names that are all distinct. Later lines in a case override these keys.
  const auto both = with(covs, times);
  // Worked example: CovarianceStep=5e-3 overrides 0.01, and the covariances 0.7 and 0.705 then
  // both appear as Co0.70, which is the repeat named. CovarianceMax=0.7 leaves one covariance, so
  // only the time and the kind of file can collide.
  struct Case { const char* what; std::vector<std::string> lines; std::string message; } cases[] = {
      {"distinct names", both, ""},
      {"covariance text cut to 0.70 twice", with(both, {"CovarianceStep=5e-3"}),
       "File name repeats: grid_Co0.70_IT+0_N20.txt (covariances 0.7 and 0.705)"},
      {"time text cut to +0.00 twice", with(covs, {"InitialTimeMin=0", "InitialTimeMax=0.01", "InitialTimeStep=1e-5"}),
       "File name repeats: grid_Co0.70_IT+0.00_N20.txt (initial times 0 and 1e-05)"},
      {"a step far below its text, over a huge sweep",
       with(covs, {"InitialTimeMin=0", "InitialTimeMax=1", "InitialTimeStep=1e-17"}),
       "File name repeats: grid_Co0.70_IT+0.000_N20.txt (initial times 0 and 1e-17)"},
      {"texts of different lengths cut alike, far apart",
       with(covs, {"InitialTimeMin=10", "InitialTimeMax=1010", "InitialTimeStep=20"}),
       "File name repeats: grid_Co0.70_IT+10_N20.txt (initial times 10 and 1010)"},
      {"texts of different lengths that stay distinct",
       with(covs, {"InitialTimeMin=10", "InitialTimeMax=990", "InitialTimeStep=20"}), ""},
      {"negative and positive times", with(covs, {"InitialTimeMin=-1", "InitialTimeMax=1", "InitialTimeStep=0.5"}), ""},
      {"grid pattern without %C", with(both, {"FilePatternGrid=g_%I.txt"}),
       "File name repeats: g_+0.txt (covariances 0.7 and 0.71)"},
      {"grid pattern without %I", with(both, {"FilePatternGrid=g_%C.txt"}),
       "File name repeats: g_0.70.txt (initial times 0 and 1)"},
      {"grid pattern without %I, one time", with(covs, {"FilePatternGrid=g_%C.txt", "InitialTimeMin=0", "InitialTimeMax=0"}), ""},
      {"Fisher pattern without %I", with(both, {"SaveGrid=False", "SaveFisherMatrix=True", "FilePatternFM=f.txt"}),
       "File name repeats: f.txt (initial times 0 and 1)"},
      {"Fisher time texts repeat", with(both, {"SaveGrid=False", "SaveFisherMatrix=True", "InitialTimeStep=.5"}),
       "File name repeats: fisher_IT+0..txt (initial times 0 and 0.5)"},
      {"grid and Fisher share a pattern",
       with(both, {"SaveFisherMatrix=True", "FilePatternGrid=x_%I.txt", "FilePatternFM=x_%I.txt", "CovarianceMax=0.7"}),
       "File name repeats: x_+0.txt (grid file and Fisher file, initial time 0)"},
      {"grid name is the table's", with(both, {"SaveDensityOfCovering=True", "FilePatternGrid=g_%I.txt",
                                              "CovarianceMax=0.7", "FilePatternDoC=g_+1.txt"}),
       "File name repeats: g_+1.txt (grid file and table)"},
      {"grid name without fields is the table's",
       with(covs, {"SaveDensityOfCovering=True", "FilePatternGrid=t.txt", "FilePatternDoC=t.txt", "CovarianceMax=0.7"}),
       "File name repeats: t.txt (grid file and table)"},
      {"Fisher name is the table's", with(both, {"SaveGrid=False", "SaveFisherMatrix=True", "SaveDensityOfCovering=True",
                                                "FilePatternFM=f%I", "FilePatternDoC=f+2_%D"}),
       ""},
      {"Fisher name is the table's, with %D", with(both, {"SaveGrid=False", "SaveFisherMatrix=True",
                                                          "SaveDensityOfCovering=True", "FilePatternFM=f%I",
                                                          "FilePatternDoC=f+%D"}),
       ""},
      {"Fisher name is the table's, exactly", with(both, {"SaveGrid=False", "SaveFisherMatrix=True",
                                                          "SaveDensityOfCovering=True", "FilePatternFM=f%I",
                                                          "FilePatternDoC=f+2"}),
       "File name repeats: f+2 (Fisher file and table)"},
      {"kinds switched off", with(both, {"SaveGrid=False", "FilePatternGrid=same", "FilePatternFM=same"}), ""},
      {"the table run writes one file", with(both, {"SetDataLength=5", "FilePatternGrid=same"}), ""},
      {"a stuck step", with(covs, {"InitialTimeMin=1e20", "InitialTimeMax=2e20", "InitialTimeStep=1"}),
       "InitialTimeStep too small: adding it no longer changes 1e+20"},
      {"an infinite end", with(covs, {"InitialTimeMin=0", "InitialTimeMax=1e999", "InitialTimeStep=1"}),
       "InitialTimeMax is not a finite number: inf"},
  };
  // The label is streamed so that a failing case can be told apart from the others in the output.
  for (const auto& c : cases) EXPECT_EQ(check(c.lines), c.message) << c.what;
}

// Against every name formed, on small random runs: a repeat is reported
// exactly when two of the run's files share a name.
TEST(NameCheck, AgreesWithFormingEveryNameOnSmallRuns) {
  // The fixed seed makes every run repeatable. The outcome counts checked at the end are met by
  // the draws of this seed.
  std::mt19937 random(13);
  auto pick = [&](const std::vector<std::string>& v) { return v[random() % v.size()]; };
  const std::vector<std::string> covMins = {"0", "0.7", "0.75", "0.123456789", "0.999"};
  // An empty step matches no value, as FilePatternGrid= does in SettingsTest, so the key keeps its
  // default step.
  const std::vector<std::string> covSteps = {"0.01", "5e-3", "0.05", "0.1", ".1", "1", "0.0001", "", "0.33"};
  const std::vector<std::string> timeMins = {"0", "-1", "10", "-0.5", "95", "1e-7", "-1000"};
  const std::vector<std::string> timeSteps = {"1", "0.5", ".5", "20", "1e-5", "0.25", "7", "",
                                              "1000000", "100000", "33.3", "1e3"};
  // The patterns mix names with both fields, one field or none. This lets names collide within one
  // kind, across grid, Fisher and table files, and between a grid name and the table's.
  const std::vector<std::string> patterns = {"grid_Co%C_IT%I_N%N.txt", "g_%I.txt", "g_%C.txt", "x_%I.txt",
                                             "t.txt", "%%CI", "g%I%C", "f%I", "x%C", "DoC_DL%D_N%N.txt"};
  const std::vector<std::string> switches = {"True", "False"};
  int repeats = 0;
  for (int run = 0; run < 1500; ++run) {
    // Each minimum is parsed so that the maximum can be computed from it. It is then written back
    // with shortestText.
    const double covMin = parseReal(pick(covMins));
    const double timeMin = parseReal(pick(timeMins));
    const std::string timeStep = pick(timeSteps);
    std::vector<std::string> lines = {
        "CovarianceMin=" + shortestText(covMin),
        "CovarianceMax=" + shortestText(std::min(0.999, covMin + 0.001 * (random() % 40))),
        "CovarianceStep=" + pick(covSteps),
        "InitialTimeMin=" + shortestText(timeMin),
        "InitialTimeMax=" + shortestText(timeMin + (timeStep.empty() ? 1e6 : parseReal(timeStep)) * (random() % 60)),
        "InitialTimeStep=" + timeStep,
        "FilePatternGrid=" + pick(patterns),
        "FilePatternFM=" + pick(patterns),
        "FilePatternDoC=" + pick(patterns),
        "SaveGrid=" + pick(switches),
        "SaveFisherMatrix=" + pick(switches),
        "SaveDensityOfCovering=" + pick(switches),
    };
    const GridSettings s = settingsWith(lines);
    // found is the answer under test. The loops below recompute the same question by forming each
    // name.
    const std::optional<std::string> found = repeatedFileName(s, 64);

    // Every name of the run, in the order it writes them.
    std::set<std::string> names;
    bool repeated = false;
    std::size_t files = 0;
    auto add = [&](const std::string& name) {
      // The flag is set when insert finds the name already present, which is the second file with
      // that name.
      repeated |= !names.insert(name).second;
      ++files;
    };
    const SweepRange covariances = gridCovarianceSweep(s, 1e-12);
    const SweepRange times = gridInitialTimeSweep(s, 1e-12);
    // The brute force follows the order in which a run writes its files: for each covariance, its
    // grid pattern over every time; then one Fisher file per time; then a single table.
    if (s.isTrue(SaveGrid))
      forEachStep(covariances, [&](double c) {
        const std::string pattern = gridPattern(s, c);
        forEachStep(times, [&](double t) { add(gridFileName(s, pattern, t)); });
      });
    if (s.isTrue(SaveFisherMatrix)) forEachStep(times, [&](double t) { add(fisherFileName(s, t)); });
    if (s.isTrue(SaveDensityOfCovering)) add(tableFileName(s, 64));
    // The smallest covariance step, 0.0001, over the widest range, 0.039, gives about 391
    // covariances. Times 60 initial times, that stays well under this bound, and the assert stops
    // the test if a draw ever produces a runaway sweep.
    ASSERT_LT(files, 100'000u);
    // The message and the run's lines are printed so that a failing draw can be rebuilt as a fixed
    // case.
    EXPECT_EQ(found.has_value(), repeated) << found.value_or("no repeat found") << "\n"
                                           << ::testing::PrintToString(lines);
    if (found) {
      ++repeats;
      // The name reported is one of the run's.
      const std::string name = found->substr(19, found->find(" (") - 19);
      EXPECT_TRUE(names.count(name)) << *found;
    }
  }
  // Both outcomes are well represented.
  EXPECT_GT(repeats, 300);
  EXPECT_LT(repeats, 1200);
}

// The optional form gives the same message and throws nothing for a repeat.
TEST(NameCheck, OptionalForm) {
  // No time keys are given, so InitialTimeMin and InitialTimeMax default to -1, giving one time
  // that appears as IT-. The covariances 0.7 and 0.705 still share Co0.70.
  const GridSettings s = settingsWith({"CovarianceMin=0.7", "CovarianceMax=0.72", "CovarianceStep=5e-3"});
  EXPECT_EQ(repeatedFileName(s, 64).value_or(""),
            "File name repeats: grid_Co0.70_IT-_N20.txt (covariances 0.7 and 0.705)");
  // With only defaults there is one covariance, 0.75, and one time, so the single grid file cannot
  // repeat.
  EXPECT_FALSE(repeatedFileName(settingsWith({}), 64));
}

}  // namespace
}  // namespace covergrid
