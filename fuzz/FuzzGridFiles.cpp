// Arbitrary text as a grid file and as a Fisher file, read in memory as
// covergrid-certify reads them (extended values) and as the module reads them
// (doubles), and arbitrary name patterns matched against arbitrary names.
// The two readings accept the same texts; the texts a placeholder captures
// rebuild the name.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/certify/GridFiles.h"

#include "fuzz/Require.h"

using namespace covergrid;

namespace {

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Reads the text both ways; their outcomes agree. `extra` is 1 for a grid
// file (1 + n² numbers), 0 for a Fisher file (n²), n from 2 to 6.
template <class ExtendedReader, class Doubles>
void readBothWays(std::string_view text, std::size_t extra, ExtendedReader extended, Doubles doubles) {
  const std::string name = "f.txt";
  std::optional<std::vector<double>> values;
  std::string valuesFailure;
  std::size_t count = 0;
  try {
    values = doubles(text, name);
    count = values->size();
    bool fits = false;
    for (std::size_t n = 2; n <= 6; ++n) fits = fits || count == extra + n * n;
    require(fits);
  } catch (const MalformedInput& e) {
    valuesFailure = e.what();
    require(startsWith(valuesFailure, name + ": ") && valuesFailure.find('\n') == std::string::npos);
  }
  try {
    const std::vector<Extended> v = extended(text, name);
    require(v.size() == count);
    // Accepted in extended: the doubles accept it too, every one finite,
    // each the double nearest the extended value (or next to it: the
    // extended value itself is rounded once).
    require(values.has_value());
    for (std::size_t i = 0; i < count; ++i) {
      const double d = (*values)[i];
      require(std::isfinite(d));
      const double viaExtended = toDouble(v[i]);
      require(d == viaExtended || std::nextafter(d, viaExtended) == viaExtended);
    }
  } catch (const MalformedInput& e) {
    const std::string m = e.what();
    require(startsWith(m, name + ": ") && m.find('\n') == std::string::npos);
    // Refused in extended: for a text that is not finite (which the doubles
    // read, and refuse only for the count), or the same way as the doubles.
    if (m.find("which is not a finite number") == std::string::npos) require(m == valuesFailure);
    if (values) {
      bool finite = true;
      for (double d : *values) finite = finite && std::isfinite(d);
      require(!finite);
    }
  }
}

std::vector<Extended> gridNumbers(std::string_view text, const std::string& name) {
  const GridFile g = parseGridText(text, name);
  require(g.elements.size() == g.dimension * g.dimension);
  std::vector<Extended> v{g.density};
  v.insert(v.end(), g.elements.begin(), g.elements.end());
  return v;
}

std::vector<Extended> fisherNumbers(std::string_view text, const std::string& name) {
  return parseFisherElements(text, name);
}

// The pattern with each placeholder replaced by its captured text.
std::string rebuilt(const std::string& pattern, const std::map<std::string, std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    const std::string two = pattern.substr(i, 2);
    if (const auto it = texts.find(two); it != texts.end()) {
      out += it->second;
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

// The plain search over every split, shortest text first: the reference for
// short names.
bool plainMatch(const std::string& pattern, std::size_t i, const std::string& name, std::size_t pos,
                std::map<std::string, std::string>& bound) {
  if (i == pattern.size()) return pos == name.size();
  const std::string two = pattern.substr(i, 2);
  if (two != "%C" && two != "%I" && two != "%N" && two != "%D")
    return pos < name.size() && name[pos] == pattern[i] && plainMatch(pattern, i + 1, name, pos + 1, bound);
  if (const auto it = bound.find(two); it != bound.end())
    return name.compare(pos, it->second.size(), it->second) == 0 &&
           plainMatch(pattern, i + 2, name, pos + it->second.size(), bound);
  for (std::size_t length = 0; pos + length <= name.size(); ++length) {
    bound[two] = name.substr(pos, length);
    if (plainMatch(pattern, i + 2, name, pos + length, bound)) return true;
  }
  bound.erase(two);
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  readBothWays(text, 1, gridNumbers, parseGridValues);
  readBothWays(text, 0, fisherNumbers, parseFisherValues);

  // The first line is a pattern, the second a file name.
  const std::size_t cut = text.find('\n');
  const std::string pattern(text.substr(0, cut));
  const std::string name(cut == std::string_view::npos ? "" : text.substr(cut + 1, text.find('\n', cut + 1) - cut - 1));
  try {
    const auto match = matchPattern(pattern, name);
    if (match) {
      for (const auto& [placeholder, captured] : *match)
        require(pattern.find(placeholder) != std::string::npos && captured.size() <= name.size());
      require(rebuilt(pattern, *match) == name);
    }
    // A pattern without placeholders matches exactly itself.
    if (pattern.find('%') == std::string::npos) require(match.has_value() == (pattern == name));
    if (name.size() <= 12 && pattern.size() <= 24) {
      std::map<std::string, std::string> bound;
      const bool plain = plainMatch(pattern, 0, name, 0, bound);
      require(match.has_value() == plain);
      if (plain) require(*match == bound);
    }
  } catch (const MalformedInput& e) {
    require(startsWith(e.what(), "the name pattern is too ambiguous"));
  }
  return 0;
}
