// Arbitrary grid.ini text: the reader and its tests never crash, and a store
// that passes holds only valid records.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "config/Settings.h"

#include "fuzz/Require.h"

using namespace covergrid;

namespace {
bool isSwitch(const std::string& t) { return t == "True" || t == "False"; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<SettingEntry> e;
  try {
    e = parseSettings(readSectionLines(in));
  } catch (const std::runtime_error& err) {
    const std::string m = err.what();
    require(m == "Can't find PathSSB" || m == "Can't find PathDet" || m == "Can't find PathDetSSB" ||
            m == "Can't open PathSave");
    return 0;
  }
  require(e.size() == keyCount);
  for (std::size_t k = 0; k < keyCount; ++k) require(e[k].key == -1 || e[k].key == int(k));
  require(e[CovarianceMin].realValue >= 0 && e[CovarianceMin].realValue < 1);
  require(e[CovarianceMax].realValue >= 0 && e[CovarianceMax].realValue < 1);
  require(e[CovarianceStep].realValue > 0);
  require(e[InitialTimeStep].realValue > 0);
  require(!std::isnan(e[InitialTimeMin].realValue) && !std::isnan(e[InitialTimeMax].realValue));
  require(e[InitialTimeMin].realValue <= e[InitialTimeMax].realValue);
  require(e[NfftExpLength].intValue > 1);
  require(e[SetDataLength].intValue >= 0);
  for (Key k : {PathSSB, PathDet, PathDetSSB, PathSave, FilePatternGrid, FilePatternFM, FilePatternDoC})
    require(!e[k].textValue.empty());
  for (Key k : {SaveGrid, SaveFisherMatrix, SaveDensityOfCovering, Chop, Quiet, SayHello})
    require(isSwitch(e[k].textValue));
  require(e[Search].textValue == "AllSky");
  return 0;
}
