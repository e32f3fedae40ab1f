#include "tools/certify/GridFiles.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_set>

#include "config/FileNaming.h"
#include "config/InputFile.h"
#include "config/Sweep.h"

namespace covergrid {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// T: Extended for certification, double for the nearest doubles of the texts.
// finiteOnly: refuse "nan" and "inf" (what cannot be certified).
// name: the file's name, which opens every message.
// The counts of numbers a kind of file may hold: extra + n² for a grid of n
// parameters, n from 2 to 6 (17 and 16 for the four of the default search).
struct FileCounts {
  std::size_t extra;
  const char* kind;
  const char* allowed;
};
const FileCounts gridCounts{1, "grid file",
                            "1 + n² numbers (17 for four parameters; 5, 10, 26 or 37 for two, three, five or six)"};
const FileCounts fisherCounts{0, "Fisher file",
                              "n² numbers (16 for four parameters; 4, 9, 25 or 36 for two, three, five or six)"};

template <class T>
std::vector<T> parseNumbers(std::string_view text, const std::string& name, const FileCounts& counts,
                            bool finiteOnly = true) {
  std::vector<T> values;
  for (std::size_t i = 0; i < text.size();) {
    if (isBlank(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !isBlank(text[end])) ++end;
    const std::string token(text.substr(i, end - i));
    // A written plus sign is harmless; a second sign after it is not.
    const std::size_t skip = token[0] == '+' && token.size() > 1 && token[1] != '-' ? 1 : 0;
    T v = 0;
    auto [ptr, err] = std::from_chars(token.data() + skip, token.data() + token.size(), v);
    if constexpr (!std::is_same_v<T, double>) {
      // The files hold printed doubles: the wider format reads texts beyond
      // their range (1e400, 1e-400), which no run writes.
      double d = 0;
      const auto narrow = std::from_chars(token.data() + skip, token.data() + token.size(), d);
      if (err == std::errc() && narrow.ec == std::errc::result_out_of_range) err = narrow.ec;
    }
    if (err != std::errc() || ptr != token.data() + token.size()) {
      if (err == std::errc::result_out_of_range && ptr == token.data() + token.size())
        throw MalformedInput(name + ": " + token + " is out of the range of a double");
      throw MalformedInput(name + ": \"" + token + "\" is not a number");
    }
    if (finiteOnly && !std::isfinite(v)) throw MalformedInput(name + ": holds " + token + ", which is not a finite number");
    values.push_back(v);
    i = end;
  }
  for (std::size_t n = 2; n <= 6; ++n)
    if (values.size() == counts.extra + n * n) return values;
  throw MalformedInput(name + ": a " + counts.kind + " holds " + counts.allowed + ", this one " +
                       std::to_string(values.size()));
}

template <class T>
std::vector<T> readNumbers(const std::filesystem::path& path, const FileCounts& counts, bool finiteOnly = true) {
  const char* kind = counts.kind;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) throw MalformedInput(path.string() + ": is a folder, not a " + kind);
  // Nothing but a regular file is opened (a FIFO would block), and no more is
  // read than such a file can hold.
  std::ifstream in = openRegularFile(path);
  if (!in.is_open()) {
    const bool other = std::filesystem::exists(path, ec);
    throw MalformedInput(path.string() + (other ? ": is not a regular file, not a " + std::string(kind) : ": cannot be read"));
  }
  std::string text(maxResultFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) throw MalformedInput(path.string() + ": cannot be read");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > maxResultFileBytes)
    throw MalformedInput(path.string() + ": longer than a " + kind + " can be (" + std::to_string(maxResultFileBytes) +
                         " bytes at most)");

  return parseNumbers<T>(text, path.string(), counts, finiteOnly);
}

struct Piece {
  std::string text;
  bool placeholder;
};

