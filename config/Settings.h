#pragma once
// The settings store: the 22 keys of grid.ini and the four optional design
// keys (Covering, Lattice, Coverage, Spindowns), each a SettingEntry at its key index. Other code reads
// records by index (the Key constants), never by name.
#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "config/GridShape.h"

namespace covergrid {

// Key indices; realValue is meaningful for 0-5, intValue for 6-7, textValue for all.
enum Key : std::size_t {
  CovarianceMin, CovarianceMax, CovarianceStep, InitialTimeMin, InitialTimeMax,
  InitialTimeStep, NfftExpLength, SetDataLength, PathSSB, PathDet, PathDetSSB, PathSave,
  FilePatternGrid, FilePatternFM, FilePatternDoC, SaveGrid, SaveFisherMatrix,
  SaveDensityOfCovering, Chop, Quiet, Search, SayHello,
  // Optional design keys, text keys; absent means today's grid.
  Covering,  // "Metric" (default): covering radius in the Fisher metric; "Exact": in the phase model
  Lattice,   // "Standard" (default): compressed A4*; "Thin": refitted to the covering radius
  Coverage,  // share η of the cell kept at C, 0 < η <= 1 (default 1: every point); realValue holds η
  Spindowns, // "1" (default), "2" or "3": frequency derivatives searched; intValue holds the count
};
inline constexpr std::size_t keyCount = 26;
// The first design key: keys from here on are matched only at a word start.
inline constexpr std::size_t firstDesignKey = Covering;

// Position of key k's text ("Name=") in line, npos when absent. The 22 keys
// are found anywhere in the line; a design key only where no letter, digit or
// underscore precedes it, so that "SaveDensityOfCovering=" never sets Covering.
std::size_t findKey(const std::string& line, std::size_t k);

// Each key's name followed by "=", in key-index order: the texts searched for.
extern const std::array<std::string, keyCount> settingKeys;

struct SettingEntry {
  std::int32_t key = -1;       // key index, -1 when the key did not occur
  double realValue = -1.0;     // number of a real key (0-5), else -1
  std::int32_t intValue = 0;   // number of an integer key (6-7); -1 for other keys that occurred
  std::string textValue;       // the value text exactly as written after "="
};

// C library atof grammar, independent of the process locale: leading white
// space, optional sign, digits with an optional point, optional exponent; the
// longest such prefix is read and the rest ignored; 0 where no number begins.
// Overflow gives +/-infinity, underflow +/-0.
double parseReal(std::string_view text);

// atoi grammar: leading white space, optional sign, decimal digits. A value
// outside the 32-bit range saturates at the nearest limit.
std::int32_t parseInt(std::string_view text);

// A value that a test refused and replaced: the key, its text as read (empty
// for an absent key) and the test it failed, in words ("1 or above").
struct Replacement {
  Key key;
  std::string refusedText;
  std::string test;
};

// Everything the reading and the tests decided, for the run and for reports.
struct TestedSettings {
  std::vector<SettingEntry> entries;   // the keyCount tested records
  // Per key, the index (in the given lines) of the line whose value it took;
  // npos when absent.
  std::array<std::size_t, keyCount> lineOf{};
  std::vector<Replacement> replaced;   // in the order the tests ran
  // The failure message of the first empty path, or else of a design key whose
  // value is not one of its words; empty when none. The tests after it still
  // run here, so that every key shows the value it would end with.
  std::string failure;
};

// Reads the section lines (file order) and applies the tests: the one code
// path behind parseSettings. Never throws.
TestedSettings testSettings(const std::vector<std::string>& lines);

// The keyCount tested records from the lines of the section (file order).
// Throws std::runtime_error "Can't find <key>" for the first empty ephemeris
// path, "Can't open PathSave" for an empty output folder, and
// "Covering must be Metric or Exact, not \"<text>\"" (Lattice: Standard or
// Thin) for a design key set to another text, and "Coverage must be a number
// above 0 and at most 1, not \"<text>\"" for a Coverage that is not one, and
// "Spindowns must be 1, 2 or 3, not \"<text>\"".
std::vector<SettingEntry> parseSettings(const std::vector<std::string>& lines);

// Every line of the stream; a carriage return before a line feed is dropped.
// A read error ends the reading as the end of the stream would.
std::vector<std::string> readLines(std::istream& in);

// Index of the first line containing "[Grid.Settings]", lines.size() when none.
std::size_t sectionStart(const std::vector<std::string>& lines);

// The lines from the first one containing "[Grid.Settings]" to the end of the
// stream, as readLines reads them.
std::vector<std::string> readSectionLines(std::istream& in);

// Every line of the named file (readLines). Throws std::runtime_error
// "Can't open file: <name>" when the file cannot be opened.
std::vector<std::string> readAllSettingsLines(const std::filesystem::path& file);

// readSectionLines of the named file. Throws
// std::runtime_error "Can't open file: <name>" when the file cannot be opened
// or is not a regular file (a folder, FIFO or device; a link counts as its target).
std::vector<std::string> readSettingsFile(const std::filesystem::path& file);

class GridSettings {
 public:
  // Reads, parses and tests grid.ini in the current working folder.
  GridSettings();
  // Same, for the named file (its name appears in the open failure).
  explicit GridSettings(const std::filesystem::path& file);
  // Parses and tests the given section lines (as read from a file).
  explicit GridSettings(const std::vector<std::string>& sectionLines);

  const std::vector<SettingEntry>& entries() const { return entries_; }
  const SettingEntry& operator[](Key k) const { return entries_[k]; }
  bool isTrue(Key k) const { return entries_[k].textValue == "True"; }
  bool exactCovering() const { return entries_[Covering].textValue == "Exact"; }
  bool thinLattice() const { return entries_[Lattice].textValue == "Thin"; }
  // η of the Coverage key: 1 (every point of the cell keeps C) when absent.
  double coverage() const { return entries_[Coverage].realValue; }
  bool relaxedCoverage() const { return coverage() < 1; }
  // Search=Directed: the sky position is known, only frequency and spin-downs are searched.
  bool directed() const { return entries_[Search].textValue == "Directed"; }
  int spindowns() const { return entries_[Spindowns].intValue; }
  // The search family of the grids: see GridShape (config/GridShape.h).
  GridShape shape() const { return {directed(), spindowns()}; }

 private:
  std::vector<SettingEntry> entries_;
};

}  // namespace covergrid
