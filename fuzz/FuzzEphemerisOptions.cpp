// Arbitrary command lines for covergrid-ephemeris (entries split at line
// feeds): either options within their documented ranges, or a UsageError
// with a one-line reason.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/ephemeris/EphemerisOptions.h"

#include "fuzz/Require.h"

using namespace covergrid::ephemeris;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') args.emplace_back();
    else args.back() += static_cast<char>(data[i]);
  }
  if (size == 0) args.clear();
  Options o;
  try {
    o = parseOptions(args);
  } catch (const UsageError& e) {
    const std::string m = e.what();
    require(!m.empty() && m.find('\n') == std::string::npos);
    return 0;
  }
  if (o.help || o.version) return 0;
  const Model& m = o.model;
  require(m.interval > 0 && std::isfinite(m.interval));
  require(m.samples >= 5);
  require(std::fabs(m.latitude) <= pi / 2 && std::fabs(m.longitude) <= 2 * pi && std::fabs(m.orbitLongitude) <= 2 * pi);
  require(!o.folder.empty());
  if (o.kind == ModelKind::analytic) return 0;
  const ErfaModel& e = o.erfa;
  require(e.interval == m.interval && e.samples == m.samples);
  require(std::isfinite(e.start.day) && std::isfinite(e.start.seconds));
  // The whole span lies in the ephemeris's range.
  const TwoPart first = sampleTai(e, 0), last = sampleTai(e, e.samples - 1);
  require(first.a + first.b >= firstDay && last.a + last.b < endDay);
  require(std::fabs(e.site.latitude) <= pi / 2 && e.site.height >= -12000 && e.site.height <= 100000);
  require(std::fabs(e.dut1) <= 1);
  const double twoArcseconds = 2 * pi / (180.0 * 3600.0);
  require(std::fabs(e.xp) <= twoArcseconds && std::fabs(e.yp) <= twoArcseconds);
  // The first sample's time scales follow from them.
  const TimeScales t = timeScales(e, first);
  for (const TwoPart& p : {t.tai, t.tt, t.tdb, t.utc, t.ut1}) require(std::isfinite(p.a + p.b));
  for (const std::string& w : timeWarnings(e)) require(!w.empty() && w.find('\n') == std::string::npos);
  return 0;
}
