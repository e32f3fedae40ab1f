#pragma once
// covergrid-certify --exact: the worst exact covariance of every grid file of
// a run (WorstCovariance.h), from the run's own grid.ini: its sweeps give
// each file's name, C and T, and its ephemeris files the series.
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
  bool holds() const { return worst && worst->worst >= covariance; }
};

struct ExactReport {
  std::vector<ExactEntry> entries;  // in the run's order: C outer, T inner
  int holding = 0, notHolding = 0, missing = 0;
};

// Measures every grid file the run of `settingsFile` names (relative paths
// taken from the settings file's folder). Throws MalformedInput for settings
// that cannot be read or stepped, and the ephemeris reader's errors.
ExactReport certifyExact(const std::filesystem::path& settingsFile, const WorstCovarianceOptions& options = {});

// "<name>  C <c>  T <t>  worst <w> at (<4 offsets>)  mean <m>  q01 <q>  q05 <q>  Fisher <f>  holds|BELOW C"
// or "<name>  C <c>  T <t>  <problem>"; a line feed at the end.
std::string exactLine(const ExactEntry& e);
// "<h> of <n> grids hold their covariance in the exact phase model[; <k> below; <m> missing or unreadable]"
std::string exactSummary(const ExactReport& r);

}  // namespace covergrid
