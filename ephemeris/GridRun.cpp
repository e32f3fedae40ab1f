#include <optional>
#include <string>
#include <vector>

#include "config/FileNaming.h"
#include "config/ResultFile.h"
#include "config/Sweep.h"
#include "ephemeris/Read.h"
#include "lattice/LatticeGenerator.h"
#include "ephemeris/SearchGenerator.h"

namespace covergrid {

// The lattice generator and its density depend on the covariance only: each is
// computed once per covariance, at the point where the first file that needs it
// is made, so a failing length check strikes exactly where it would otherwise.
void Read::run() {
  const GridSettings& s = *settings;
  const SweepRange covariances = gridSweep(s[CovarianceMin].realValue, s[CovarianceMax].realValue,
                                           s[CovarianceStep].realValue, tolerance, "CovarianceStep");
  const SweepRange times = gridSweep(s[InitialTimeMin].realValue, s[InitialTimeMax].realValue,
                                     s[InitialTimeStep].realValue, tolerance, "InitialTimeStep");
  const auto exponent = static_cast<std::uint32_t>(s[NfftExpLength].intValue);
  const std::int32_t chop = s.isTrue(Chop) ? 1 : 0;
  // Densities of the covariance sweep, in sweep order, as far as the grid files got them.
  std::vector<double> densities;

  if (s.isTrue(SaveGrid)) {
    forEachStep(covariances, [&](double c) {
      const std::string pattern = gridPattern(s, c);
      std::optional<Matrix> g;
      forEachStep(times, [&](double t) {
        const std::string name = gridFileName(s, pattern, t);
        if (!g) {
          g = latticeGenerator(c, sampleCount, exponent);
          densities.push_back(densityOfGenerator(*g));
        }
        const auto values =
            covergrid::searchGenerator(*g, densities.back(), fisherReduced(t), c, tolerance, chop);
        ResultFile file(outputPath(s, name), "Can't open: " + name);
        writeFields(file.stream(), values);
        file.close();
      });
    });
  }

  if (s.isTrue(SaveFisherMatrix)) {
    forEachStep(times, [&](double t) {
      const std::string path = outputPath(s, fisherFileName(s, t));
      const Matrix f = fisherReduced(t);
      ResultFile file(path, "Can't open: " + path);
      writeFields(file.stream(), f);
      file.close();
    });
  }

  if (s[SetDataLength].intValue == 0 && s.isTrue(SaveDensityOfCovering)) {
    const std::string name = tableFileName(s, sampleCount);
    ResultFile file(outputPath(s, name), "Can't open: " + name);
    writeTableHeading(file.stream());
    std::size_t row = 0;
    forEachStep(covariances, [&](double c) {
      const double d =
          row < densities.size() ? densities[row] : densityOfCovering(c, sampleCount, exponent);
      ++row;
      writeTableRow(file.stream(), c, d);
    });
    file.close();
  }
}

}  // namespace covergrid
