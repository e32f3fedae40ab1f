#include "EphemerisOptions.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>

namespace covergrid::ephemeris {

namespace {

const char* const optionNames[] = {"--interval", "--samples", "--days", "--latitude",
                                   "--longitude", "--orbit-longitude", "--output"};

double number(const std::string& option, const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
    throw UsageError(option + " needs a number, not '" + text + "'");
  return value;
}

std::uint64_t count(const std::string& option, const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end)
    throw UsageError(option + " needs a whole number, not '" + text + "'");
  return value;
}

double inRange(const std::string& option, double value, double low, double high, const char* what) {
  if (value < low || value > high) throw UsageError(option + " " + what);
  return value;
}

double radians(double degrees) { return degrees * pi / 180.0; }

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
  std::map<std::string, std::string> given;
  Options o;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--help") {
      o.help = true;
      continue;
    }
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    bool known = false;
    for (const char* n : optionNames) known = known || name == n;
    if (!known) {
      if (a.rfind("-", 0) == 0) throw UsageError("unknown option '" + a + "' (see --help)");
      throw UsageError("unexpected argument '" + a + "' (see --help)");
    }
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else {
      if (k + 1 == args.size()) throw UsageError(name + " needs a value");
      value = args[++k];
    }
    if (!given.emplace(name, value).second) throw UsageError(name + " is given twice");
  }
  if (o.help) return o;

  const auto value = [&](const char* name) -> std::optional<std::string> {
    const auto it = given.find(name);
    if (it == given.end()) return std::nullopt;
    return it->second;
  };
  Model& m = o.model;
  if (auto v = value("--interval")) {
    m.interval = number("--interval", *v);
    if (!(m.interval > 0)) throw UsageError("--interval must be a positive number of seconds");
  }
  if (auto v = value("--latitude"))
    m.latitude = radians(inRange("--latitude", number("--latitude", *v), -90, 90,
                                 "must lie between -90 and 90 degrees"));
  if (auto v = value("--longitude"))
    m.longitude = radians(inRange("--longitude", number("--longitude", *v), -360, 360,
                                  "must lie between -360 and 360 degrees"));
  if (auto v = value("--orbit-longitude"))
    m.orbitLongitude = radians(inRange("--orbit-longitude", number("--orbit-longitude", *v), -360, 360,
                                       "must lie between -360 and 360 degrees"));
  if (auto v = value("--output")) {
    if (v->empty()) throw UsageError("--output needs a folder name");
    o.folder = *v;
  }

  const auto samples = value("--samples");
  const auto days = value("--days");
  if (samples && days) throw UsageError("--samples and --days exclude each other");
  double wanted = std::floor(2.0 * siderealDay / m.interval);
  if (samples) wanted = static_cast<double>(count("--samples", *samples));
  if (days) {
    const double d = number("--days", *days);
    if (!(d > 0)) throw UsageError("--days must be a positive number of sidereal days");
    wanted = std::floor(d * siderealDay / m.interval);
  }
  if (wanted < 5) throw UsageError("too few samples: covergrid needs at least 5");
  if (wanted > maxSamples)
    throw UsageError("too many samples: at most " + std::to_string(maxSamples) + " fit in a file below 4 GiB");
  m.samples = static_cast<std::uint32_t>(wanted);
  return o;
}

std::string usageText() {
  return R"(Usage: covergrid-ephemeris [options]

Writes the three ephemeris files that covergrid reads, from an analytic model:
the Earth on a circular orbit about the solar-system barycentre (radius
499.004784 light-seconds, one turn per 365.256363 days, turned into equatorial
axes by the obliquity 0.4090928 rad) and a detector on the Earth's surface
(radius 6371 km) turning once per sidereal day (86164.0905 s). Positions are
in units of c*dt, as records of three little-endian doubles (x, y, z).

  earth_ssb.bin       Earth's centre relative to the barycentre   -> PathSSB
  detector_earth.bin  detector relative to the Earth's centre     -> PathDet
  detector_ssb.bin    detector relative to the barycentre, then two
                      more values: the detector's sidereal phase at
                      the start and the obliquity                 -> PathDetSSB

Options (a value follows as the next entry or after '='):
  --interval SECONDS        sampling interval dt (default 0.5)
  --samples N               number of samples (at least 5)
  --days D                  number of sidereal days instead of --samples,
                            rounded down to whole samples (default 2)
  --latitude DEGREES        detector latitude, north positive (default 46.455)
  --longitude DEGREES       detector longitude, east positive (default -119.408)
  --orbit-longitude DEGREES ecliptic longitude of the Earth at the start (default 0)
  --output FOLDER           folder for the three files, created if missing
                            (default: the current folder)
  --help                    show this text

The Greenwich sidereal angle is 0 at the first sample, so the detector's
sidereal phase at the start is its longitude.

Exit status: 0 on success, 1 when a file cannot be written, 2 for a command
line that cannot be used.
)";
}

}  // namespace covergrid::ephemeris
