#include "ErfaModel.h"

#include <erfa.h>
#include <erfam.h>

#include <charconv>
#include <cmath>

namespace covergrid::ephemeris {

double obliquityJ2000() { return 84381.406 * ERFA_DAS2R; }

Instant makeInstant(double day, double seconds) {
  const double wholeDay = std::floor(day - 0.5) + 0.5;
  seconds += (day - wholeDay) * ERFA_DAYSEC;
  const double days = std::floor(seconds / ERFA_DAYSEC);
  return {wholeDay + days, seconds - days * ERFA_DAYSEC};
}

namespace {

// The digits text[at, at + width) as a number, or -1 when they are not all digits.
int digits(const std::string& text, std::size_t at, std::size_t width) {
  if (at + width > text.size()) return -1;
  int value = 0;
  for (std::size_t k = at; k < at + width; ++k) {
    if (text[k] < '0' || text[k] > '9') return -1;
    value = 10 * value + (text[k] - '0');
  }
  return value;
}

}  // namespace

std::optional<Instant> parseUtc(const std::string& given) {
  std::string text = given;
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  // YYYY-MM-DD, then optionally Thh:mm:ss with an optional fraction.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  int hour = 0, minute = 0;
  double second = 0;
  if (text.size() > 10) {
    if (text.size() < 19 || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    hour = digits(text, 11, 2);
    minute = digits(text, 14, 2);
    if (digits(text, 17, 2) < 0) return std::nullopt;
    if (text.size() > 19 && (text[19] != '.' || text.size() == 20)) return std::nullopt;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data() + 17, end, second, std::chars_format::fixed);
    if (ec != std::errc() || ptr != end) return std::nullopt;
  }
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0) return std::nullopt;
  if (hour > 23 || minute > 59 || second >= 61) return std::nullopt;
  double d1 = 0, d2 = 0;
  // Negative status: no such date or time; +2 and +3: a second 60 on a day without a leap second.
  const int status = eraDtf2d("UTC", year, month, day, hour, minute, second, &d1, &d2);
  if (status < 0 || status >= 2) return std::nullopt;
  double tai1 = 0, tai2 = 0;
  if (eraUtctai(d1, d2, &tai1, &tai2) < 0) return std::nullopt;
  return makeInstant(tai1, tai2 * ERFA_DAYSEC);
}

Instant gpsToTai(double gpsSeconds) {
  // 1980-01-06T00:00:00 UTC is JD 2444244.5; TAI was 19 s ahead of it.
  return makeInstant(2444244.5, gpsSeconds + 19.0);
}

namespace {

constexpr double dms(double degrees, double minutes, double seconds) {
  return (degrees + minutes / 60.0 + seconds / 3600.0) * ERFA_DPI / 180.0;
}

}  // namespace

const std::vector<NamedDetector>& namedDetectors() {
  static const std::vector<NamedDetector> table = {
      {"H1", "LIGO Hanford", {dms(46, 27, 18.528), -dms(119, 24, 27.5657), 142.554}},
      {"L1", "LIGO Livingston", {dms(30, 33, 46.4196), -dms(90, 46, 27.2654), -6.574}},
      {"V1", "Virgo", {dms(43, 37, 53.0880), dms(10, 30, 16.1885), 53.238}},
      {"G1", "GEO600", {dms(52, 14, 42.528), dms(9, 48, 25.894), 114.425}},
      // Known here to about 100 m only.
      {"K1", "KAGRA", {dms(36.4118, 0, 0), dms(137.3066, 0, 0), 414.0}},
  };
  return table;
}

std::optional<Site> detectorByName(const std::string& name) {
  for (const auto& d : namedDetectors())
    if (name == d.name) return d.site;
  return std::nullopt;
}

TwoPart sampleTai(const ErfaModel& m, std::uint64_t i) {
  return {m.start.day, (m.start.seconds + static_cast<double>(i) * m.interval) / ERFA_DAYSEC};
}

namespace {

// The site's geocentric terrestrial position, metres.
void siteMetres(const Site& s, double xyz[3]) {
  eraGd2gc(ERFA_WGS84, s.longitude, s.latitude, s.height, xyz);
}

// UT1 as a fraction of its day, counted from midnight.
double dayFraction(const TwoPart& jd) {
  const double f = std::fmod(jd.a + 0.5, 1.0) + std::fmod(jd.b, 1.0);
  return f - std::floor(f);
}

// TAI - UTC in seconds at 0h of the UTC day of utc, as eraUtcut1 takes it.
double taiMinusUtc(const TwoPart& utc) {
  int year = 0, month = 0, day = 0;
  double fraction = 0, seconds = 0;
  if (eraJd2cal(utc.a, utc.b, &year, &month, &day, &fraction) != 0) return 0;
  eraDat(year, month, day, 0.0, &seconds);
  return seconds;
}

}  // namespace

