#include <cstdint>
#include <string>

#include "config/FileNaming.h"
#include "config/NameCheck.h"
#include "config/ResultFile.h"
#include "config/RunMonitor.h"
#include "config/Sweep.h"
#include "lattice/DoC.h"
#include "lattice/LatticeGenerator.h"

namespace covergrid {

void DoC::run() {
  const GridSettings& s = *settings;
  if (!s.isTrue(SaveDensityOfCovering) || s[SetDataLength].intValue == 0) return;
  const auto k = static_cast<std::uint32_t>(s[NfftExpLength].intValue);
  const auto l = static_cast<std::uint32_t>(s[SetDataLength].intValue);
  // Checked here too, so that a refused length leaves no empty table behind.
  requireExponentFits(k);
  requireFourierLength(fourierLength(k), l);
  // One file only; checked all the same, so that every run makes the check.
  checkDistinctNames(s, l, tolerance);

  const std::string path = outputPath(s, tableFileName(s, l));
  ResultFile table(path, "Can't open " + path);
  writeTableHeading(table.stream());
  const SweepRange sweep = tableSweep(s[CovarianceMin].realValue, s[CovarianceMax].realValue,
                                      s[CovarianceStep].realValue, tolerance, "CovarianceStep",
                                      "CovarianceMin", "CovarianceMax");
  std::size_t covariance = 0;
  forEachStep(sweep, [&](double c) {
    if (monitor) monitor->covarianceBegun(covariance++);
    writeTableRow(table.stream(), c, densityOfCovering(c, l, k));
  });
  table.close();
  if (monitor) monitor->written(ResultKind::table);
}

}  // namespace covergrid
