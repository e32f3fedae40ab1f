// covergrid: designs a covering grid for a four-dimensional search from
// grid.ini and three ephemeris files. Prints nothing on standard output on
// success; on failure one line with the reason there and exit status 1.
// Likely mistakes in grid.ini are named on standard error (--quiet: not);
// --check reports what a run would do without doing it; --verbose adds a
// summary on standard error. An unknown option ends with status 2.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "app/CommandLine.h"
#include "app/Failure.h"
#include "app/Run.h"
#include "app/RunCheck.h"
#include "app/RunSummary.h"
#include "config/SettingsReport.h"
#include "config/SignalCleanup.h"

namespace {

// After a reported failure, when asked to: keeps a console window open until
// the user has read the message. Never blocks a batch job: returns at once
// at the end of standard input.
void pauseAfterFailure() {
#ifdef _WIN32
  std::system("pause");
#else
  std::cout << "Press Enter to continue . . ." << std::flush;
  std::string line;
  std::getline(std::cin, line);
#endif
}

bool errorIsTerminal() {
#ifdef _WIN32
  return false;
#else
  return isatty(2) == 1;
#endif
}

// The likely mistakes of grid.ini, one line each on standard error. A file
// that cannot be read is left to the run, which reports it; only a regular
// file is read twice (a pipe would give its text to the first reader only).
void warnAboutSettings() {
  std::error_code ec;
  if (!std::filesystem::is_regular_file("grid.ini", ec)) return;
  std::vector<std::string> lines;
  try {
    lines = covergrid::readAllSettingsLines("grid.ini");
  } catch (const std::runtime_error&) {
    return;
  }
  for (const covergrid::Finding& f : covergrid::reportSettings(lines, covergrid::zeroTolerance).mistakes)
    std::cerr << "covergrid: warning: " << covergrid::findingLine(f) << '\n';
  std::cerr << std::flush;
}

const char* const usage =
    R"(Usage: covergrid [--check] [--quiet] [--verbose | -v] [s]
       covergrid --help | -h | --version

Designs the grid of a four-dimensional search (frequency, its derivative and
two sky-position parameters) from a covering lattice derived from A4*;
Search=Directed and Spindowns=2 or 3 give grids of 2 to 6 parameters (A_n*).

Reads grid.ini in the current folder (from the line holding [Grid.Settings]
on) and the three ephemeris files it names in PathSSB, PathDet and PathDetSSB.
Writes plain-text files into the folder PathSave, as the settings switch them
on: grid files (SaveGrid, FilePatternGrid), reduced Fisher matrices
(SaveFisherMatrix, FilePatternFM) and a density-of-covering table
(SaveDensityOfCovering, FilePatternDoC). With SetDataLength not 0 it writes
only the table, for that data length. One run at a time writes into a folder
(a lock on PathSave/.covergrid.lock): a second run into it stops at once.

  --check        write nothing: report on standard output every key's value
                 and where it came from (set, default, replaced), the lines
                 that look like mistakes, the run that would happen (counts,
                 first and last file names, N and 2^NfftExpLength, the first
                 covariance's density of covering) and the failure it would
                 meet; exit status 0 when the run would succeed, 1 if not
  --quiet        no warnings on standard error
  --verbose, -v  at the end, one line on standard error: the files written,
                 the folder and the time taken (and Lattice=Thin when the
                 grids use the thin lattice); a progress line during a run
                 of more than a few seconds; with Covering=Exact first one
                 line per grid: C', the templates saved, the worst exact
                 covariance; with Coverage below 1 also the share of each
                 cell keeping C, its standard error and the mean covariance
  s              after a failure, wait for Enter before ending
  --help, -h     show this text and end (only as the first entry)
  --version      show the version and end (only as the first entry)

The options may be combined in any order (covergrid --quiet s, covergrid -v
--quiet). Any other entry starting with "-" is refused with exit status 2
before anything is read or written; other words are ignored.

A run prints nothing on standard output on success; after a failure, one line
with the reason there. Likely mistakes in grid.ini (a misspelt key, a switch
that is not exactly True or False, a replaced value, a key behind # or ;, an
empty sweep, a run that writes nothing) are named, with their line number, on
standard error; they do not change the run.

Exit status: 0 on success, 1 after a reported failure, 2 for an unknown option.
The settings keys and the result file layouts: man covergrid.
)";

}  // namespace

int main(int argc, char** argv) {
  const covergrid::CommandLine command =
      covergrid::parseCommandLine(std::vector<std::string>(argv, argv + argc));
  switch (command.action) {
    case covergrid::Action::help:
      std::cout << usage;
      return EXIT_SUCCESS;
    case covergrid::Action::version:
      std::cout << "covergrid " << COVERGRID_VERSION << '\n';
      return EXIT_SUCCESS;
    case covergrid::Action::refuse:
      std::cerr << "covergrid: unknown option " << command.refused << '\n' << covergrid::usageLine << std::endl;
      return 2;
    case covergrid::Action::check: {
      const covergrid::CheckResult r = covergrid::checkRun("grid.ini");
      std::cout << r.report << std::flush;
      if (r.wouldSucceed) return EXIT_SUCCESS;
      if (command.pauseOnError) pauseAfterFailure();
      return EXIT_FAILURE;
    }
    case covergrid::Action::run:
      break;
  }

  // The lock file goes with a signal; the file-size limit is a failed write.
  covergrid::installSignalCleanup(covergrid::SignalEnd::bySignal);
  if (!command.quiet) warnAboutSettings();
  std::unique_ptr<covergrid::RunSummary> summary;
  if (command.verbose) summary = std::make_unique<covergrid::RunSummary>(std::cerr, errorIsTerminal());
  std::string folder = "(no folder)";
  try {
    covergrid::runInCurrentFolder([&](const covergrid::GridSettings& s) -> covergrid::RunMonitor* {
      if (!summary) return nullptr;
      folder = s[covergrid::PathSave].textValue;
      summary->setCovariances(covergrid::countText(
          covergrid::countSweep(covergrid::covarianceSweepOf(s), covergrid::sweepCountLimit)));
      summary->setTimes(covergrid::countText(
          covergrid::countSweep(covergrid::timeSweepOf(s), covergrid::sweepCountLimit)));
      if (s.thinLattice()) summary->setLattice("Thin");
      if (!s.shape().classic()) summary->setSearch(covergrid::familyText(s.shape()));
      return summary.get();
    });
    if (summary) summary->finish(folder, false);
    return EXIT_SUCCESS;
  } catch (...) {
    std::cout << covergrid::failureLine(std::current_exception()) << std::endl;
  }
  if (summary) summary->finish(folder, true);
  if (command.pauseOnError) pauseAfterFailure();
  return EXIT_FAILURE;
}
