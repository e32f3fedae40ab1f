// --check, the inputs: the keys of grid.ini with their origins, the lines that
// look like mistakes, and the ephemeris files as the run opens them.
#include <algorithm>
#include <iomanip>
#include <system_error>

#include "app/CheckSections.h"
#include "config/InputFile.h"
#include "ephemeris/EphemerisInput.h"
#include "numeric/Quadrature.h"

namespace covergrid::check {

namespace fs = std::filesystem;

namespace {

const char* originWord(Origin o) {
  switch (o) {
    case Origin::set: return "set";
    case Origin::absent: return "default";
    case Origin::replaced: return "replaced";
  }
  return "";
}

// An input file the way the run opens it: a regular file that opens (nothing
// else is opened, so a FIFO does not block the check).
bool usableInput(const std::string& path) { return openRegularFile(path).is_open(); }

}  // namespace

std::string shown(std::string_view text) {
  constexpr std::size_t most = 60;
  if (text.size() <= most) return std::string(text);
  return std::string(text.substr(0, most)) + "...";
}

void reportSettingsKeys(std::ostream& out, const fs::path& settingsFile, const SettingsReport& report) {
  out << "Settings of " << settingsFile.string();
  if (report.sectionLine) out << " (section [Grid.Settings] from line " << report.sectionLine << "):\n";
  else out << " (no line holds [Grid.Settings]):\n";
  std::size_t width = 0;
  for (const KeyReport& k : report.keys) width = std::max(width, shown(k.value).size());
  for (const KeyReport& k : report.keys) {
    const std::string keyName = settingKeys[k.key].substr(0, settingKeys[k.key].size() - 1);
    out << "  " << std::left << std::setw(23) << keyName << std::setw(static_cast<int>(width) + 1) << shown(k.value)
        << originWord(k.origin);
    if (k.origin != Origin::absent) out << ", line " << k.line;
    if (!k.detail.empty()) out << ": " << shown(k.detail);
    out << '\n';
  }
  out << "Likely mistakes:\n";
  if (report.mistakes.empty()) out << "  none found\n";
  for (const Finding& f : report.mistakes) out << "  " << findingLine(f) << '\n';
}

std::optional<std::uint32_t> checkEphemerisInputs(const GridSettings& s, FirstFailure& failures) {
  const std::string paths[] = {s[PathSSB].textValue, s[PathDet].textValue, s[PathDetSSB].textValue};
  bool usable = true;
  for (const std::string& p : paths)
    if (!usableInput(p)) {
      failures.add("Can not find: " + p);
      usable = false;
    }
  if (!usable) return std::nullopt;
  try {
    std::error_code ec;
    const std::uint32_t n = sampleCountOf(fs::file_size(paths[0], ec), paths[0]);
    if (fs::file_size(paths[1], ec) / recordSize < n) {
      failures.add("Ephemeris file too short: " + paths[1]);
      return std::nullopt;
    }
    requireSimpsonSamples(n);
    return n;
  } catch (const std::exception& e) {
    failures.add(e.what());
  }
  return std::nullopt;
}

}  // namespace covergrid::check
