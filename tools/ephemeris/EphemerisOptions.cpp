/*
 * Turns the command line of covergrid-ephemeris into Options in two passes. The first pass keeps
 * each known option's raw text in a map keyed by its name, rejecting unknown names, stray
 * arguments and repeats. The second pass reads that map: it picks the model, refuses options of
 * the other model, converts and range-checks the values, fixes the sample count and, for the ERFA
 * model, the start, span and place. The helpers turn text into numbers and throw UsageError naming
 * the option. usageText returns the help text.
 */
#include "EphemerisOptions.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>

namespace covergrid::ephemeris {

namespace {

// Only these names are accepted; --help and --version are matched whole before this table is
// searched, so they are not in it.
const char* const optionNames[] = {"--model", "--interval", "--samples", "--days", "--start", "--start-gps",
                                   "--detector", "--latitude", "--longitude", "--height", "--dut1",
                                   "--polar-motion", "--orbit-longitude", "--output"};
// Options that are refused when the other model is chosen; only the list for the model not chosen
// is checked.
const std::vector<std::string> analyticOnly = {"--orbit-longitude"};
const std::vector<std::string> erfaOnly = {"--start", "--start-gps", "--detector", "--height", "--dut1",
                                           "--polar-motion"};

// The whole text must parse as a finite double: trailing characters fail the ptr check, and "inf"
// or "nan" parse but fail isfinite.
double number(const std::string& option, const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
    throw UsageError(option + " needs a number, not '" + text + "'");
  return value;
}

// An unsigned decimal count: a minus sign fails to parse, and a count past the 64-bit range gives
// result_out_of_range, so both are usage errors.
std::uint64_t count(const std::string& option, const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end)
    throw UsageError(option + " needs a whole number, not '" + text + "'");
  return value;
}

// Bounds are inclusive, so --latitude=90 passes; the value reaches here already finite.
double inRange(const std::string& option, double value, double low, double high, const char* what) {
  if (value < low || value > high) throw UsageError(option + " " + what);
  return value;
}

double radians(double degrees) { return degrees * pi / 180.0; }

// The detector names joined by ", ", for the unknown-detector message.
std::string knownDetectors() {
  std::string names;
  for (const auto& d : namedDetectors()) names += std::string(names.empty() ? "" : ", ") + d.name;
  return names;
}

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
    if (a == "--version") {
      o.version = true;
      continue;
    }
    // When there is no '=', eq is npos and name is the whole entry.
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    bool known = false;
    for (const char* n : optionNames) known = known || name == n;
    if (!known) {
      // An entry starting with '-' is an unknown option; any other is a positional argument, which
      // this command never takes.
      if (a.rfind("-", 0) == 0) throw UsageError("unknown option '" + a + "' (see --help)");
      throw UsageError("unexpected argument '" + a + "' (see --help)");
    }
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (name == "--polar-motion") {
      if (k + 2 >= args.size()) throw UsageError("--polar-motion needs two values, XP and YP");
      value = args[k + 1] + "," + args[k + 2];
      k += 2;
    } else {
      // The next entry is taken as is, even when it starts with '-', so "--longitude -90" works.
      if (k + 1 == args.size()) throw UsageError(name + " needs a value");
      value = args[++k];
    }
    // The repeat check covers both spellings: "--interval=1 --interval 2" is a repeat.
    if (!given.emplace(name, value).second) throw UsageError(name + " is given twice");
  }
  // With --help or --version the value checks below are skipped, but unknown or repeated options
  // have already thrown in the loop.
  if (o.help || o.version) return o;

  const auto value = [&](const char* name) -> std::optional<std::string> {
    const auto it = given.find(name);
    if (it == given.end()) return std::nullopt;
    return it->second;
  };
  // Erfa is the default kind, so "erfa" leaves kind unchanged.
  if (auto v = value("--model")) {
    if (*v == "analytic") o.kind = ModelKind::analytic;
    else if (*v != "erfa") throw UsageError("--model must be erfa or analytic, not '" + *v + "'");
  }
  const bool erfa = o.kind == ModelKind::erfa;
  // For erfa this loops over analyticOnly, and for analytic over erfaOnly.
  for (const std::string& name : erfa ? analyticOnly : erfaOnly)
    if (given.count(name))
      throw UsageError(name + " applies only to --model " + (erfa ? "analytic" : "erfa"));

  Model& m = o.model;
  if (auto v = value("--interval")) {
    m.interval = number("--interval", *v);
    if (!(m.interval > 0)) throw UsageError("--interval must be a positive number of seconds");
    // Positions are written in units of c*dt: they must stay finite doubles.
    if (m.interval < minInterval)
      throw UsageError("--interval must be at least 1e-300 seconds: positions are written in units of c*dt");
  }
  // Latitude and longitude are stored in radians in the analytic model whatever the kind; for erfa
  // they are copied into the site further down.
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
  // The default is two sidereal days at the interval in force, as in floor(2 * 86164.0905 / 0.5) =
  // floor(344656.362) = 344656 at the default interval. The count is kept as a double so that a
  // large --samples is compared with maxSamples before it is narrowed.
  double wanted = std::floor(2.0 * siderealDay / m.interval);
  if (samples) wanted = static_cast<double>(count("--samples", *samples));
  if (days) {
    const double d = number("--days", *days);
    if (!(d > 0)) throw UsageError("--days must be a positive number of sidereal days");
    // --days 1 at --interval 1 gives floor(86164.0905) = 86164 samples.
    wanted = std::floor(d * siderealDay / m.interval);
  }
  // A small enough --days can round down below 5, and so can --samples.
  if (wanted < 5) throw UsageError("too few samples: covergrid needs at least 5");
  if (wanted > maxSamples)
    throw UsageError("too many samples: at most " + std::to_string(maxSamples) + ", the most covergrid reads");
  // wanted is a whole number between 5 and maxSamples here, so the cast is exact and samples - 1
  // cannot wrap.
  m.samples = static_cast<std::uint32_t>(wanted);
  // The time of the last sample, (samples - 1) * dt, must be a finite double.
  if (!std::isfinite(static_cast<double>(m.samples - 1) * m.interval))
    throw UsageError("the span of " + std::to_string(m.samples) + " samples at --interval " +
                     value("--interval").value_or("0.5") + " s is beyond the range of a double");
  // The analytic model needs nothing more; the start, place, DUT1 and polar motion are erfa
  // options.
  if (!erfa) return o;

  ErfaModel& e = o.erfa;
  // Both models share one interval and sample count, which are checked once above.
  e.interval = m.interval;
  e.samples = m.samples;

  const auto start = value("--start");
  const auto gps = value("--start-gps");
  if (start && gps) throw UsageError("--start and --start-gps exclude each other");
  if (!start && !gps) throw UsageError("--model erfa needs a start: --start DATE or --start-gps SECONDS");
  if (start) {
    // parseUtc returns the start as TAI, or nothing for text it cannot read or a date or time that
    // does not exist.
    const auto tai = parseUtc(*start);
    if (!tai) throw UsageError("--start needs a UTC date-time such as 2019-04-01T00:00:00, not '" + *start + "'");
    e.start = *tai;
  } else {
    e.start = gpsToTai(number("--start-gps", *gps));
  }
  // The span's first and last samples, as TAI Julian days.
  const TwoPart first = sampleTai(e, 0), last = sampleTai(e, e.samples - 1);
  // The sum of the two parts is compared; the upper bound is exclusive.
  if (first.a + first.b < firstDay || last.a + last.b >= endDay)
    throw UsageError("the span must lie between 1900-01-01 and 2100-01-01, the range of the Earth's ephemeris");

  const auto detector = value("--detector");
  // Any of the three place options given counts, even one that has no effect because --detector
  // wins.
  const bool place = given.count("--latitude") || given.count("--longitude") || given.count("--height");
  if (detector) {
    if (place) throw UsageError("--detector excludes --latitude, --longitude and --height");
    const auto site = detectorByName(*detector);
    if (!site) throw UsageError("unknown detector '" + *detector + "' (known: " + knownDetectors() + ")");
    e.site = *site;
  } else {
    // Latitude and longitude must come together; the height is optional and otherwise keeps the
    // site's default.
    if (!given.count("--latitude") || !given.count("--longitude"))
      throw UsageError("--model erfa needs a place: --detector NAME, or --latitude and --longitude");
    // These values were range-checked and turned into radians above.
    e.site.latitude = m.latitude;
    e.site.longitude = m.longitude;
    if (auto v = value("--height"))
      e.site.height = inRange("--height", number("--height", *v), -12000, 100000,
                              "must lie between -12000 and 100000 metres");
  }
  if (auto v = value("--dut1"))
    e.dut1 = inRange("--dut1", number("--dut1", *v), -1, 1, "must lie between -1 and 1 seconds");
  if (auto v = value("--polar-motion")) {
    // The split is at the first comma, so a second comma leaves text that the second number check
    // rejects.
    const std::size_t comma = v->find(',');
    if (comma == std::string::npos) throw UsageError("--polar-motion needs two values, XP and YP");
    // One arcsecond in radians, pi / 648000, so that xp and yp are stored in radians.
    const double arcsecond = pi / (180.0 * 3600.0);
    e.xp = arcsecond * inRange("--polar-motion", number("--polar-motion", v->substr(0, comma)), -2, 2,
                               "must lie between -2 and 2 arcseconds");
    e.yp = arcsecond * inRange("--polar-motion", number("--polar-motion", v->substr(comma + 1)), -2, 2,
                               "must lie between -2 and 2 arcseconds");
  }
  return o;
}

