#pragma once
// Names and paths of the result files: placeholder replacement, the text forms
// of the step values ("%C", "%I", "%N", "%D") and the join with PathSave.
#include <cstdint>
#include <string>

#include "config/Settings.h"

namespace covergrid {

// Replaces every occurrence of placeholder in text, scanning on from the start
// of each inserted replacement. A text shorter than the placeholder is unchanged.
void replaceAll(std::string& text, const std::string& placeholder, const std::string& replacement);

// "%u" text of a 32-bit count: digits only, no sign, no leading zeros.
std::string unsignedText(std::uint32_t value);

// "%f" text of a double: optional "-", integer digits, "." and six digits,
// rounded to nearest; independent of the process locale.
std::string fixedText(double value);

// Shortest text that reads back as the same double ("0.1", "1e-07", "inf"),
// for messages; independent of the process locale.
std::string shortestText(double value);

// First n characters of text (all of it when shorter): a cut, not a rounding.
std::string cut(const std::string& text, std::size_t n);

// "%C": the fixed text of the covariance cut to the length of CovarianceStep's text.
std::string covarianceText(const GridSettings& s, double covariance);

// "%I": "+" before the fixed text of a time >= 0, cut to the length of
// InitialTimeStep's text plus one.
std::string initialTimeText(const GridSettings& s, double time);

// PathSave, the platform's separator ('/' here, '\\' on Windows), the name;
// nothing else is added, removed or tested.
std::string outputPath(const GridSettings& s, const std::string& name);

// FilePatternGrid with "%C" and then "%N" replaced: the per-covariance pattern.
std::string gridPattern(const GridSettings& s, double covariance);
// A grid file name: the per-covariance pattern with "%I" replaced.
std::string gridFileName(const GridSettings& s, const std::string& pattern, double time);
// FilePatternFM with "%I" replaced.
std::string fisherFileName(const GridSettings& s, double time);
// FilePatternDoC with "%N" and then "%D" (the data length) replaced.
std::string tableFileName(const GridSettings& s, std::uint32_t dataLength);

}  // namespace covergrid
