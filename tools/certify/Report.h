#pragma once
// The text the certifier prints: a full report for one grid, one line per grid
// file of a folder, and the folder's summary. Plain ASCII, independent of the
// process locale; the names, paths and problems it quotes are shown with
// printable (control characters escaped).
#include <optional>
#include <string>

#include "tools/certify/Certify.h"
#include "tools/certify/GridFiles.h"

namespace covergrid {

// What the report of one grid shows beside its certificate.
struct ReportContext {
  std::string grid;                       // grid file name
  std::string fisher;                     // Fisher file name
  std::optional<double> reportedDensity;  // element 0 of the grid file
  std::optional<FourierBin> bin;
  std::optional<std::uint32_t> dataLength, exponent;  // for the bin line
  double maxTolerance = CertifyOptions{}.maxTolerance;  // named when the verdict is undetermined
  int digits = 12;                        // significant digits of the files' numbers
};

// The full report, several lines, each ending in a line feed; the last is the verdict.
std::string certificateReport(const Certificate& c, const ReportContext& context);

// The verdict sentence alone (the last line of the report, without its key).
std::string verdictLine(const Certificate& c, double maxTolerance);

// One line for a grid file of a folder, ending in a line feed.
std::string folderLine(const FolderEntry& e);

// The summary after the lines of a folder, ending in a line feed.
std::string folderSummary(const FolderReport& r, const std::string& folder);

}  // namespace covergrid
