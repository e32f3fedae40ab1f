// Arbitrary bytes in the three ephemeris files: either the series (and their
// moments) or one of the defined errors, never a read past the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ephemeris/EphemerisInput.h"
#include "ephemeris/Fisher.h"

#include "fuzz/Require.h"

using namespace covergrid;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  // Two length bytes pairs split the rest into PathSSB, PathDet and PathDetSSB;
  // lengths are scaled so that whole records are common.
  const std::size_t ssbLength = (data[0] | (data[1] << 8)) % 4096;
  const std::size_t detLength = (data[2] | (data[3] << 8)) % 4096;
  std::string_view rest(reinterpret_cast<const char*>(data) + 4, size - 4);
  // Copies, so that the sanitizer sees each file's exact end.
  const std::string ssb(rest.substr(0, std::min(ssbLength, rest.size())));
  rest.remove_prefix(ssb.size());
  const std::string det(rest.substr(0, std::min(detLength, rest.size())));
  rest.remove_prefix(det.size());
  const std::string detSsb(rest);
  const EphemerisPaths paths{"ssb", "det", "detssb"};
  try {
    const EphemerisSeries s = seriesFromBytes(ssb, det, detSsb, paths);
    require(s.sampleCount == ssb.size() / recordSize);
    require(s.seriesX.size() == s.sampleCount && s.seriesY.size() == s.sampleCount);
    try {
      const std::vector<double> m = timeMoments(s.seriesY, s.seriesX);
      require(m.size() == 9);
      require(fisherReduced(m, 0.5).size() == 16);
    } catch (const std::domain_error& e) {
      require(s.sampleCount < 5 && std::string(e.what()) == "To short data input.");
    }
  } catch (const std::runtime_error& e) {
    require(std::string(e.what()) == "Ephemeris file too short: det" && det.size() / recordSize < ssb.size() / recordSize);
  }
  return 0;
}
