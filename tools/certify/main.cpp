// covergrid-certify: proves that a grid file covers its search space at a
// covariance C in the metric of its Fisher file, or shows that it does not.
// Exit status: 0 certified (or measured, without C), 1 not certified, 2
// unreadable or malformed input, with a one-line message.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "config/PrintableText.h"
#include "lattice/LatticeGenerator.h"
#include "tools/certify/Certify.h"
#include "tools/certify/ExactCheck.h"
#include "tools/certify/GridFiles.h"
#include "tools/certify/Report.h"

namespace {

using namespace covergrid;

// Every failure that throws ends in main's handlers and so in exitMalformed.
constexpr int exitCertified = 0, exitNotCertified = 1, exitMalformed = 2;

const char* const usage =
    "Usage: covergrid-certify [OPTIONS] GRID_FILE FISHER_FILE\n"
    "       covergrid-certify [OPTIONS] --all FOLDER\n"
    "       covergrid-certify --exact [--settings FILE] [--coverage ETA] [-q] [GRID_FILE...]\n"
    "\n"
    "Certifies that a grid covers the search space at covariance C: computes the\n"
    "exact covering radius rho of the grid lattice in the metric of the Fisher\n"
    "matrix (whitened by its Cholesky factor), from the vertices of its Voronoi\n"
    "cell, and checks rho^2 <= (1 - C)(1 + tolerance), the tolerance following\n"
    "from the printed digits of the files and the conditioning of F.\n"
    "\n"
    "  GRID_FILE    17 numbers: density of covering, then the 4x4 generator\n"
    "  FISHER_FILE  16 numbers: the 4x4 Fisher matrix, row by row\n"
    "\n"
    "Options:\n"
    "  -c, --covariance C     covariance (minimal match), 0 <= C < 1; without it\n"
    "                         (and without --all) rho is measured, no verdict\n"
    "  -n, --data-length N    compare row 0 with one Fourier bin 2 pi N/2^k (N >= 1)\n"
    "  -k, --exponent K       exponent of the Fourier-transform length 2^K\n"
    "                         (--all: default the %N text of each file name,\n"
    "                         else NfftExpLength)\n"
    "      --all FOLDER       certify every grid file of FOLDER against the\n"
    "                         Fisher file of its initial time; one line per\n"
    "                         file and a summary\n"
    "      --exact            the worst exact covariance (phase model, not the\n"
    "                         Fisher approximation) of every grid file of the\n"
    "                         run of the settings, from the run's ephemeris\n"
    "                         files; one line per grid: worst, where, mean and\n"
    "                         1%/5% quantiles over the cell; holds when worst >= C;\n"
    "                         for a run with Coverage below 1, also the share of\n"
    "                         each cell keeping C (with its standard error), and\n"
    "                         keeps when it is not below Coverage by more than\n"
    "                         three standard errors\n"
    "                         (with GRID_FILEs: only those grids of the run)\n"
    "      --coverage ETA     with --exact: judge the grids against the share ETA\n"
    "                         (0 < ETA <= 1) instead of the settings' Coverage\n"
    "      --settings FILE    settings for --all and --exact (default: grid.ini of the\n"
    "                         current folder, if any): each file's covariance\n"
    "                         from the sweep, name patterns, NfftExpLength\n"
    "      --grid-pattern P   grid file names for --all (default: the settings'\n"
    "                         FilePatternGrid, else grid_Co%C_IT%I_N%N.txt)\n"
    "      --fisher-pattern P Fisher file names for --all (default: the\n"
    "                         settings' FilePatternFM, else fisher_IT%I.txt)\n"
    "      --digits D         significant digits of the numbers (default 12)\n"
    "      --max-tolerance T  refuse a certificate whose tolerance exceeds T\n"
    "                         (default 0.01)\n"
    "  -q, --quiet            print only the verdict, or with --all the summary\n"
    "  -h, --help             print this help and exit\n"
    "      --version          print the version and exit\n"
    "\n"
    "Exit status: 0 certified (with --all: every file; without C: measured;\n"
    "with --exact: every grid holds or keeps its share), "
    "1 not certified, 2 unreadable or malformed input.\n";

// An optional stays empty unless its option appears, and a repeated option overwrites the earlier
// value; digits and maxTolerance start at the same values as the report and CertifyOptions
// defaults.
struct Arguments {
  std::vector<std::string> files;
  std::optional<double> covariance;
  std::optional<std::uint32_t> dataLength, exponent;
  std::optional<std::string> folder, settings, gridPattern, fisherPattern;
  int digits = 12;
  double maxTolerance = CertifyOptions{}.maxTolerance;
  bool quiet = false, help = false, version = false, exact = false;
  std::optional<double> coverage;
};

// Kept apart from std::exception so that main can add the "(see --help)" hint to command-line
// mistakes alone.
struct UsageError {
  std::string message;
};

// The whole text must be consumed and the value finite: "" is refused explicitly because strtod
// would leave end on its terminator, "0.5x" fails the end check, and "1e999" overflows to infinity
// and is refused.
double realArgument(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v)) throw UsageError{option + " needs a number, not \"" + text + "\""};
  return v;
}