// Matching with placeholders that may recur is a search over the splits of
// the name at the first occurrence of each placeholder (at most four; the
// other pieces only compare). A split that failed there at position pos fails
// again whenever the placeholders the rest refers back to hold the same
// texts, so each such state is tried once: without recurring placeholders the
// search grows with the square of the name's length, not with a power of it.
class PatternMatcher {
 public:
  PatternMatcher(const std::vector<Piece>& pieces, const std::string& name)
      : pieces_(pieces), name_(name), tried_(placeholderCount * (name.size() + 1)) {
    for (const Piece& p : pieces)
      if (p.placeholder) ++occurrences_[placeholderId(p.text)];
    // referredBack_[k]: the placeholders used from piece k on that a piece
    // before k binds.
    referredBack_.resize(pieces.size() + 1);
    for (int id = 0; id < placeholderCount; ++id) {
      std::size_t first = pieces.size(), last = 0;
      for (std::size_t j = 0; j < pieces.size(); ++j)
        if (pieces[j].placeholder && placeholderId(pieces[j].text) == id) first = std::min(first, j), last = j;
      for (std::size_t k = first + 1; k <= last; ++k) referredBack_[k].push_back(id);
    }
  }

  bool from(std::size_t k, std::size_t pos) {
    ++patternSteps;
    if (++steps_ > patternStepLimit) tooAmbiguous();
    if (k == pieces_.size()) return pos == name_.size();
    const Piece& piece = pieces_[k];
    if (!piece.placeholder) return literal(k, pos, piece.text);
    const int id = placeholderId(piece.text);
    if (spans_[id].bound) return literal(k, pos, text(id));

    // A state is the placeholder, the position and the spans referred back
    // to (spans, not texts: equal texts elsewhere make another state, which
    // costs a repeated try but no memory for the texts).
    State state{};
    const bool plain = referredBack_[k].empty();
    if (plain) {
      if (tried_[id * (name_.size() + 1) + pos]) return false;
    } else {
      state[0] = k, state[1] = pos;
      for (std::size_t r = 0; r < referredBack_[k].size(); ++r) {
        state[2 + 2 * r] = spans_[referredBack_[k][r]].start;
        state[3 + 2 * r] = spans_[referredBack_[k][r]].length;
      }
      if (failed_.count(state)) return false;
    }
    if (split(k, pos, id)) return true;
    if (plain) tried_[id * (name_.size() + 1) + pos] = true;
    else if (failed_.size() < stateLimit) failed_.insert(state);
    else tooAmbiguous();
    return false;
  }

  std::map<std::string, std::string> texts() const {
    std::map<std::string, std::string> m;
    for (int id = 0; id < placeholderCount; ++id)
      if (spans_[id].bound) m[placeholders[id]] = std::string(text(id));
    return m;
  }

 private:
  static constexpr int placeholderCount = 4;
  static constexpr const char* placeholders[placeholderCount] = {"%C", "%I", "%N", "%D"};
  // Steps (patternStepLimit) and remembered states with recurring placeholders
  // (about 1 MB): placeholders that do not recur never need more for a file
  // name (at most 255 characters), the default patterns a few hundred steps;
  // only contrived patterns, such as placeholders in a row that recur, reach
  // either limit.
  static constexpr std::size_t stateLimit = 10000;

  struct Span {
    std::size_t start = 0, length = 0;
    bool bound = false;
  };
  using State = std::array<std::size_t, 2 + 2 * placeholderCount>;
  struct StateHash {
    std::size_t operator()(const State& s) const {
      std::size_t h = 0;
      for (std::size_t v : s) h = h * 1000003 + v;
      return h;
    }
  };

  [[noreturn]] void tooAmbiguous() const {
    throw MalformedInput("the name pattern is too ambiguous to match a name of " + std::to_string(name_.size()) +
                         " characters");
  }
  static int placeholderId(const std::string& t) {
    for (int id = 0; id < placeholderCount; ++id)
      if (t == placeholders[id]) return id;
    return -1;
  }
  bool occursOnce(const std::string& placeholder) const { return occurrences_[placeholderId(placeholder)] == 1; }
  std::string_view text(int id) const {
    return std::string_view(name_).substr(spans_[id].start, spans_[id].length);
  }

  bool literal(std::size_t k, std::size_t pos, std::string_view t) {
    return std::string_view(name_).substr(pos).substr(0, t.size()) == t && from(k + 1, pos + t.size());
  }

