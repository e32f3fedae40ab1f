#pragma once
// Reading grid and Fisher files, and certifying every grid file of a folder
// against the Fisher file of its initial time.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/Settings.h"
#include "tools/certify/Certify.h"

namespace covergrid {

// The numbers of a grid file: the reported density of covering, then the
// n x n generator P row by row (17 numbers for the four parameters of the
// default search, 1 + n² for n from 2 to 6).
struct GridFile {
  Extended density = 0;
  voronoi::Mat4 generator{};       // P when n = 4, else zeros
  std::size_t dimension = 2;       // n
  std::vector<Extended> elements;  // P row by row, n² numbers
};

// The most bytes a grid or Fisher file may have: its numbers take a few
// hundred; a larger file is refused before it is read whole.
inline constexpr std::size_t maxResultFileBytes = 65536;

// Reads a grid file: 1 + n² numbers (n from 2 to 6; 17 for four parameters) separated by white space, each
// converted to the nearest extended value (not via double: for an
// ill-conditioned Fisher matrix the last bits of the decimals matter). Throws
// MalformedInput "<path>: <reason>" when the file cannot be read, is a folder
// or not a regular file (nothing else is opened), is longer than
// maxResultFileBytes, holds another count of numbers, or holds a text that is
// not a finite number. The message quotes path and texts as they are.
GridFile readGridFile(const std::filesystem::path& path);

// Reads a Fisher file of four parameters: 16 numbers, F row by row. Throws as
// readGridFile, and for a Fisher file of another dimension.
voronoi::Mat4 readFisherFile(const std::filesystem::path& path);
// Reads a Fisher file of any dimension: n² numbers (n from 2 to 6), row by row.
std::vector<Extended> readFisherElements(const std::filesystem::path& path);

// The numbers of a grid file (1 + n²) or a Fisher file (n²) in file order, each
// the nearest double to its text (what the run had before it printed 12
// digits, as near as the text tells). "nan" and "inf" are read as such (a
// Fisher matrix that is not positive definite gives them); the other checks
// and errors are readGridFile's.
std::vector<double> readGridValues(const std::filesystem::path& path);
std::vector<double> readFisherValues(const std::filesystem::path& path);

// The same readings of a file's text held in memory; `name` stands where the
// path stands in the messages. Throw as the readers above, except for the
// failures to read a file.
GridFile parseGridText(std::string_view text, const std::string& name);
voronoi::Mat4 parseFisherText(std::string_view text, const std::string& name);
std::vector<Extended> parseFisherElements(std::string_view text, const std::string& name);
std::vector<double> parseGridValues(std::string_view text, const std::string& name);
std::vector<double> parseFisherValues(std::string_view text, const std::string& name);

// Matches a file name against a name pattern in which each of "%C", "%I",
// "%N" and "%D" stands for any text (the same text where a placeholder occurs
// again). Returns the text of each placeholder of the pattern (each as short
// as it can be, the first first), or nothing when the name does not match.
// Throws MalformedInput for a pattern so ambiguous that the name cannot be
// decided in a bounded search (only contrived ones, such as several
// placeholders in a row that recur).
std::optional<std::map<std::string, std::string>> matchPattern(const std::string& pattern,
                                                               const std::string& name);

// The bound of that search: at most patternStepLimit steps (about 50 ms);
// for patterns whose placeholders do not recur the steps grow with the
// square of the name's length. patternSteps counts the steps of this thread,
// all matches together.
inline constexpr long patternStepLimit = 10000000;
inline thread_local std::uint64_t patternSteps = 0;

// Default name patterns of the grid and Fisher files.
inline const std::string defaultGridPattern = "grid_Co%C_IT%I_N%N.txt";
inline const std::string defaultFisherPattern = "fisher_IT%I.txt";

struct FolderOptions {
  // One covariance for every grid file. Without it, each file's covariance is
  // the value of the settings' covariance sweep whose text is in its name.
  std::optional<double> covariance;
  // The settings in force: covariance sweep, patterns, NfftExpLength.
  std::optional<GridSettings> settings;
  // Name patterns; defaults: the settings' patterns, else the default patterns.
  std::optional<std::string> gridPattern;
  std::optional<std::string> fisherPattern;
  // Data length and exponent for the Fourier-bin comparison; the exponent
  // defaults to the "%N" text of the file name, then NfftExpLength.
  std::optional<std::uint32_t> dataLength;
  std::optional<std::uint32_t> exponent;
  CertifyOptions certify;
};

// One grid file of a folder and what became of it.
struct FolderEntry {
  std::string grid;                 // file name
  std::string fisher;               // name of the Fisher file matched to it; empty when none
  std::optional<double> covariance;
  std::optional<double> reportedDensity;  // element 0 of the grid file
  std::optional<Certificate> certificate;
  std::optional<FourierBin> bin;
  std::string problem;              // why there is no certificate
  bool malformed = false;           // the problem is unreadable or malformed input
};

struct FolderReport {
  std::vector<FolderEntry> entries;  // in file-name order
  int certified = 0;
  int notCertified = 0;              // no verdict counts here too (e.g. no covariance known)
  int unreadable = 0;
};

// Certifies every regular file of the folder whose name matches the grid
// pattern. Throws MalformedInput when the folder cannot be listed, when
// neither a covariance nor settings are given, or when the settings' sweep
// cannot be stepped.
FolderReport certifyFolder(const std::filesystem::path& folder, const FolderOptions& options);

}  // namespace covergrid
