/*
 * Turns the lines of a settings section into one tested record per key. testSettings scans every
 * line for every key text and keeps the last occurrence of each. It parses numbers for the first
 * eight keys, replaces out-of-range or ill-formed values with defaults (recording each
 * replacement), and notes the first fatal failure. parseSettings throws that failure. The reading
 * functions supply the lines from a file, starting at the [Grid.Settings] line, and GridSettings
 * keeps the resulting records.
 */
#include "config/Settings.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "config/InputFile.h"

namespace covergrid {

const std::array<std::string, keyCount> settingKeys = {
    "CovarianceMin=",   "CovarianceMax=",         "CovarianceStep=",  "InitialTimeMin=",
    "InitialTimeMax=",  "InitialTimeStep=",       "NfftExpLength=",   "SetDataLength=",
    "PathSSB=",         "PathDet=",               "PathDetSSB=",      "PathSave=",
    "FilePatternGrid=", "FilePatternFM=",         "FilePatternDoC=",  "SaveGrid=",
    "SaveFisherMatrix=", "SaveDensityOfCovering=", "Chop=",           "Quiet=",
    "Search=",          "SayHello=",              "Covering=",        "Lattice=",
    "Coverage=",        "Spindowns=",
};

std::size_t findKey(const std::string& line, std::size_t k) {
  std::size_t at = line.find(settingKeys[k]);
  // The older keys match at their first occurrence anywhere in the line. For a design key, each
  // match preceded by a word character is skipped by searching again one position further, until a
  // match at the line start or after a non-word character, or none.
  if (k < firstDesignKey) return at;
  auto wordChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  while (at != std::string::npos && at > 0 && wordChar(line[at - 1])) at = line.find(settingKeys[k], at + 1);
  return at;
}

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The key's name as the user writes it, for messages.
std::string keyName(Key k) { return settingKeys[k].substr(0, settingKeys[k].size() - 1); }

// Position after leading white space and an optional sign; sets negative.
std::size_t skipSpaceAndSign(std::string_view t, bool& negative) {
  std::size_t i = 0;
  while (i < t.size() && isSpace(t[i])) ++i;
  negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = (t[i++] == '-');
  return i;
}

}  // namespace

// Scans the longest atof-style prefix by hand, counting digits and where the first significant
// digit lies. It then hands exactly that prefix, without its sign, to from_chars, which ignores
// the locale. The sign is applied last, so "-0" gives negative zero.
double parseReal(std::string_view t) {
  bool negative;
  const std::size_t start = skipSpaceAndSign(t, negative);
  std::size_t i = start;
  std::size_t digits = 0;
  bool nonZeroSeen = false;
  long long intDigits = 0, leadingFractionZeros = 0;
  while (i < t.size() && isDigit(t[i])) {
    if (t[i] != '0') nonZeroSeen = true;
    // intDigits counts integer digits from the first nonzero one, so "007.5" gives 1. Together
    // with leadingFractionZeros it places the first significant digit for the overflow test below.
    if (nonZeroSeen) ++intDigits;
    ++i, ++digits;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) {
      if (!nonZeroSeen) {
        if (t[i] == '0') ++leadingFractionZeros;
        else nonZeroSeen = true;
      }
      ++i, ++digits;
    }
  }
  // With no digit before or after the point ("", ".", "-", "e5"), no number begins, and 0 is
  // returned.
  if (digits == 0) return 0.0;
  std::size_t end = i;
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    bool expNegative;
    std::size_t j = i + 1;
    expNegative = false;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) expNegative = (t[j++] == '-');
    if (j < t.size() && isDigit(t[j])) {
      while (j < t.size() && isDigit(t[j])) {
        // The exponent stops growing at a billion, far beyond any double's range, so a long run of
        // digits cannot overflow it; the digits are still consumed.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[j] - '0');
        ++j;
      }
      if (expNegative) exponent = -exponent;
      // end moves past the exponent only when a digit follows "e" and its sign, so "2e" and "2e+"
      // read as 2.
      end = j;
    }
  }
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(t.data() + start, t.data() + end, value,
                                         std::chars_format::general);
  // from_chars reports out of range for both overflow and underflow, and the decimal magnitude
  // tells them apart. "1e400" has intDigits 1 and exponent 400, giving magnitude 401, so infinity.
  // "0.001e-400" has 2 leading fraction zeros, giving -400 - 2 = -402, so 0.
  if (ec == std::errc::result_out_of_range) {
    const long long magnitude = exponent + (intDigits > 0 ? intDigits : -leadingFractionZeros);
    value = (nonZeroSeen && magnitude > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != t.data() + end) {
    value = 0.0;  // cannot happen for the prefix matched above
  }
  return negative ? -value : value;
}

