// covergrid-ephemeris: writes ephemeris files for covergrid from ERFA or from
// a toy analytic model of the Earth's orbit and rotation (see --help).
#include <iostream>
#include <string>
#include <vector>

#include "EphemerisOptions.h"
#include "OutputSet.h"
#include "config/PrintableText.h"

int main(int argc, char** argv) {
  using namespace covergrid::ephemeris;
  const char* const self = "covergrid-ephemeris: ";
  Options options;
  try {
    // argv[0] is skipped, so only the arguments reach parseOptions.
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    std::cerr << self << covergrid::printable(e.what()) << '\n';
    // Exit status 2 marks a usage error, 1 a failed run and 0 success.
    return 2;
  }
  if (options.help) {
    std::cout << usageText();
    return 0;
  }
  if (options.version) {
    std::cout << "covergrid-ephemeris " << COVERGRID_VERSION << '\n';
    return 0;
  }
  // Installed only once a run will write, after the help and version exits, so a signal during
  // writing removes the run's temporary files.
  covergrid::installSignalCleanup();
  try {
    if (options.kind == ModelKind::erfa) {
      // Leap-second warnings go to stderr before writing and do not stop the run.
      for (const auto& line : timeWarnings(options.erfa)) std::cerr << self << line << '\n';
      writeErfaFiles(options.erfa, options.folder);
    } else {
      writeEphemerisFiles(options.model, options.folder);
    }
  } catch (const std::exception& e) {
    // Any exception from writing, including publish's "Can't write", is reported here and ends the
    // run with status 1.
    std::cerr << self << covergrid::printable(e.what()) << '\n';
    return 1;
  }
  const auto& m = options.model;
  std::cout << "wrote " << m.samples << " samples at " << m.interval << " s into "
            << covergrid::printable(options.folder.string()) << ": " << earthFileName << " (PathSSB), " << detectorFileName
            << " (PathDet), " << sumFileName << " (PathDetSSB)\n";
  return 0;
}