TimeScales timeScales(const ErfaModel& m, TwoPart tai) {
  TimeScales s;
  s.tai = tai;
  eraTaitt(tai.a, tai.b, &s.tt.a, &s.tt.b);
  // Status +1 (a date past the leap-second table, or before 1960) is reported
  // once for the whole span by timeWarnings.
  eraTaiutc(tai.a, tai.b, &s.utc.a, &s.utc.b);
  // UT1 is continuous while UTC jumps at a leap second: UT1 - TAI stays what
  // DUT1 makes it at the start, so UT1 - UTC grows by each leap second since.
  const TwoPart start = sampleTai(m, 0);
  TwoPart startUtc;
  eraTaiutc(start.a, start.b, &startUtc.a, &startUtc.b);
  const double leaps = taiMinusUtc(s.utc) - taiMinusUtc(startUtc);
  eraUtcut1(s.utc.a, s.utc.b, m.dut1 + leaps, &s.ut1.a, &s.ut1.b);
  double xyz[3];
  siteMetres(m.site, xyz);
  const double u = std::hypot(xyz[0], xyz[1]) / 1000.0, v = xyz[2] / 1000.0;
  const double dtdb = eraDtdb(s.tt.a, s.tt.b, dayFraction(s.ut1), m.site.longitude, u, v);
  s.tdb = {s.tt.a, s.tt.b + dtdb / ERFA_DAYSEC};
  return s;
}

std::vector<std::string> timeWarnings(const ErfaModel& m) {
  std::vector<std::string> lines;
  const auto yearOf = [](TwoPart jd) {
    int y = 0, mo = 0, d = 0;
    double f = 0;
    eraJd2cal(jd.a, jd.b, &y, &mo, &d, &f);
    return y;
  };
  const TwoPart first = sampleTai(m, 0), last = sampleTai(m, m.samples - 1);
  if (yearOf(first) < 1960)
    lines.push_back("warning: UTC does not exist before 1960; it is taken equal to TAI there");
  double delta = 0;
  int horizon = 1960;
  while (horizon < 2200 && eraDat(horizon, 1, 1, 0.0, &delta) != 1) ++horizon;
  if (yearOf(last) >= horizon)
    lines.push_back("warning: the span reaches past the leap-second table (from " + std::to_string(horizon) +
                    " on); leap seconds are assumed unchanged since the last one in the table");
  return lines;
}

Sample fullSample(const ErfaModel& m, std::uint64_t i) {
  const TimeScales ts = timeScales(m, sampleTai(m, i));
  double pvh[2][3], pvb[2][3];
  eraEpv00(ts.tdb.a, ts.tdb.b, pvh, pvb);
  double rc2t[3][3];
  eraC2t06a(ts.tt.a, ts.tt.b, ts.ut1.a, ts.ut1.b, m.xp, m.yp, rc2t);
  double xyz[3];
  siteMetres(m.site, xyz);
  Sample s;
  s.earth = {pvb[0][0] * ERFA_AULT, pvb[0][1] * ERFA_AULT, pvb[0][2] * ERFA_AULT};
  // Celestial = transpose(rc2t) * terrestrial.
  double d[3];
  for (int r = 0; r < 3; ++r) d[r] = (rc2t[0][r] * xyz[0] + rc2t[1][r] * xyz[1] + rc2t[2][r] * xyz[2]) / ERFA_CMPS;
  s.detector = {d[0], d[1], d[2]};
  return s;
}

double localRotationAngle(const ErfaModel& m) {
  const TimeScales ts = timeScales(m, sampleTai(m, 0));
  return eraAnp(eraEra00(ts.ut1.a, ts.ut1.b) + m.site.longitude);
}

FastEphemeris::FastEphemeris(const ErfaModel& m) : m_(m) {
  siteMetres(m_.site, siteTerrestrial_);
  for (double& v : siteTerrestrial_) v /= ERFA_CMPS;
}