// The help text printed for --help; it is built only from fixed text.
std::string usageText() {
  return R"(Usage: covergrid-ephemeris --detector NAME --start DATE [options]
       covergrid-ephemeris --model analytic [options]

Writes the three ephemeris files that covergrid reads. Positions are in units
of c*dt (light-seconds divided by the sampling interval), as records of three
little-endian doubles (x, y, z), one per sample, in equatorial axes.

  earth_ssb.bin       Earth's centre relative to the barycentre   -> PathSSB
  detector_earth.bin  detector relative to the Earth's centre     -> PathDet
  detector_ssb.bin    detector relative to the barycentre, then two
                      more values: the detector's rotation angle at
                      the start and the obliquity                 -> PathDetSSB

--model erfa (the default) computes with ERFA, the IAU's fundamental
astronomy routines. Samples are uniform in TAI (GPS time + 19 s); TT = TAI +
32.184 s, TDB = TT + eraDtdb; UT1 follows TAI: UT1 - TAI is constant over
the run, UT1 = UTC + DUT1 at the start (UT1 - UTC grows by 1 s across each
leap second in the span, so the detector moves on smoothly). The Earth is eraEpv00's
barycentric Earth at TDB (ICRS axes); the detector is its geodetic WGS84 place
taken into GCRS axes by the IAU 2006/2000A CIO-based transformation. The
expensive parts are computed every 1800 s and interpolated (within 1 m of
the full per-sample computation for the detector, about 1 cm for the Earth,
mostly ERFA's own rounding); the Earth-rotation angle is computed at every
sample. The first trailing value is the detector's local Earth-rotation
angle at the start (ERA + east longitude, mod 2 pi, radians); the second the
J2000 mean obliquity, 84381.406 arcseconds, the obliquity of these axes.

--model analytic is a toy for tests, never for designing a search: a circular
orbit (499.004784 light-seconds, 365.256363 days) turned by the obliquity
0.4090928 rad, a spherical Earth (6371 km) turning uniformly (86164.0905 s)
with the sidereal angle 0 at the start, no precession. Its Earth is off the
real one by 0.3 to 5.4 light-seconds and its detector by up to 34 km; grids
designed from it fail to cover against a real ephemeris. Its first trailing
value is the detector's sidereal phase at the start (its longitude).

Options (a value follows as the next entry or after '='):
  --model erfa|analytic     the model (default erfa)
  --interval SECONDS        sampling interval dt (default 0.5, at least 1e-300)
  --samples N               number of samples (at least 5)
  --days D                  number of sidereal days instead of --samples,
                            rounded down to whole samples (default 2)
  --output FOLDER           folder for the three files, created if missing
                            (default: the current folder)
  --help                    show this text
  --version                 show the version

--model erfa:
  --start DATE              UTC of the first sample, ISO 8601:
                            2019-04-01T00:00:00, fractional seconds allowed
  --start-gps SECONDS       the first sample in GPS seconds instead
                            (since 1980-01-06T00:00:00 UTC)
  --detector NAME           a detector by name: H1 (LIGO Hanford), L1 (LIGO
                            Livingston), V1 (Virgo), G1 (GEO600), K1 (KAGRA,
                            known to about 100 m)
  --latitude DEGREES        or any place: geodetic WGS84 latitude, north positive
  --longitude DEGREES       east positive
  --height METRES           above the WGS84 ellipsoid (default 0)
  --dut1 SECONDS            UT1 - UTC at the start (default 0)
  --polar-motion XP YP      polar motion, arcseconds (default 0 0)
  Leaving out DUT1 (|DUT1| < 0.9 s) and polar motion (< 0.6") moves the
  detector by a few hundred metres at most; the Earth not at all. Dates past
  the leap-second table are accepted with a warning (leap seconds assumed
  unchanged); the span must lie between 1900 and 2100.

--model analytic:
  --latitude DEGREES        detector latitude, north positive (default 46.455)
  --longitude DEGREES       detector longitude, east positive (default -119.408)
  --orbit-longitude DEGREES ecliptic longitude of the Earth at the start (default 0)

One run at a time writes into a folder (a lock on FOLDER/.covergrid-ephemeris.lock):
a second run into it stops at once. The files are written under temporary
names of the run's own and published together when all three are complete;
a failure leaves the folder with the earlier run's files. SIGINT, SIGTERM and
SIGHUP remove the temporary files; the file-size limit (ulimit -f) is a failed
write.
Exit status: 0 on success, 1 when a file cannot be written, the folder is in
use or a value would not be finite, 2 for a command line that cannot be used,
128 + the signal's number after one of those signals.
)";
}

}  // namespace covergrid::ephemeris
