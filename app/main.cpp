// covergrid: designs a covering grid for a four-dimensional search from
// grid.ini and three ephemeris files. Prints nothing on success; on failure one
// line with the reason on standard output and exit status 1. "--help" and
// "--version" as the first entry print information instead and end with 0.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/Run.h"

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

const char* const usage =
    R"(Usage: covergrid [s]
       covergrid --help | --version

Designs the grid of a four-dimensional search (frequency, its derivative and
two sky-position parameters) from a covering lattice derived from A4*.

Reads grid.ini in the current folder (from the line holding [Grid.Settings]
on) and the three ephemeris files it names in PathSSB, PathDet and PathDetSSB.
Writes plain-text files into the folder PathSave, as the settings switch them
on: grid files (SaveGrid, FilePatternGrid), reduced Fisher matrices
(SaveFisherMatrix, FilePatternFM) and a density-of-covering table
(SaveDensityOfCovering, FilePatternDoC). With SetDataLength not 0 it writes
only the table, for that data length.

  s          after a failure, wait for Enter before ending
  --help     show this text and end (only as the first entry)
  --version  show the version and end (only as the first entry)

Every other entry is ignored. Prints nothing on success; after a failure,
one line with the reason on standard output.

Exit status: 0 on success, 1 after a reported failure.
The settings keys and the result file layouts: man covergrid.
)";

}  // namespace

int main(int argc, char** argv) {
  // Information requests only as the whole first entry, so that every other
  // command line keeps its old meaning (only "s" does anything).
  if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
    std::cout << usage;
    return EXIT_SUCCESS;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "covergrid " << COVERGRID_VERSION << '\n';
    return EXIT_SUCCESS;
  }
  bool pauseOnError = false;
  if (argc >= 2)
    for (int i = 0; i < argc; ++i)
      if (std::strcmp(argv[i], "s") == 0) pauseOnError = true;

  try {
    covergrid::runInCurrentFolder();
    return EXIT_SUCCESS;
  } catch (const std::runtime_error& e) {
    std::cout << e.what() << std::endl;
  } catch (const std::domain_error& e) {
    std::cout << e.what() << std::endl;
  } catch (...) {
    std::cout << "Error unknown type" << std::endl;
  }
  if (pauseOnError) pauseAfterFailure();
  return EXIT_FAILURE;
}
