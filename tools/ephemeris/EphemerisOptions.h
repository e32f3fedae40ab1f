#pragma once
// Command line of covergrid-ephemeris: options, their defaults and checks.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "EphemerisModel.h"
#include "ErfaModel.h"

namespace covergrid::ephemeris {

// A command line that cannot be used; what() is a one-line reason.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ModelKind { erfa, analytic };

struct Options {
  ModelKind kind = ModelKind::erfa;     // --model
  Model model;                          // the analytic model; its interval and sample count serve both
  ErfaModel erfa;                       // the ERFA model, complete when kind is erfa
  std::filesystem::path folder = ".";  // where the three files go
  bool help = false;                    // --help: print usageText and write nothing
  bool version = false;                 // --version: print the version and write nothing
};

// Parses the entries after the program name. Options take a value either as
// the next entry or after "=" ("--interval 0.5", "--interval=0.5"); the two
// values of --polar-motion as the next two entries or after "=" joined by a
// comma. The sample count comes from --samples, or from --days (sidereal days,
// rounded down to whole samples), or defaults to two sidereal days. The ERFA
// model (the default) needs a start (--start or --start-gps) and a place
// (--detector, or --latitude and --longitude); the analytic model takes
// neither. Throws UsageError for an unknown option, detector or argument, a
// missing, repeated or malformed value, a value out of range, options that
// exclude each other or belong to the other model, an interval below
// minInterval (positions in c*dt would not be finite), fewer than 5 or more
// than maxSamples samples, a last sample time (samples - 1) * dt that is not
// finite, or an ERFA span outside 1900-01-01 to 2100-01-01.
Options parseOptions(const std::vector<std::string>& args);

// The --help text.
std::string usageText();

}  // namespace covergrid::ephemeris
