#pragma once
// What a settings file does, key by key, and the lines in it that look like
// mistakes. The values come from testSettings, the code the run itself uses,
// so a report can never disagree with a run; the mistakes are read off the
// same lines with the key-matching rules of the format.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/Settings.h"

namespace covergrid {

// Where the value of a key came from.
enum class Origin { set, absent, replaced };

struct KeyReport {
  Key key;
  Origin origin;
  std::size_t line;    // 1-based line of the file that set it, 0 when absent
  std::string value;   // the value used, as text (see usedValueText)
  std::string detail;  // for replaced: the refused text and the test it failed
};

// One line of the file that probably does not do what its writer meant.
struct Finding {
  std::size_t line;  // 1-based line of the file, 0 when it concerns the whole file
  std::string text;  // one sentence, no line feed
};

struct SettingsReport {
  TestedSettings tested;
  std::size_t sectionLine = 0;       // 1-based line of "[Grid.Settings]", 0 when none
  std::vector<KeyReport> keys;       // every key (keyCount) in key order
  // Those of single lines in line order, then those of the whole file and of
  // the run it sets up (an empty sweep, a run that writes nothing).
  std::vector<Finding> mistakes;
};

// The report for every line of a settings file (readAllSettingsLines).
// tolerance widens the sweeps' ends as in the runs (for the empty-sweep test).
SettingsReport reportSettings(const std::vector<std::string>& fileLines, double tolerance);

// "grid.ini line <n>: <text>", or "grid.ini: <text>" for line 0.
std::string findingLine(const Finding& f);

// The value a run uses for key k, as text: a real in its shortest round-trip
// form, an integer in decimal, a text key's text in double quotes.
std::string usedValueText(const std::vector<SettingEntry>& entries, Key k);

// Shortest text that reads back as the same double ("0.75", "1e-07", "inf").
std::string shortestReal(double x);

// Edit distance with adjacent transpositions counted as one edit.
std::size_t editDistance(std::string_view a, std::string_view b);

// The key name that a word not exactly a key probably means (same letters in
// another case, or a few edits away), or empty when none is close.
std::string nearestKeyName(std::string_view word);

// Number of leading characters of text that the atof (integer = false) or
// atoi (integer = true) grammar reads, white space before the number
// included; 0 when no number begins the text.
std::size_t numberEnd(std::string_view text, bool integer);

}  // namespace covergrid