  // The free placeholder of piece k takes each text from pos on, shortest
  // first; where a literal follows, only texts that end where it occurs.
  bool split(std::size_t k, std::size_t pos, int id) {
    const std::string* next = k + 1 < pieces_.size() && !pieces_[k + 1].placeholder ? &pieces_[k + 1].text : nullptr;
    // Where another placeholder follows that is free, and neither recurs, the
    // rest matches from a later position only if it matches from this one
    // (the next text can start earlier by growing): one try decides.
    const bool oneTry = k + 1 < pieces_.size() && pieces_[k + 1].placeholder && occursOnce(pieces_[k].text) &&
                        occursOnce(pieces_[k + 1].text) && !spans_[placeholderId(pieces_[k + 1].text)].bound;
    Span& span = spans_[id];
    span.bound = true;
    span.start = pos;
    for (std::size_t end = pos; end <= name_.size(); ++end) {
      if (next) {
        end = name_.find(*next, end);
        if (end == std::string::npos) break;
      }
      span.length = end - pos;
      if (from(k + 1, end)) return true;
      if (oneTry) break;
    }
    span = Span{};
    return false;
  }

  const std::vector<Piece>& pieces_;
  const std::string& name_;
  std::vector<std::vector<int>> referredBack_;
  std::vector<bool> tried_;                      // failed states without placeholders referred back to
  std::unordered_set<State, StateHash> failed_;  // failed states with them
  std::array<Span, placeholderCount> spans_{};
  std::array<int, placeholderCount> occurrences_{};
  long steps_ = 0;
};

