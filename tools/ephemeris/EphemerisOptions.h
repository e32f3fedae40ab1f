#pragma once
// Command line of covergrid-ephemeris: options, their defaults and checks.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "EphemerisModel.h"

namespace covergrid::ephemeris {

// A command line that cannot be used; what() is a one-line reason.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  Model model;                          // angles in radians, sample count resolved
  std::filesystem::path folder = ".";  // where the three files go
  bool help = false;                    // --help: print usageText and write nothing
};

// Parses the entries after the program name. Options take a value either as
// the next entry or after "=" ("--interval 0.5", "--interval=0.5"). The sample
// count comes from --samples, or from --days (sidereal days, rounded down to
// whole samples), or defaults to two sidereal days. Throws UsageError for an
// unknown option or argument, a missing, repeated or malformed value, a value
// out of range, --samples together with --days, or fewer than 5 or more than
// maxSamples samples.
Options parseOptions(const std::vector<std::string>& args);

// The --help text.
std::string usageText();

}  // namespace covergrid::ephemeris
