/*
 * Builds result file names by filling the placeholders of the GridSettings patterns and joins
 * names to PathSave. gridPattern fills "%C" and "%N" once per covariance and leaves "%I" for
 * gridFileName to fill per initial time. Covariance and time texts are six-decimal fixed texts cut
 * to the length of the step's own text, so the decimals written in the step set how many decimals
 * a name shows.
 */
#include "config/FileNaming.h"

#include <charconv>

namespace covergrid {

void replaceAll(std::string& text, const std::string& placeholder, const std::string& replacement) {
  if (text.size() < placeholder.size()) return;
  std::size_t pos = 0;
  while (pos < text.size()) {
    pos = text.find(placeholder, pos);
    if (pos == std::string::npos) return;
    text.replace(pos, placeholder.size(), replacement);
  }
}

std::string unsignedText(std::uint32_t value) { return std::to_string(value); }

std::string fixedText(double value) {
  char buffer[400];  // the largest double has 309 integer digits
  // With six decimals the longest text is a sign, 309 integer digits, a point and six decimals,
  // which fits the buffer, so result.ptr marks the end of the whole text.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}

std::string shortestText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string cut(const std::string& text, std::size_t n) { return text.substr(0, n); }

std::string covarianceText(const GridSettings& s, double covariance) {
  // With CovarianceStep "0.01" (four characters), 0.7 gives "0.700000" cut to "0.70".
  return cut(fixedText(covariance), s[CovarianceStep].textValue.size());
}

std::string initialTimeText(const GridSettings& s, double time) {
  std::string text = fixedText(time);
  if (time >= 0) text.insert(text.begin(), '+');  // a negative time's text has its "-" already
  // The extra character is the sign: with InitialTimeStep "1.0000", -99.5 gives "-99.500" and 0.5
  // gives "+0.5000".
  return cut(text, s[InitialTimeStep].textValue.size() + 1);
}

std::string outputPath(const GridSettings& s, const std::string& name) {
#ifdef _WIN32
  const char separator = '\\';
#else
  const char separator = '/';
#endif
  return s[PathSave].textValue + separator + name;
}

namespace {
std::string exponentText(const GridSettings& s) {
  return unsignedText(static_cast<std::uint32_t>(s[NfftExpLength].intValue));
}
}  // namespace

std::string gridPattern(const GridSettings& s, double covariance) {
  std::string name = s[FilePatternGrid].textValue;
  // "%I" is left in place so that one pattern serves every initial time of this covariance.
  replaceAll(name, "%C", covarianceText(s, covariance));
  replaceAll(name, "%N", exponentText(s));
  return name;
}

std::string gridFileName(const GridSettings& s, const std::string& pattern, double time) {
  std::string name = pattern;
  replaceAll(name, "%I", initialTimeText(s, time));
  return name;
}

std::string fisherFileName(const GridSettings& s, double time) {
  std::string name = s[FilePatternFM].textValue;
  replaceAll(name, "%I", initialTimeText(s, time));
  return name;
}

std::string tableFileName(const GridSettings& s, std::uint32_t dataLength) {
  std::string name = s[FilePatternDoC].textValue;
  replaceAll(name, "%N", exponentText(s));
  replaceAll(name, "%D", unsignedText(dataLength));
  return name;
}

}  // namespace covergrid