// A leading minus is refused before strtoull could negate it; anything above 4294967295, including
// strtoull's saturated result on overflow, is refused too, while leading white space still passes
// because strtoull skips it.
std::uint32_t countArgument(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != '\0' || v > 0xFFFFFFFFull)
    throw UsageError{option + " needs a whole number from 0 to 4294967295, not \"" + text + "\""};
  return static_cast<std::uint32_t>(v);
}

// Reads argv once, with options and file names in any order; any argument not starting with '-' is
// a file name, and so is a lone "-".
Arguments parseArguments(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> attached;
    // Only long options may use "--name=value", split at the first '='; "-c=0.5" stays whole and
    // is refused as unknown, and "--covariance=" yields an empty text that realArgument refuses.
    if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
      attached = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    // Takes the attached text if there is one, otherwise the next argument, advancing i so the
    // loop skips it; that value may itself start with '-', as in "--grid-pattern -x".
    const auto value = [&]() -> std::string {
      if (attached) return *attached;
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") a.help = true;
    else if (arg == "--version") a.version = true;
    else if (arg == "-q" || arg == "--quiet") a.quiet = true;
    else if (arg == "--exact") a.exact = true;
    else if (arg == "-c" || arg == "--covariance") {
      a.covariance = realArgument(arg, value());
      // The range is 0 <= C < 1: 0.97 passes, 1 fails.
      if (!(*a.covariance >= 0 && *a.covariance < 1)) throw UsageError{covarianceLimits};
    } else if (arg == "-n" || arg == "--data-length") {
      a.dataLength = countArgument(arg, value());
      if (*a.dataLength < 1) throw UsageError{dataLengthLimits};
    }
    else if (arg == "-k" || arg == "--exponent") {
      a.exponent = countArgument(arg, value());
      if (*a.exponent > 1000) throw UsageError{"the exponent must be at most 1000"};
    } else if (arg == "--all") a.folder = value();
    else if (arg == "--settings") a.settings = value();
    else if (arg == "--coverage") {
      a.coverage = realArgument(arg, value());
      if (!(*a.coverage > 0 && *a.coverage <= 1)) throw UsageError{"--coverage must be above 0 and at most 1"};
    }
    else if (arg == "--grid-pattern") a.gridPattern = value();
    else if (arg == "--fisher-pattern") a.fisherPattern = value();
    else if (arg == "--digits") {
      const std::uint32_t d = countArgument(arg, value());
      // At most 17, the number of significant digits that fixes any double.
      if (d < 1 || d > 17) throw UsageError{"--digits must lie from 1 to 17"};
      a.digits = static_cast<int>(d);
    } else if (arg == "--max-tolerance") {
      a.maxTolerance = realArgument(arg, value());
      if (!(a.maxTolerance > 0)) throw UsageError{"--max-tolerance must be positive"};
    } else if (arg.size() > 1 && arg[0] == '-') throw UsageError{"unknown option " + arg};
    else a.files.push_back(arg);
  }
  // Help and version return before the mode checks, so "--help" works whatever else is given.
  if (a.help || a.version) return a;
  // --exact returns before the grid-and-Fisher checks, so its file list may have any length, none
  // included.
  if (a.exact) {
    if (a.folder) throw UsageError{"--exact takes the run's settings, not --all"};
    return a;
  }
  // From here on only the single-pair and folder modes remain, and they take exactly one of the
  // two: --all with no files, or exactly two files.
  if (a.coverage) throw UsageError{"--coverage goes with --exact"};
  if (a.folder && !a.files.empty()) throw UsageError{"give either --all FOLDER or a grid file and a Fisher file"};
  if (!a.folder && a.files.size() != 2) throw UsageError{"give a grid file and a Fisher file (or --all FOLDER)"};
  return a;
}

// Only the digits and the tolerance limit come from the command line; every other certify option
// keeps its default.
CertifyOptions certifyOptions(const Arguments& a) {
  CertifyOptions o;
  o.precision.digits = a.digits;
  o.maxTolerance = a.maxTolerance;
  return o;
}

