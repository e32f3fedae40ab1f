// covergrid: designs a covering grid for a four-dimensional search from
// grid.ini and three ephemeris files. Prints nothing on success; on failure one
// line with the reason on standard output and exit status 1.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "ephemeris/Read.h"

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

}  // namespace

int main(int argc, char** argv) {
  bool pauseOnError = false;
  if (argc >= 2)
    for (int i = 0; i < argc; ++i)
      if (std::strcmp(argv[i], "s") == 0) pauseOnError = true;

  try {
    auto computation = std::make_unique<covergrid::Read>();
    if ((*computation->settings)[covergrid::SetDataLength].intValue != 0)
      computation->covergrid::DoC::run();
    else
      computation->run();
    return EXIT_SUCCESS;
  } catch (const std::runtime_error& e) {
    std::cout << e.what() << std::endl;
  } catch (const std::domain_error& e) {
    std::cout << e.what() << std::endl;
  } catch (...) {
    std::cout << "Error unknown type" << std::flush;
  }
  if (pauseOnError) pauseAfterFailure();
  return EXIT_FAILURE;
}
