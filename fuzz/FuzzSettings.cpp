// Arbitrary grid.ini text: the reader and its tests never crash, and a store
// that passes holds only valid records.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "config/Settings.h"
#include "config/SettingsReport.h"

#include "fuzz/Require.h"

using namespace covergrid;

namespace {
// A switch key counts as valid only when its text is exactly True or False, with that case.
bool isSwitch(const std::string& t) { return t == "True" || t == "False"; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // There are two streams over the same text. The report reads whole lines from one, and the
  // parser reads section lines from the other, so neither read moves the other's position.
  std::istringstream in(text), all(text);
  // The report of the same text never throws and holds the parser's values.
  const SettingsReport report = reportSettings(readLines(all), 1e-12);
  std::vector<SettingEntry> e;
  try {
    e = parseSettings(readSectionLines(in));
  } catch (const std::runtime_error& err) {
    const std::string m = err.what();
    // A misspelt design key stops the run rather than give the other grid.
    const auto misspelt = [&](const char* start) { return m.rfind(start, 0) == 0; };
    // Only these messages may end a parse. Any other runtime_error message aborts the run as a
    // finding, and an exception of another type escapes and crashes, which also keeps the input.
    require(m == "Can't find PathSSB" || m == "Can't find PathDet" || m == "Can't find PathDetSSB" ||
            m == "Can't open PathSave" || misspelt("Covering must be Metric or Exact, not \"") ||
            misspelt("Lattice must be Standard or Thin, not \"") ||
            misspelt("Coverage must be a number above 0 and at most 1, not \"") ||
            misspelt("Spindowns must be 1, 2 or 3, not \""));
    // what() ends at a NUL byte that a misspelt value may hold.
    require(std::string(report.tested.failure.c_str()) == m);
    return 0;
  }
  // A successful parse must leave the report with no failure and one record for each key.
  require(report.tested.failure.empty() && report.keys.size() == keyCount);
  // Real values are compared bit for bit, so a NaN the report read the same way still matches,
  // where == would not.
  for (std::size_t k = 0; k < keyCount; ++k)
    require(report.tested.entries[k].textValue == e[k].textValue &&
            report.tested.entries[k].intValue == e[k].intValue &&
            std::memcmp(&report.tested.entries[k].realValue, &e[k].realValue, sizeof(double)) == 0);
  require(e.size() == keyCount);
  // A record's key is -1 or its own index, so e can be indexed directly by Key.
  for (std::size_t k = 0; k < keyCount; ++k) require(e[k].key == -1 || e[k].key == int(k));
  require(e[CovarianceMin].realValue >= 0 && e[CovarianceMin].realValue < 1);
  require(e[CovarianceMax].realValue >= 0 && e[CovarianceMax].realValue < 1);
  require(e[CovarianceStep].realValue > 0);
  require(e[InitialTimeStep].realValue > 0);
  // Infinite bounds pass these checks; only NaN is refused.
  require(!std::isnan(e[InitialTimeMin].realValue) && !std::isnan(e[InitialTimeMax].realValue));
  require(e[InitialTimeMin].realValue <= e[InitialTimeMax].realValue);
  require(e[NfftExpLength].intValue > 1);
  require(e[SetDataLength].intValue >= 0);
  for (Key k : {PathSSB, PathDet, PathDetSSB, PathSave, FilePatternGrid, FilePatternFM, FilePatternDoC})
    require(!e[k].textValue.empty());
  for (Key k : {SaveGrid, SaveFisherMatrix, SaveDensityOfCovering, Chop, Quiet, SayHello})
    require(isSwitch(e[k].textValue));
  require(e[Search].textValue == "AllSky" || e[Search].textValue == "Directed");
  // The text must be the plain decimal form of the value, so spellings such as 01 or +2 cannot
  // pass.
  require(e[Spindowns].intValue >= 1 && e[Spindowns].intValue <= 3 &&
          e[Spindowns].textValue == std::to_string(e[Spindowns].intValue));
  require(e[Covering].textValue == "Metric" || e[Covering].textValue == "Exact");
  require(e[Lattice].textValue == "Standard" || e[Lattice].textValue == "Thin");
  require(e[Coverage].realValue > 0 && e[Coverage].realValue <= 1);
  return 0;
}