std::int32_t parseInt(std::string_view t) {
  bool negative;
  std::size_t i = skipSpaceAndSign(t, negative);
  long long v = 0;
  // Digits past the cap are still consumed but no longer added, so v stays above the 32-bit range
  // and saturates below.
  constexpr long long cap = 1LL << 40;  // far beyond 32 bits; keeps the sum exact
  while (i < t.size() && isDigit(t[i])) {
    if (v < cap) v = v * 10 + (t[i] - '0');
    ++i;
  }
  if (negative) v = -v;
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Every line is tested against every key. A later line overwrites the entry and lineOf of an
// earlier one, so the last occurrence in the section wins. One line can set several keys, each
// taking the rest of the line after its own text.
TestedSettings testSettings(const std::vector<std::string>& lines) {
  TestedSettings t;
  // npos marks a key that no line set; the design-key tests below rely on it to tell an absent key
  // from a misspelt one.
  t.lineOf.fill(std::string::npos);
  auto& e = t.entries;
  e.resize(keyCount);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    for (std::size_t k = 0; k < keyCount; ++k) {
      const std::size_t at = findKey(line, k);
      if (at == std::string::npos) continue;
      SettingEntry r;
      r.key = static_cast<std::int32_t>(k);
      r.textValue = line.substr(at + settingKeys[k].size());
      r.realValue = -1.0;
      r.intValue = -1;
      // Keys 0 to 5 are reals and 6 to 7 integers, by enum order. An absent key keeps the default
      // entry from resize: realValue -1, intValue 0, empty text.
      if (k <= InitialTimeStep) r.realValue = parseReal(r.textValue);
      else if (k <= SetDataLength) r.intValue = parseInt(r.textValue);
      e[k] = std::move(r);
      t.lineOf[k] = i;
    }
  }

  auto replace = [&](Key k, const char* test) { t.replaced.push_back({k, e[k].textValue, test}); };
  auto& covMin = e[CovarianceMin].realValue;
  // An absent covariance key fails this test too, through its default -1. CovarianceMin then
  // becomes 0.75, and because this test runs first, an absent CovarianceMax takes that final
  // CovarianceMin.
  if (covMin < 0 || covMin >= 1) { replace(CovarianceMin, "below 0, or 1 and above"); covMin = 0.75; }
  auto& covMax = e[CovarianceMax].realValue;
  if (covMax < 0 || covMax >= 1) { replace(CovarianceMax, "below 0, or 1 and above"); covMax = covMin; }
  if (e[CovarianceStep].realValue <= 0) { replace(CovarianceStep, "0 or below"); e[CovarianceStep].realValue = 1; }
  // Only InitialTimeMin is moved, to InitialTimeMax. Two absent times both stay -1, and their
  // difference of 0 passes.
  if (e[InitialTimeMax].realValue - e[InitialTimeMin].realValue < 0) {
    replace(InitialTimeMin, "above InitialTimeMax");
    e[InitialTimeMin].realValue = e[InitialTimeMax].realValue;
  }
  if (e[InitialTimeStep].realValue <= 0) { replace(InitialTimeStep, "0 or below"); e[InitialTimeStep].realValue = 1000000; }
  // An absent NfftExpLength reads as 0 and so becomes 20; an absent SetDataLength stays 0, which
  // passes.
  if (e[NfftExpLength].intValue <= 1) { replace(NfftExpLength, "1 or below"); e[NfftExpLength].intValue = 20; }
  if (e[SetDataLength].intValue < 0) { replace(SetDataLength, "below 0"); e[SetDataLength].intValue = 0; }

  // The failure.empty() guards keep only the first message, in the order PathSSB, PathDet,
  // PathDetSSB, then PathSave.
  for (Key k : {PathSSB, PathDet, PathDetSSB})
    if (t.failure.empty() && e[k].textValue.empty()) t.failure = "Can't find " + keyName(k);
  if (t.failure.empty() && e[PathSave].textValue.empty()) t.failure = "Can't open " + keyName(PathSave);

  const char* patterns[] = {"grid_Co%C_IT%I_N%N.txt", "fisher_IT%I.txt", "DoC_DL%D_N%N.txt"};
  for (Key k : {FilePatternGrid, FilePatternFM, FilePatternDoC})
    if (e[k].textValue.empty()) {
      replace(k, "empty");
      // patterns is indexed by the key's offset from FilePatternGrid, so its order must follow the
      // order of the three keys.
      e[k].textValue = patterns[k - FilePatternGrid];
    }

  auto normalise = [&](Key k, const char* fallback) {
    // The comparison is exact: "true" or "True " with a trailing blank is replaced by the fallback
    // and recorded.
    if (e[k].textValue != "True" && e[k].textValue != "False") {
      replace(k, "not exactly True or False");
      e[k].textValue = fallback;
    }
  };
  normalise(SaveGrid, "True");
  normalise(SaveFisherMatrix, "False");
  normalise(SaveDensityOfCovering, "False");
  normalise(Chop, "False");
  normalise(Quiet, "True");
  if (e[Search].textValue != "AllSky" && e[Search].textValue != "Directed") {
    replace(Search, "not exactly AllSky or Directed");
    e[Search].textValue = "AllSky";
  }
  normalise(SayHello, "False");

  // A design key changes what the grid is; a misspelt value must not quietly
  // give the other grid, so it stops the run instead of falling back.
  auto design = [&](Key k, const char* standard, const char* other) {
    std::string& text = e[k].textValue;
    // An absent design key takes its standard word without a replacement record. Only a present
    // key with another text sets the failure.
    if (t.lineOf[k] == std::string::npos) text = standard;
    else if (text != standard && text != other && t.failure.empty())
      t.failure = keyName(k) + " must be " + standard + " or " + other + ", not \"" + text + "\"";
  };
  design(Covering, "Metric", "Exact");
  design(Lattice, "Standard", "Thin");
  // Coverage: the whole text is one decimal number η with 0 < η <= 1.
  {
    SettingEntry& r = e[Coverage];
    if (t.lineOf[Coverage] == std::string::npos) {
      r.textValue = "1";
      r.realValue = 1.0;
    } else {
      const std::string& text = r.textValue;
      double v = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
      // from_chars must consume the whole text, so "0.5 " or "50%" fails, unlike the lenient
      // parseReal used for the older keys. A refused value still leaves realValue 1, so coverage()
      // reads a valid η.
      const bool number = !text.empty() && ec == std::errc() && end == text.data() + text.size();
      const bool inRange = number && v > 0 && v <= 1;  // false for NaN too
      r.realValue = inRange ? v : 1.0;
      if (!inRange && t.failure.empty())
        t.failure = keyName(Coverage) + " must be a number above 0 and at most 1, not \"" + text + "\"";
    }
  }
  // Spindowns: the whole text is 1, 2 or 3; another count would silently give
  // another dimension of grid, so it stops the run.
  {
    SettingEntry& r = e[Spindowns];
    // An absent Spindowns is given the text "1", so the same test passes. A refused count leaves
    // intValue at 1.
    if (t.lineOf[Spindowns] == std::string::npos) r.textValue = "1";
    const std::string& text = r.textValue;
    const bool valid = text == "1" || text == "2" || text == "3";
    r.intValue = valid ? text[0] - '0' : 1;
    if (!valid && t.failure.empty()) t.failure = keyName(Spindowns) + " must be 1, 2 or 3, not \"" + text + "\"";
  }
  return t;
}

