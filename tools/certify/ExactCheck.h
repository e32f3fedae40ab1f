#pragma once
// covergrid-certify --exact: the worst exact covariance of every grid file of
// a run (WorstCovariance.h), from the run's own grid.ini: its sweeps give
// each file's name, C and T, and its ephemeris files the series. For a run
// with Coverage below 1 (or a share given), each grid's share of its cell
// keeping C (WorstCovariance.h's coverageShare, on points independent of the
// design's) is judged against that share instead.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ephemeris/WorstCovariance.h"

namespace covergrid {

struct ExactEntry {
  std::string grid;        // file name
  double covariance = 0;   // C of the name
  double time = 0;         // T of the name
  std::optional<WorstCovariance> worst;
  std::string problem;     // why there is no figure (missing or unreadable file)
  double coverage = 1;     // η the grid is judged against
  std::optional<CoverageShare> share;  // with η below 1
  // η = 1: the worst holds C. η below 1: the share measured is not below η
  // by more than three of its standard errors (a grid designed for η keeps
  // η plus a margin on the design's own points).
  bool holds() const;
};

struct ExactReport {
  std::vector<ExactEntry> entries;  // in the run's order: C outer, T inner
  int holding = 0, notHolding = 0, missing = 0;
  double coverage = 1;  // η the grids were judged against
};

// Measures every grid file the run of `settingsFile` names (relative paths
// taken from the settings file's folder). Throws MalformedInput for settings
// that cannot be read or stepped, and the ephemeris reader's errors.
// `coverage`, when given, replaces the settings' Coverage (0 < η <= 1).
// `only`, when not empty: just the run's grids whose paths these name (as
// given, or relative to the settings file's folder); throws MalformedInput
// "<path> is not a grid file of the run of <settings>" for one that is none.
ExactReport certifyExact(const std::filesystem::path& settingsFile, const WorstCovarianceOptions& options = {},
                         std::optional<double> coverage = std::nullopt,
                         const std::vector<std::string>& only = {});

// The points of a certification's share: independent of a design's.
inline constexpr std::size_t certifyPoints = 32768;
inline constexpr std::uint64_t certifySeed = 1;

// "<name>  C <c>  T <t>  worst <w> at (<4 offsets>)  mean <m>  q01 <q>  q05 <q>  Fisher <f>  holds|BELOW C"
// or, judged against a share, "<name>  C <c>  T <t>  share <s> (standard error <e>) at C, Coverage <η>
// worst <w> at (...)  mean <m>  q01 <q>  q05 <q>  Fisher <f>  keeps|BELOW COVERAGE" on one line,
// or "<name>  C <c>  T <t>  <problem>"; a line feed at the end.
std::string exactLine(const ExactEntry& e);
// "<h> of <n> grids hold their covariance in the exact phase model[; <k> below; <m> missing or unreadable]",
// for a share "<h> of <n> grids keep covariance C over a share <η> of their cell in the exact phase model[...]"
std::string exactSummary(const ExactReport& r);

}  // namespace covergrid
