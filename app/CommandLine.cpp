#include "app/CommandLine.h"

namespace covergrid {

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  if (args.size() >= 2) {
    if (args[1] == "--help" || args[1] == "-h") {
      c.action = Action::help;
      return c;
    }
    if (args[1] == "--version") {
      c.action = Action::version;
      return c;
    }
  }
  // The pause entry keeps its old rule: any entry, the name included, once
  // there is more than the name.
  if (args.size() >= 2)
    for (const std::string& a : args)
      if (a == "s") c.pauseOnError = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--check") c.action = Action::check;
    else if (a == "--quiet") c.quiet = true;
    else if (a == "--verbose" || a == "-v") c.verbose = true;
    else if (!a.empty() && a.front() == '-') {
      c.action = Action::refuse;
      c.refused = a;
      return c;
    }
  }
  return c;
}

}  // namespace covergrid
