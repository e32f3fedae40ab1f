/*
 * Reports what a settings file does, so that a user can see why each value ended as it did.
 * reportSettings runs testSettings on the section lines, exactly as the run does, and records for
 * each key whether it was set, absent or replaced. It then walks the file line by line for text
 * that looks like a setting but does not act as one: keys above the header, comment marks, unknown
 * or misspelt keys, blanks before "=", repeats, and text after numbers. Last, it derives
 * consequences for the whole run from the covariance sweep and the Save switches.
 */
#include "config/SettingsReport.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "config/Sweep.h"

namespace covergrid {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) {
  // Unlike findKey's word test, this one includes '.', so lineHead takes a dotted word whole.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '.';
}
// Marks that users put before a line to make it a comment (the format has none).
bool isCommentMark(char c) { return c == '#' || c == ';' || c == '/' || c == '!'; }

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string name(Key k) { return settingKeys[k].substr(0, settingKeys[k].size() - 1); }

// A text in double quotes, cut after 60 characters (a value can be a whole long line).
std::string inQuotes(std::string_view s) {
  // A 100-character value shows its first 60 characters followed by "...".
  constexpr std::size_t most = 60;
  std::string r(1, '"');
  r.append(s.substr(0, most));
  if (s.size() > most) r.append("...");
  r.push_back('"');
  return r;
}

bool isSwitch(Key k) {
  return k == SaveGrid || k == SaveFisherMatrix || k == SaveDensityOfCovering || k == Chop ||
         k == Quiet || k == SayHello;
}

// What a switch text not exactly "True"/"False" most likely means: "True",
// "False" or empty.
std::string switchMeaning(std::string_view text) {
  // Only the first word is judged, cut at a blank, ';', '#' or ','. It is lower-cased, and a word
  // over 8 characters means nothing.
  std::string t = trim(text);
  std::size_t end = 0;
  while (end < t.size() && !isSpace(t[end]) && t[end] != ';' && t[end] != '#' && t[end] != ',') ++end;
  const std::string word = lower(t.substr(0, end));
  if (word.empty() || word.size() > 8) return "";
  for (const char* w : {"true", "yes", "on", "1"})
    if (word == w) return "True";
  for (const char* w : {"false", "no", "off", "0"})
    if (word == w) return "False";
  // A word within two edits of one word but not of the other is taken to mean it. "ture" is 1 edit
  // from "true" (a swap) and 4 from "false", so it gives True.
  if (editDistance(word, "true") <= 2 && editDistance(word, "false") > 2) return "True";
  if (editDistance(word, "false") <= 2 && editDistance(word, "true") > 2) return "False";
  return "";
}

// The finding for a value that a test replaced, from the key's own line.
std::string replacementText(const TestedSettings& t, const Replacement& r) {
  // Each finding quotes the refused text and names the value actually used, read back from the
  // tested entries.
  const Key k = r.key;
  const std::string written = name(k) + "=" + inQuotes(r.refusedText);
  const std::string used = usedValueText(t.entries, k);
  if (k == CovarianceMin || k == CovarianceMax) {
    const double v = parseReal(r.refusedText);
    std::string s = written + (v < 0 ? " is below 0" : " is 1 or above") + ", so " + used + " is used";
    if (k == CovarianceMax) s += " (the value of CovarianceMin)";
    // A value between 1 and 100 reads as a percentage: "75" suggests writing 0.75.
    if (v > 1 && v < 100) s += "; a covariance lies in [0, 1): for " + r.refusedText + "% write " + shortestReal(v / 100);
    return s;
  }
  if (k == InitialTimeMin)
    return written + " is above InitialTimeMax (" + usedValueText(t.entries, InitialTimeMax) +
           (t.lineOf[InitialTimeMax] == std::string::npos ? ", absent" : "") + "), so " + used + " is used";
  if (k <= SetDataLength) return written + " is " + r.test + ", so " + used + " is used";
  if (isSwitch(k) || k == Search) {
    std::string s = written + " is " + r.test + ", so " + used + " is used";
    const std::string meant = k == Search ? "" : switchMeaning(r.refusedText);
    if (!meant.empty()) s += "; to mean " + meant + " write exactly " + meant;
    return s;
  }
  return written + " is " + r.test + ", so " + used + " is used";
}

// The start of a line: a word, perhaps behind comment marks, and whether
// "=" follows it (after blanks).
struct LineHead {
  // All positions index the line. wordStart to wordEnd spans the word, and equalsAt is the first
  // non-blank after it.
  bool marked = false;  // comment marks before the word
  std::size_t wordStart = 0, wordEnd = 0, equalsAt = 0;
  std::string word;
  bool equalsFollows = false;
};

