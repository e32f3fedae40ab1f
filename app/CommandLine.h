#pragma once
// The command line of covergrid: which action to take and its options.
#include <string>
#include <vector>

namespace covergrid {

enum class Action {
  run,      // the grid run or the table run, as the settings choose
  check,    // report what a run would do; write nothing
  help,     // usage on standard output
  version,  // version on standard output
  refuse,   // an unknown option: usage line on standard error, status 2
};

struct CommandLine {
  Action action = Action::run;
  bool pauseOnError = false;  // "s" anywhere, the program's own name included
  bool quiet = false;         // "--quiet": no warnings on standard error
  bool verbose = false;       // "--verbose" or "-v": summary and progress on standard error
  std::string refused;        // the first unknown option, for Action::refuse
};

// Reads the entries (args[0] being the program's name). "--help"/"-h" and
// "--version" count only as the first entry and end the reading there;
// "--check", "--quiet", "--verbose" and "-v" may stand anywhere after the
// name and combine with each other and with "s"; any other entry starting
// with "-" is refused; every other word is ignored, except "s".
CommandLine parseCommandLine(const std::vector<std::string>& args);

// The usage line printed with a refusal.
inline constexpr const char* usageLine =
    "Usage: covergrid [--check] [--quiet] [--verbose | -v] [s]   (covergrid --help)";

}  // namespace covergrid
