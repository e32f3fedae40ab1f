/*
 * Builds the certifier's printed text from a Certificate and what surrounds it. certificateReport
 * writes one keyed row per quantity through row and join, and ends with the sentence from
 * verdictLine. folderLine squeezes one FolderEntry into a single line, and folderSummary adds the
 * counts of a FolderReport. Every number passes through number, a fixed-buffer snprintf formatter,
 * and every quoted name, path or problem passes through printable. No state is kept between calls;
 * each function builds and returns a new string.
 */
#include "tools/certify/Report.h"

#include <cstdio>
#include <sstream>

#include "config/PrintableText.h"
#include "lattice/LatticeN.h"

namespace covergrid {

namespace {

// A number in "%.*g" form (the C library's formatting is locale-independent
// here: the program never changes the "C" locale).
std::string number(double v, int digits = 12) {
  // snprintf truncates rather than overflows; at the at most 15 digits asked for in this file, a
  // double's text, sign and exponent included, stays far below 64 characters.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, v);
  return buffer;
}

// One report line: the key padded to a column, the value, a line feed.
void row(std::ostringstream& out, const std::string& key, const std::string& value) {
  out << key;
  // Pads the key to 18 columns; "grid" (4 characters) gets 14 spaces, and the longest key used,
  // "covering radius" (15), still gets 3, so the values line up.
  for (std::size_t n = key.size(); n < 18; ++n) out << ' ';
  out << value << '\n';
}

// Streams every part in turn through a fold expression, so strings, counts and pre-formatted
// numbers mix in one call; a raw double passed here would get the stream's default 6 digits
// instead of number's.
template <class... Parts>
std::string join(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

}  // namespace

// "(h0, h1, ...) in units of the grid rows".
std::string holeText(const std::vector<double>& hole) {
  std::string text = "(";
  // Only elements after the first get a separator, so an empty hole prints "()" and a single one
  // "(h0)".
  for (std::size_t i = 0; i < hole.size(); ++i) text += (i ? ", " : "") + number(hole[i], 6);
  return text + ") in units of the grid rows";
}

// The certified and notCovering cases dereference ratio, so they rely on certify setting it with
// those verdicts; measured falls out of the switch to the closing line, which also stands for any
// verdict value outside the cases.
std::string verdictLine(const Certificate& c, double maxTolerance) {
  switch (c.verdict) {
    case Verdict::certified:
      return join("CERTIFIED: rho^2/(1 - C) = ", number(*c.ratio),
                  " <= 1 + tolerance: every point lies within Fisher distance sqrt(1 - C) of a grid point");
    case Verdict::notCovering:
      return join("NOT CERTIFIED: rho^2/(1 - C) = ", number(*c.ratio),
                  " > 1 + tolerance: the deepest hole lies farther than sqrt(1 - C) from every grid point");
    case Verdict::undetermined:
      return join("NOT CERTIFIED: the files fix rho^2 only to within ", number(c.tolerance, 3), ", more than the ",
                  number(maxTolerance, 3), " a certificate may rest on");
    case Verdict::cellIncomplete:
      return join("NOT CERTIFIED: the cell's volume differs from |det Y| by ", number(c.volumeMismatch, 3),
                  " (relative); its vertex set cannot be trusted");
    case Verdict::measured:
      break;
  }
  return "no verdict: no covariance given";
}

// The grid and Fisher rows appear only when their names are set, covariance only with a
// covariance, the Fourier bin only with a bin; the verdict row is always last.
std::string certificateReport(const Certificate& c, const ReportContext& x) {
  std::ostringstream r;
  if (!x.grid.empty()) row(r, "grid", printable(x.grid));
  if (!x.fisher.empty()) row(r, "Fisher matrix", printable(x.fisher));
  row(r, "Voronoi cell", join(c.relevantPairs, " pairs of relevant vectors, ", c.vertices, " vertices"));
  row(r, "cell volume",
      join(number(c.cellVolume), " against |det Y| ", number(c.determinant), ": ",
           c.cellComplete ? "equal" : "NOT equal", " to ", number(c.volumeMismatch, 2),
           " (relative), so the vertex set is ", c.cellComplete ? "complete" : "in doubt"));
  row(r, "covering radius", join("rho = ", number(c.coveringRadius, 15), ", rho^2 = ", number(c.coveringRadius2, 15)));
  row(r, "deepest hole", holeText(c.deepHole));
  // The ratio is dereferenced here, so a certificate that carries a covariance is expected to
  // carry its ratio too.
  if (c.covariance)
    row(r, "covariance",
        join("C = ", number(*c.covariance), ", 1 - C = ", number(1 - *c.covariance), ", rho^2/(1 - C) = ",
             number(*c.ratio)));
  row(r, "tolerance",
      join(number(c.tolerance, 3), " on rho^2 (", x.digits, " printed digits; Fisher matrix conditioning ",
           number(c.fisherConditioning, 3), " at unit diagonal)"));
  std::string thickness = number(c.thickness, 9);
  if (x.reportedDensity) thickness = join(thickness, " (reported density ", number(*x.reportedDensity, 9), ")");
  // A four-dimensional hole is compared with a4StarThickness; any other dimension n is labelled
  // "A<n>* optimum" and compared with optimalDensity(n), for example "A3* optimum" for a
  // three-number hole.
  if (c.deepHole.size() == 4)
    row(r, "thickness", join(thickness, "; A4* optimum ", number(a4StarThickness, 9)));
  else
    row(r, "thickness", join(thickness, "; A", c.deepHole.size(), "* optimum ",
                             number(optimalDensity(static_cast<std::uint32_t>(c.deepHole.size())), 9)));
  // value_or(0) prints 0 when a bin is given without its data length or exponent; certifyOne
  // always sets all three together.
  if (x.bin)
    row(r, "Fourier bin",
        join("|row 0| = ", number(x.bin->rowLength), " (off-axis share ", number(x.bin->offAxis, 2),
             ") against 2 pi N/2^k = ", number(x.bin->bin), " (N = ", x.dataLength.value_or(0),
             ", k = ", x.exponent.value_or(0), "): ratio ", number(x.bin->ratio)));
  row(r, "verdict", verdictLine(c, x.maxTolerance));
  return r.str();
}

// A malformed entry ends after its problem; every other entry has its certificate dereferenced, so
// it must carry one.
std::string folderLine(const FolderEntry& e) {
  std::ostringstream line;
  line << printable(e.grid) << "  ";
  if (e.malformed) {
    line << "unreadable: " << printable(e.problem) << '\n';
    return line.str();
  }
  const Certificate& c = *e.certificate;
  switch (c.verdict) {
    case Verdict::certified: line << "certified"; break;
    case Verdict::notCovering: line << "NOT certified"; break;
    case Verdict::undetermined: line << "NOT certified (tolerance too large)"; break;
    case Verdict::cellIncomplete: line << "NOT certified (cell volume check failed)"; break;
    case Verdict::measured: line << "no verdict (" << printable(e.problem) << ")"; break;
  }
  if (c.covariance) line << "  C = " << number(*c.covariance) << "  rho^2/(1-C) = " << number(*c.ratio, 10);
  line << "  thickness " << number(c.thickness, 6);
  if (e.reportedDensity) line << " (reported " << number(*e.reportedDensity, 6) << ")";
  line << "  tolerance " << number(c.tolerance, 2);
  if (e.bin) line << "  |row 0|/bin " << number(e.bin->ratio, 10);
  line << '\n';
  return line.str();
}

// n counts every entry, unreadable ones included; the plural "s" is dropped only for exactly one
// file, so 0 prints "0 grid files".
std::string folderSummary(const FolderReport& r, const std::string& folder) {
  const std::size_t n = r.entries.size();
  return join(n, " grid file", n == 1 ? "" : "s", " in ", printable(folder), ": ", r.certified, " certified, ",
              r.notCertified, " not certified, ", r.unreadable, " unreadable\n");
}

}  // namespace covergrid