LineHead lineHead(const std::string& line) {
  LineHead h;
  std::size_t p = 0;
  while (p < line.size() && (isBlank(line[p]) || isCommentMark(line[p]))) h.marked |= isCommentMark(line[p++]);
  h.wordStart = p;
  while (p < line.size() && isWordChar(line[p])) ++p;
  h.wordEnd = p;
  h.word = line.substr(h.wordStart, p - h.wordStart);
  while (p < line.size() && isBlank(line[p])) ++p;
  h.equalsAt = p;
  h.equalsFollows = p < line.size() && line[p] == '=';
  return h;
}

}  // namespace

std::string shortestReal(double x) {
  char buffer[64];
  // to_chars without a format gives the shortest text that reads back as the same double, such as
  // 0.1 instead of 0.10000000000000001.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, r.ptr);
}

std::string usedValueText(const std::vector<SettingEntry>& e, Key k) {
  // Number keys show the number the run uses, chosen by index range. Coverage and Spindowns keep
  // theirs in realValue and intValue. Other keys show their quoted text.
  if (k <= InitialTimeStep) return shortestReal(e[k].realValue);
  if (k <= SetDataLength) return std::to_string(e[k].intValue);
  if (k == Coverage) return shortestReal(e[k].realValue);
  if (k == Spindowns) return std::to_string(e[k].intValue);
  return inQuotes(e[k].textValue);
}

std::string findingLine(const Finding& f) {
  if (f.line == 0) return "grid.ini: " + f.text;
  return "grid.ini line " + std::to_string(f.line) + ": " + f.text;
}

// Optimal string alignment distance: Levenshtein edits, plus a swap of two adjacent characters
// counting as one edit. So "ture" to "true" is 1, not 2. It uses an (n+1) by (m+1) table.
std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

std::string nearestKeyName(std::string_view word) {
  // The comparison ignores case, but only an exact match in case returns nothing, so "savegrid"
  // yields SaveGrid. The 64-character bound limits the table size, and a tie keeps the earlier
  // key.
  if (word.size() > 64) return "";
  const std::string w = lower(word);
  std::string best;
  std::size_t bestDistance = 0;
  for (std::size_t k = 0; k < keyCount; ++k) {
    const std::string candidate = name(static_cast<Key>(k));
    if (candidate == word) return "";
    // Short names allow one edit, longer ones two, the longest three.
    const std::size_t allowed = candidate.size() < 6 ? 1 : candidate.size() < 12 ? 2 : 3;
    const std::size_t d = editDistance(w, lower(candidate));
    if (d <= allowed && (best.empty() || d < bestDistance)) best = candidate, bestDistance = d;
  }
  return best;
}

