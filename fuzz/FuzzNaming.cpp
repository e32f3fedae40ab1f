// Arbitrary patterns, step texts and values: names form without a crash, the
// value texts keep their cut lengths and a placeholder-free pattern is kept.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/FileNaming.h"

#include "fuzz/Require.h"

using namespace covergrid;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 * sizeof(double) + sizeof(std::uint32_t)) return 0;
  double covariance, time;
  std::uint32_t length;
  std::memcpy(&covariance, data, sizeof covariance);
  std::memcpy(&time, data + 8, sizeof time);
  std::memcpy(&length, data + 16, sizeof length);
  // The rest: pattern, covariance step text and time step text, split at '\n'.
  std::string rest(reinterpret_cast<const char*>(data) + 20, size - 20);
  std::vector<std::string> parts(3);
  for (std::size_t i = 0, part = 0; i < rest.size(); ++i) {
    if (rest[i] == '\n' && part < 2) ++part;
    else parts[part] += rest[i];
  }
  std::vector<std::string> lines;
  lines.push_back("FilePatternGrid=" + parts[0]);
  lines.push_back("FilePatternFM=" + parts[0]);
  lines.push_back("FilePatternDoC=" + parts[0]);
  lines.push_back("CovarianceStep=" + parts[1]);
  lines.push_back("InitialTimeStep=" + parts[2]);
  // Last, so that a key text inside a fuzzed value cannot empty a path or
  // give a design key a value that stops the run.
  for (const char* p :
       {"PathSSB=a", "PathDet=b", "PathDetSSB=c", "PathSave=out", "Covering=Metric", "Lattice=Standard",
        "Coverage=1", "Search=AllSky", "Spindowns=1"})
    lines.push_back(p);
  GridSettings s(lines);

  require(covarianceText(s, covariance).size() <= s[CovarianceStep].textValue.size());
  require(initialTimeText(s, time).size() <= s[InitialTimeStep].textValue.size() + 1);
  const std::string grid = gridFileName(s, gridPattern(s, covariance), time);
  const std::string fisher = fisherFileName(s, time);
  const std::string table = tableFileName(s, length);
  // A pattern without any placeholder names every step's file the same.
  auto keptWithoutPlaceholder = [&](Key k, const std::string& name) {
    const std::string& pattern = s[k].textValue;
    require(pattern.find('%') != std::string::npos || name == pattern);
  };
  keptWithoutPlaceholder(FilePatternGrid, grid);
  keptWithoutPlaceholder(FilePatternFM, fisher);
  keptWithoutPlaceholder(FilePatternDoC, table);
  require(outputPath(s, grid).size() == s[PathSave].textValue.size() + 1 + grid.size());
  return 0;
}