std::vector<SettingEntry> parseSettings(const std::vector<std::string>& lines) {
  TestedSettings t = testSettings(lines);
  if (!t.failure.empty()) throw std::runtime_error(t.failure);
  return std::move(t.entries);
}

std::vector<std::string> readLines(std::istream& in) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // A line ended by CR LF (a file written on Windows) reads without its CR.
    if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::size_t sectionStart(const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("[Grid.Settings]") != std::string::npos) return i;
  return lines.size();
}

std::vector<std::string> readSectionLines(std::istream& in) {
  std::vector<std::string> lines = readLines(in);
  // sectionStart gives lines.size() when no header exists, so the erase leaves no lines, and every
  // key is then absent.
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(sectionStart(lines)));
  return lines;
}

namespace {

std::ifstream openSettingsFile(const std::filesystem::path& file) {
  // Only a regular file (or a link to one) is a settings file.
  std::ifstream in = openRegularFile(file, std::ios::in);
  if (!in.is_open()) throw std::runtime_error("Can't open file: " + file.string());
  return in;
}

}  // namespace

std::vector<std::string> readSettingsFile(const std::filesystem::path& file) {
  std::ifstream in = openSettingsFile(file);
  return readSectionLines(in);
}

std::vector<std::string> readAllSettingsLines(const std::filesystem::path& file) {
  std::ifstream in = openSettingsFile(file);
  return readLines(in);
}

GridSettings::GridSettings() : GridSettings("grid.ini") {}

// The file's lines are read and parsed before the object exists, so a failure to open or a failed
// test leaves no GridSettings.
GridSettings::GridSettings(const std::filesystem::path& file)
    : entries_(parseSettings(readSettingsFile(file))) {}

GridSettings::GridSettings(const std::vector<std::string>& sectionLines)
    : entries_(parseSettings(sectionLines)) {}

}  // namespace covergrid