// Follows the grammar of parseReal (or parseInt when integer is true) to find where the read
// number ends; 0 means no digit was found. Integer keys stop at a point, so "20.5" ends after
// "20".
std::size_t numberEnd(std::string_view t, bool integer) {
  std::size_t i = 0;
  while (i < t.size() && isSpace(t[i])) ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  if (!integer && i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && isDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (!integer && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
    if (j < t.size() && isDigit(t[j])) {
      while (j < t.size() && isDigit(t[j])) ++j;
      i = j;
    }
  }
  return i;
}

SettingsReport reportSettings(const std::vector<std::string>& fileLines, double tolerance) {
  SettingsReport report;
  const std::size_t start = sectionStart(fileLines);
  const std::vector<std::string> section(fileLines.begin() + static_cast<std::ptrdiff_t>(start), fileLines.end());
  report.tested = testSettings(section);
  const TestedSettings& t = report.tested;
  const auto& e = t.entries;
  // The sectionLine is the 1-based file line of the header, and is set only when a header exists.
  if (start < fileLines.size()) report.sectionLine = start + 1;
  // lineOf indexes the section, so a key's file line is start + index + 1, or 0 for an absent key.
  auto fileLine = [&](Key k) { return t.lineOf[k] == std::string::npos ? 0 : start + t.lineOf[k] + 1; };
  auto replacementOf = [&](Key k) -> const Replacement* {
    for (const Replacement& r : t.replaced)
      if (r.key == k) return &r;
    return nullptr;
  };

  for (std::size_t i = 0; i < keyCount; ++i) {
    const Key k = static_cast<Key>(i);
    KeyReport r{k, Origin::set, fileLine(k), usedValueText(e, k), ""};
    if (t.lineOf[k] == std::string::npos) r.origin = Origin::absent;
    else if (const Replacement* x = replacementOf(k)) {
      r.origin = Origin::replaced;
      r.detail = "refused " + inQuotes(x->refusedText) + ": " + x->test;
    }
    report.keys.push_back(std::move(r));
  }

  auto add = [&](std::size_t line, std::string text) { report.mistakes.push_back({line, std::move(text)}); };

  // Lines above the section header: those that would set a key, or look like
  // a setting (a word and "="), matter; other text there is commentary.
  for (std::size_t i = 0; i < start; ++i) {
    bool named = false;
    // A line above the header that holds a key text gets only one finding, because named ends the
    // key loop. The word-and-"=" test then applies only to lines without a key text.
    for (std::size_t k = 0; k < keyCount && !named; ++k)
      if (findKey(fileLines[i], k) != std::string::npos) {
        add(i + 1, "above the [Grid.Settings] line, so " + name(static_cast<Key>(k)) +
                       " is not set here (the section starts at that line)");
        named = true;
      }
    const LineHead head = lineHead(fileLines[i]);
    if (!named && !head.marked && head.equalsFollows && !head.word.empty())
      add(i + 1, "above the [Grid.Settings] line, so " + inQuotes(head.word) + " is ignored (the section starts at that line)");
  }
  if (start == fileLines.size()) {
    for (std::size_t i = 0; i < fileLines.size(); ++i) {
      const std::string s = trim(fileLines[i]);
      // With no header, bracketed lines within three edits of the lower-cased header, such as
      // "[grid settings]", are pointed out. The 24-character bound leaves longer bracketed lines
      // alone.
      if (!s.empty() && s.front() == '[' && s.size() < 24 && editDistance(lower(s), "[grid.settings]") <= 3)
        add(i + 1, inQuotes(s) + " is not the section header [Grid.Settings] (spelling and case count)");
    }
    add(0, "no line holds [Grid.Settings], so the whole file is ignored and every key is absent");
  }

  // Earlier lines of each key, to name a key set twice.
  std::array<std::vector<std::size_t>, keyCount> earlier;
  for (std::size_t i = 0; i < section.size(); ++i) {
    const std::string& line = section[i];
    const std::size_t number = start + i + 1;
    // Every key text on the line, with its position, so that findings can name the key that comes
    // first.
    std::vector<std::pair<std::size_t, Key>> found;
    for (std::size_t k = 0; k < keyCount; ++k) {
      const std::size_t at = findKey(line, k);
      if (at != std::string::npos) found.push_back({at, static_cast<Key>(k)});
    }
    // Key texts never overlap (a design key needs a word start), so positions
    // are distinct; order by position.
    for (std::size_t a = 1; a < found.size(); ++a)
      for (std::size_t b = a; b > 0 && found[b].first < found[b - 1].first; --b) std::swap(found[b], found[b - 1]);

    const LineHead head = lineHead(line);
    const std::size_t wordStart = head.wordStart, p = head.wordEnd, q = head.equalsAt;
    const std::string& word = head.word;
    const bool marked = head.marked, equalsFollows = head.equalsFollows;
    // True when the line's first word begins a key text at its start. The word checks below are
    // then skipped, since the key findings already cover the line.
    const bool setsAtWord = !found.empty() && found.front().first == wordStart && !word.empty();

    if (!found.empty()) {
      const std::string before = line.substr(0, found.front().first);
      const std::string shown = trim(before);
      const Key first = found.front().second;
      // Text before the first key is ignored by the reader. Text of comment marks alone is
      // reported as a comment that still takes effect; other text is reported as ignored.
      if (!shown.empty()) {
        const bool onlyMarks = std::all_of(shown.begin(), shown.end(), [](char c) { return isCommentMark(c) || isBlank(c); });
        if (onlyMarks)
          add(number, name(first) + " behind " + inQuotes(shown) + " still takes effect: grid.ini has no comments");
        else
          add(number, "the text " + inQuotes(shown) + " before " + name(first) + "= is ignored and the line sets " + name(first));
      }
      if (found.size() > 1) {
        std::string keys;
        for (const auto& [at, k] : found) keys += (keys.empty() ? "" : ", ") + name(k);
        add(number, "one line sets " + keys + ": each takes the whole rest of the line after its own \"=\"");
      }
    }
    // A marked line counts as a comment and is left alone, except when its word is a known key
    // with blanks before "=", or is close to a key name.
    if (!setsAtWord && !word.empty()) {
      bool known = false;
      for (std::size_t k = 0; k < keyCount; ++k) known |= word == name(static_cast<Key>(k));
      if (known && equalsFollows && q > p)
        add(number, inQuotes(line.substr(wordStart, q + 1 - wordStart)) + " has a blank before \"=\", so " + word + " is not set by this line");
      else if (known && !equalsFollows && !marked)
        add(number, word + " is not directly followed by \"=\", so this line does not set it");
      else if (!known && equalsFollows) {
        const std::string near = nearestKeyName(word);
        if (!near.empty())
          add(number, inQuotes(word) + " is not a key (did you mean " + near + "?), so the line sets nothing for it");
        else if (!marked)
          add(number, "unknown key " + inQuotes(word) + " is ignored");
      }
    }

    for (const auto& [at, k] : found) {
      // Values are judged only on the line whose value the key took, so an overwritten line draws
      // no value findings.
      if (t.lineOf[k] != i) continue;  // a later line wins
      if (!earlier[k].empty()) {
        std::string lines;
        for (std::size_t j = 0; j < earlier[k].size() && j < 3; ++j)
          lines += (lines.empty() ? "" : ", ") + std::to_string(earlier[k][j]);
        if (earlier[k].size() > 3) lines += " and " + std::to_string(earlier[k].size() - 3) + " more";
        add(number, name(k) + " is set again (before on line" + (earlier[k].size() > 1 ? "s " : " ") + lines +
                        "); this last line wins");
      }
      const std::string& text = e[k].textValue;
      // A replaced value has its own finding and skips the text checks, which would judge text the
      // run does not use.
      if (const Replacement* r = replacementOf(k)) {
        add(number, replacementText(t, *r));
        continue;
      }
      if (k <= SetDataLength) {
        const std::size_t end = numberEnd(text, k >= NfftExpLength);
        // Blanks around the number change nothing but the length of a step's
        // text, which sets the length of a field in the file names.
        const bool step = k == CovarianceStep || k == InitialTimeStep;
        // For other number keys, only non-blank text after the number counts. For a step, any
        // character beyond the number counts, as does a leading blank. CovarianceStep=" 0.01" ends
        // its number at 5 of 5 characters, but the leading blank is reported.
        const bool extra = step ? (end < text.size() || isSpace(text.front())) : !trim(text.substr(end)).empty();
        // Only keys whose test accepts 0 reach this, since a refused 0 was reported as a
        // replacement above.
        if (end == 0) {
          add(number, name(k) + "=" + inQuotes(text) + " holds no number, so 0 is used");
        } else if (extra) {
          std::string s = "only the number at the start of " + name(k) + "=" + inQuotes(text) + " is read (" +
                          usedValueText(e, k) + ")";
          if (step)
            s += ", but its whole text (" + std::to_string(text.size()) + " characters) sets the length of " +
                 (k == CovarianceStep ? "%C" : "%I") + " in file names";
          add(number, s);
        }
      } else if (k <= FilePatternDoC && !text.empty() && (isSpace(text.front()) || isSpace(text.back()))) {
        add(number, name(k) + "=" + inQuotes(text) + (isSpace(text.back()) ? " ends" : " starts") +
                        " with a blank, which is part of the " + (k <= PathSave ? "path" : "file names"));
      }
    }
    // Recorded after the checks, so a repeat finding lists only lines before the current one.
    for (const auto& [at, k] : found) earlier[k].push_back(number);
  }

  // What the run as a whole would do with these values.
  {
    // SetDataLength not 0 picks the table run, as in the run itself, and the covariance sweep is
    // built with that run's sweep function to learn whether any covariance is entered.
    const bool tableRun = e[SetDataLength].intValue != 0;
    const SweepRange c = tableRun
        ? tableSweep(e[CovarianceMin].realValue, e[CovarianceMax].realValue, e[CovarianceStep].realValue, tolerance, "")
        : gridSweep(e[CovarianceMin].realValue, e[CovarianceMax].realValue, e[CovarianceStep].realValue, tolerance, "");
    if (!c.entered)
      add(fileLine(CovarianceMin) ? fileLine(CovarianceMin) : fileLine(CovarianceMax), "CovarianceMin " + usedValueText(e, CovarianceMin) + " is above CovarianceMax " +
                                       usedValueText(e, CovarianceMax) + ": there is no covariance, so no grid file " +
                                       "is written and the table has only its heading");
    const bool save = e[SaveDensityOfCovering].textValue == "True";
    if (tableRun && !save)
      add(fileLine(SetDataLength), "SetDataLength=" + inQuotes(e[SetDataLength].textValue) +
                                       " chooses the table run, which writes only the table, and "
                                       "SaveDensityOfCovering is not True: nothing is written");
    if (!tableRun && e[SaveGrid].textValue != "True" && e[SaveFisherMatrix].textValue != "True" && !save)
      add(std::max({fileLine(SaveGrid), fileLine(SaveFisherMatrix), fileLine(SaveDensityOfCovering)}),
          "SaveGrid, SaveFisherMatrix and SaveDensityOfCovering are all False: nothing is written");
    if (tableRun && e[SaveFisherMatrix].textValue == "True")
      add(fileLine(SaveFisherMatrix), "SaveFisherMatrix=True has no effect in the table run (SetDataLength not 0)");
  }
  return report;
}

}  // namespace covergrid