int certifyOne(const Arguments& a) {
  // A read failure throws MalformedInput from readGridFile or readFisherElements and leaves
  // through main with status 2.
  const GridFile grid = readGridFile(a.files[0]);
  const std::vector<Extended> fisher = readFisherElements(a.files[1]);
  const Certificate c = certify(grid.elements, fisher, a.covariance, certifyOptions(a));
  ReportContext context;
  context.grid = a.files[0];
  context.fisher = a.files[1];
  context.reportedDensity = toDouble(grid.density);
  context.maxTolerance = a.maxTolerance;
  context.digits = a.digits;
  // The bin is computed only when both data length and exponent were given; one of them alone is
  // ignored here.
  if (a.dataLength && a.exponent) {
    // The first n elements of the row-by-row generator are its row 0; for n = 4 these are elements
    // 0 to 3.
    context.bin = fourierBin(std::vector<Extended>(grid.elements.begin(),
                                                   grid.elements.begin() + static_cast<std::ptrdiff_t>(grid.dimension)),
                             *a.dataLength, *a.exponent);
    context.dataLength = a.dataLength;
    context.exponent = a.exponent;
  }
  // verdictLine has no line feed of its own, so quiet mode adds one.
  std::cout << (a.quiet ? verdictLine(c, a.maxTolerance) + "\n" : certificateReport(c, context));
  // A run without a covariance, which only measures rho, counts as success.
  if (c.verdict == Verdict::measured || c.verdict == Verdict::certified) return exitCertified;
  return exitNotCertified;
}

int certifyAll(const Arguments& a) {
  FolderOptions o;
  o.covariance = a.covariance;
  o.gridPattern = a.gridPattern;
  o.fisherPattern = a.fisherPattern;
  o.dataLength = a.dataLength;
  o.exponent = a.exponent;
  o.certify = certifyOptions(a);
  // An explicit --settings wins; otherwise grid.ini of the current folder is used if it exists;
  // otherwise there are no settings, and certifyFolder then needs a covariance.
  const std::optional<std::string> settings =
      a.settings ? a.settings : std::filesystem::exists("grid.ini") ? std::optional<std::string>("grid.ini") : std::nullopt;
  if (settings) {
    try {
      // A settings file that fails to load is reported as MalformedInput prefixed with its name.
      o.settings.emplace(std::filesystem::path(*settings));
    } catch (const std::runtime_error& e) {
      throw MalformedInput(*settings + ": " + e.what());
    }
  }
  const FolderReport r = certifyFolder(*a.folder, o);
  if (!a.quiet)
    for (const FolderEntry& e : r.entries) std::cout << folderLine(e);
  std::cout << folderSummary(r, *a.folder);
  // Grids designed to the exact covariance lie beyond sqrt(1 - C) in the
  // Fisher metric on purpose; say where their own check is.
  if (o.settings && o.settings->exactCovering() && r.notCertified > 0)
    std::cout << "these grids were designed with Covering=Exact, which covers beyond the Fisher radius on purpose: "
                 "covergrid-certify --exact checks them\n";
  // Unreadable files take precedence, so one of them gives status 2 even when others failed to
  // certify; a folder with no matching file gives 1, since nothing was certified.
  if (r.unreadable > 0) return exitMalformed;
  if (r.entries.empty() || r.notCertified > 0) return exitNotCertified;
  return exitCertified;
}

int certifyExactRun(const Arguments& a) {
  // Unlike --all, grid.ini is passed on even if it does not exist, leaving that failure to
  // certifyExact.
  const std::string settings = a.settings ? *a.settings : "grid.ini";
  // coverage, when given, replaces the settings' Coverage; files, when not empty, limits the check
  // to those grids of the run.
  const ExactReport r = certifyExact(settings, {}, a.coverage, a.files);
  if (!a.quiet)
    for (const ExactEntry& e : r.entries) std::cout << exactLine(e);
  std::cout << exactSummary(r);
  if (r.missing > 0) return exitMalformed;
  if (r.entries.empty() || r.notHolding > 0) return exitNotCertified;
  return exitCertified;
}

}  // namespace

// Help outranks version, which outranks --exact; otherwise the presence of a folder picks between
// folder and single-pair mode.
int main(int argc, char** argv) {
  try {
    const Arguments a = parseArguments(argc, argv);
    if (a.help) {
      std::cout << usage;
      return exitCertified;
    }
    if (a.version) {
      std::cout << "covergrid-certify " << COVERGRID_VERSION << "\n";
      return exitCertified;
    }
    if (a.exact) return certifyExactRun(a);
    return a.folder ? certifyAll(a) : certifyOne(a);
  } catch (const UsageError& e) {
    std::cerr << "covergrid-certify: " << printable(e.message) << " (see --help)\n";
  } catch (const std::exception& e) {
    std::cerr << "covergrid-certify: " << printable(e.what()) << "\n";
  }
  // Reached only after one of the handlers has printed its one-line message.
  return exitMalformed;
}