std::optional<std::uint32_t> unsignedValue(const std::string& text) {
  std::uint32_t v = 0;
  const auto [ptr, err] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (err != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

namespace {

voronoi::Mat4 square(const Extended* v) {
  voronoi::Mat4 m{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = v[4 * i + j];
  return m;
}

GridFile gridOf(const std::vector<Extended>& v) {
  GridFile g;
  g.density = v[0];
  g.elements.assign(v.begin() + 1, v.end());
  while (g.dimension * g.dimension < g.elements.size()) ++g.dimension;
  if (g.dimension == 4) g.generator = square(g.elements.data());
  return g;
}

// A four-parameter Fisher file for the readers of Mat4.
voronoi::Mat4 fourByFour(const std::vector<Extended>& v, const std::string& name) {
  if (v.size() != 16)
    throw MalformedInput(name + ": a Fisher file of four parameters holds 16 numbers, this one " +
                         std::to_string(v.size()));
  return square(v.data());
}

}  // namespace

GridFile readGridFile(const std::filesystem::path& path) { return gridOf(readNumbers<Extended>(path, gridCounts)); }

voronoi::Mat4 readFisherFile(const std::filesystem::path& path) {
  return fourByFour(readNumbers<Extended>(path, fisherCounts), path.string());
}

std::vector<Extended> readFisherElements(const std::filesystem::path& path) {
  return readNumbers<Extended>(path, fisherCounts);
}

std::vector<double> readGridValues(const std::filesystem::path& path) {
  return readNumbers<double>(path, gridCounts, false);
}

std::vector<double> readFisherValues(const std::filesystem::path& path) {
  return readNumbers<double>(path, fisherCounts, false);
}

GridFile parseGridText(std::string_view text, const std::string& name) {
  return gridOf(parseNumbers<Extended>(text, name, gridCounts));
}

voronoi::Mat4 parseFisherText(std::string_view text, const std::string& name) {
  return fourByFour(parseNumbers<Extended>(text, name, fisherCounts), name);
}

std::vector<Extended> parseFisherElements(std::string_view text, const std::string& name) {
  return parseNumbers<Extended>(text, name, fisherCounts);
}

std::vector<double> parseGridValues(std::string_view text, const std::string& name) {
  return parseNumbers<double>(text, name, gridCounts, false);
}

std::vector<double> parseFisherValues(std::string_view text, const std::string& name) {
  return parseNumbers<double>(text, name, fisherCounts, false);
}

std::optional<std::map<std::string, std::string>> matchPattern(const std::string& pattern,
                                                               const std::string& name) {
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < pattern.size();) {
    const std::string two = pattern.substr(i, 2);
    if (two == "%C" || two == "%I" || two == "%N" || two == "%D") {
      pieces.push_back({two, true});
      i += 2;
    } else {
      if (pieces.empty() || pieces.back().placeholder) pieces.push_back({"", false});
      pieces.back().text += pattern[i++];
    }
  }
  PatternMatcher matcher(pieces, name);
  if (!matcher.from(0, 0)) return std::nullopt;
  return matcher.texts();
}

FolderReport certifyFolder(const std::filesystem::path& folder, const FolderOptions& options) {
  if (!options.covariance && !options.settings)
    throw MalformedInput("no covariance to certify against: give one, or the settings (grid.ini) of the run");
  const GridSettings* settings = options.settings ? &*options.settings : nullptr;
  const std::string gridPattern =
      options.gridPattern ? *options.gridPattern : settings ? (*settings)[FilePatternGrid].textValue : defaultGridPattern;
  const std::string fisherPattern =
      options.fisherPattern ? *options.fisherPattern : settings ? (*settings)[FilePatternFM].textValue : defaultFisherPattern;

  // The covariances of the run, each with the text it puts into file names.
  // The grid run writes them in this order, so where two share a text the
  // file on disk holds the later one.
  std::vector<std::pair<std::string, double>> sweep;
  std::string exponentText;
  if (settings && !options.covariance) {
    const GridSettings& s = *settings;
    try {
      forEachStep(gridSweep(s[CovarianceMin].realValue, s[CovarianceMax].realValue, s[CovarianceStep].realValue,
                            1e-12, "CovarianceStep"),
                  [&](double c) { sweep.emplace_back(covarianceText(s, c), c); });
    } catch (const std::runtime_error& e) {
      throw MalformedInput(e.what());
    }
  }
  if (settings) exponentText = unsignedText(static_cast<std::uint32_t>((*settings)[NfftExpLength].intValue));

  std::error_code ec;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
  }
  if (ec) throw MalformedInput(folder.string() + ": cannot be listed");
  std::sort(names.begin(), names.end());

  FolderReport report;
  for (const std::string& name : names) {
    const auto match = matchPattern(gridPattern, name);
    if (!match) continue;
    const auto text = [&](const char* placeholder) -> std::optional<std::string> {
      const auto it = match->find(placeholder);
      if (it == match->end()) return std::nullopt;
      return it->second;
    };
    FolderEntry e;
    e.grid = name;

    if (options.covariance) {
      e.covariance = options.covariance;
    } else if (text("%N") && *text("%N") != exponentText) {
      e.problem = "written with NfftExpLength " + *text("%N") + ", the settings have " + exponentText;
    } else {
      for (const auto& [t, c] : sweep)
        if (!text("%C") || t == *text("%C")) e.covariance = c;
      if (!e.covariance)
        e.problem = text("%C") ? "covariance \"" + *text("%C") + "\" is not in the settings' covariance sweep"
                               : "the settings' covariance sweep is empty";
    }

    std::string fisher = fisherPattern;
    if (fisher.find("%I") != std::string::npos) {
      if (!text("%I")) {
        e.problem = "cannot tell its Fisher file: the grid pattern has no %I";
        e.malformed = true;
        report.entries.push_back(e);
        continue;
      }
      replaceAll(fisher, "%I", *text("%I"));
    }
    e.fisher = fisher;

    try {
      const GridFile grid = readGridFile(folder / name);
      e.reportedDensity = toDouble(grid.density);
      const std::vector<Extended> f = readFisherElements(folder / fisher);
      e.certificate = certify(grid.elements, f, e.covariance, options.certify);
      if (options.dataLength) {
        std::optional<std::uint32_t> k = options.exponent;
        if (!k && text("%N")) k = unsignedValue(*text("%N"));
        if (!k && settings) k = static_cast<std::uint32_t>((*settings)[NfftExpLength].intValue);
        const std::vector<Extended> row0(grid.elements.begin(),
                                         grid.elements.begin() + static_cast<std::ptrdiff_t>(grid.dimension));
        if (k) e.bin = fourierBin(row0, *options.dataLength, *k);
      }
    } catch (const std::runtime_error& x) {
      e.problem = x.what();
      e.malformed = true;
      e.certificate.reset();
    }
    report.entries.push_back(e);
  }
  for (const FolderEntry& e : report.entries) {
    if (e.malformed)
      ++report.unreadable;
    else if (e.certificate && e.certificate->certified())
      ++report.certified;
    else
      ++report.notCertified;
  }
  return report;
}

}  // namespace covergrid