FastEphemeris::Node FastEphemeris::makeNode(std::int64_t k) const {
  Node n;
  n.t = static_cast<double>(k) * m_.nodeSpacing;
  const TwoPart tai{m_.start.day, (m_.start.seconds + n.t) / ERFA_DAYSEC};
  const TimeScales ts = timeScales(m_, tai);
  n.tdbOffset = ((ts.tdb.a - ts.tt.a) + (ts.tdb.b - ts.tt.b)) * ERFA_DAYSEC;
  n.ut1MinusTai = ((ts.ut1.a - tai.a) + (ts.ut1.b - tai.b)) * ERFA_DAYSEC;
  double pvh[2][3], pvb[2][3];
  eraEpv00(ts.tdb.a, ts.tdb.b, pvh, pvb);
  for (int c = 0; c < 3; ++c) {
    n.earth[c] = pvb[0][c] * ERFA_AULT;
    n.velocity[c] = pvb[1][c] * ERFA_AULT / ERFA_DAYSEC;
  }
  eraC2i06a(ts.tt.a, ts.tt.b, n.c2i);
  double rpom[3][3];
  eraPom00(m_.xp, m_.yp, eraSp00(ts.tt.a, ts.tt.b), rpom);
  for (int r = 0; r < 3; ++r)
    n.site[r] = rpom[0][r] * siteTerrestrial_[0] + rpom[1][r] * siteTerrestrial_[1] + rpom[2][r] * siteTerrestrial_[2];
  return n;
}

void FastEphemeris::moveTo(std::int64_t k) {
  if (k == k_ && started_) return;
  if (k == k_ + 1 && started_) {
    n0_ = n1_;
  } else {
    n0_ = makeNode(k);
  }
  n1_ = makeNode(k + 1);
  k_ = k;
  started_ = true;
}

Sample FastEphemeris::sample(std::uint64_t i) {
  const double t = static_cast<double>(i) * m_.interval;
  moveTo(static_cast<std::int64_t>(std::floor(t / m_.nodeSpacing)));
  const Node &a = n0_, &b = n1_;
  const double s = (t - a.t) / m_.nodeSpacing;
  const auto lerp = [s](double x, double y) { return x + s * (y - x); };

  // UT1 - TAI is constant over the run, so the node's value serves every sample.
  const double era = eraEra00(m_.start.day, (m_.start.seconds + t + a.ut1MinusTai) / ERFA_DAYSEC);

  // The Earth: cubic Hermite in TDB from the nodes' positions and velocities.
  const double ta = a.t + a.tdbOffset, h = (b.t + b.tdbOffset) - ta;
  const double x = (t + lerp(a.tdbOffset, b.tdbOffset) - ta) / h;
  const double x2 = x * x, x3 = x2 * x;
  const double h00 = 2 * x3 - 3 * x2 + 1, h10 = (x3 - 2 * x2 + x) * h, h01 = -2 * x3 + 3 * x2,
               h11 = (x3 - x2) * h;
  double e[3];
  for (int c = 0; c < 3; ++c) e[c] = h00 * a.earth[c] + h10 * a.velocity[c] + h01 * b.earth[c] + h11 * b.velocity[c];

  // The detector: turned by the Earth-rotation angle, then from intermediate
  // to celestial axes by the transpose of the interpolated matrix.
  const double p0 = lerp(a.site[0], b.site[0]), p1 = lerp(a.site[1], b.site[1]), p2 = lerp(a.site[2], b.site[2]);
  const double ce = std::cos(era), se = std::sin(era);
  const double q[3] = {ce * p0 - se * p1, se * p0 + ce * p1, p2};
  double d[3];
  for (int r = 0; r < 3; ++r) {
    d[r] = 0;
    for (int c = 0; c < 3; ++c) d[r] += lerp(a.c2i[c][r], b.c2i[c][r]) * q[c];
  }
  return {{e[0], e[1], e[2]}, {d[0], d[1], d[2]}};
}

void writeErfaFiles(const ErfaModel& m, const std::filesystem::path& folder) {
  FastEphemeris fast(m);
  const double dt = m.interval;
  writeRecordFiles(
      folder, m.samples,
      [&](std::uint64_t first, std::size_t count, Position* earth, Position* detector) {
        for (std::size_t k = 0; k < count; ++k) {
          const Sample s = fast.sample(first + k);
          earth[k] = {s.earth.x / dt, s.earth.y / dt, s.earth.z / dt};
          detector[k] = {s.detector.x / dt, s.detector.y / dt, s.detector.z / dt};
        }
      },
      localRotationAngle(m), obliquityJ2000());
}

}  // namespace covergrid::ephemeris
