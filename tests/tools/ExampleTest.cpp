/*
 * Checks that the bundled examples/grid.ini fits the ephemeris tool's default output. It reads the
 * settings, compares the three input paths with the file names the ephemeris writer uses, and
 * checks that the transform length covers the default sample count. It then runs both sweeps and
 * collects the names of the result files they produce. The covariance sweep must run first,
 * because the initial-time sweep pairs each time with every covariance value gathered so far.
 */
#include <gtest/gtest.h>

#include <set>

#include "config/FileNaming.h"
#include "config/Settings.h"
#include "config/Sweep.h"
#include "support/TestSupport.h"
#include "tools/ephemeris/EphemerisModel.h"

namespace covergrid::test {
namespace {

namespace eph = covergrid::ephemeris;

// The bundled example must fit what covergrid-ephemeris writes by default:
// the file names, a Fourier-transform length that holds the sample count, and
// sweeps whose result files all get names of their own.
TEST(Example, SettingsFitTheDefaultEphemeris) {
  const GridSettings s(fs::path(COVERGRID_SOURCE_DIR) / "examples" / "grid.ini");
  EXPECT_EQ(s[PathSSB].textValue, std::string("ephemeris/") + eph::earthFileName);
  EXPECT_EQ(s[PathDet].textValue, std::string("ephemeris/") + eph::detectorFileName);
  EXPECT_EQ(s[PathDetSSB].textValue, std::string("ephemeris/") + eph::sumFileName);
  EXPECT_EQ(s[PathSave].textValue, "out");
  EXPECT_EQ(s[SetDataLength].intValue, 0);  // the grid run
  for (Key k : {SaveGrid, SaveFisherMatrix, SaveDensityOfCovering}) EXPECT_TRUE(s.isTrue(k)) << k;

  // A value-initialised Model carries the default sample count the ephemeris tool writes.
  const std::uint32_t samples = eph::Model{}.samples;
  // Bounds the exponent so that the shift below stays well inside 64 bits.
  ASSERT_LT(s[NfftExpLength].intValue, 32);
  EXPECT_GE(std::uint64_t{1} << s[NfftExpLength].intValue, samples);
  EXPECT_EQ(tableFileName(s, samples), "DoC_DL344656_N19.txt");

  const double tolerance = 1e-12;
  std::vector<double> covarianceValues;
  std::vector<std::string> covariances, times;
  std::set<std::string> gridNames, fisherNames;
  // Fills covarianceValues, which the time sweep below reads.
  forEachStep(gridSweep(s[CovarianceMin].realValue, s[CovarianceMax].realValue, s[CovarianceStep].realValue,
                        tolerance, "CovarianceStep"),
              [&](double c) {
                covarianceValues.push_back(c);
                covariances.push_back(covarianceText(s, c));
              });
  forEachStep(gridSweep(s[InitialTimeMin].realValue, s[InitialTimeMax].realValue, s[InitialTimeStep].realValue,
                        tolerance, "InitialTimeStep"),
              [&](double t) {
                times.push_back(initialTimeText(s, t));
                fisherNames.insert(fisherFileName(s, t));
                // Six covariances times three initial times give 18 grid names; a set is used so
                // that any clash shows up as a smaller count.
                for (double c : covarianceValues) gridNames.insert(gridFileName(s, gridPattern(s, c), t));
              });
  EXPECT_EQ(covariances, (std::vector<std::string>{"0.70", "0.75", "0.80", "0.85", "0.90", "0.95"}));
  EXPECT_EQ(times, (std::vector<std::string>{"-0.5", "+0.0", "+0.5"}));
  EXPECT_EQ(fisherNames.size(), 3u);
  EXPECT_EQ(gridNames.size(), 18u);
  EXPECT_TRUE(gridNames.count("grid_Co0.70_IT+0.0_N19.txt"));
}

}  // namespace
}  // namespace covergrid::test
