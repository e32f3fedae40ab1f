#include "config/ResultFile.h"

#include <iomanip>
#include <locale>
#include <stdexcept>

namespace covergrid {

ResultFile::ResultFile(const std::string& path, const std::string& openFailure) : path_(path) {
  out_.open(path, std::ios::out | std::ios::trunc);
  if (!out_.is_open()) throw std::runtime_error(openFailure);
  out_.imbue(std::locale::classic());  // a full stop as decimal point whatever the user's locale
}

void ResultFile::close() {
  out_.flush();
  const bool written = out_.good();
  out_.close();
  if (!written || out_.fail()) throw std::runtime_error("Can't write: " + path_);
}

void writeFields(std::ostream& out, const std::vector<double>& values) {
  out << std::setprecision(12) << std::left << std::setfill(' ');
  for (double v : values) out << std::setw(16) << v << ' ';
}

void writeTableHeading(std::ostream& out) { out << "Covariance, Density of covering\n"; }

void writeTableRow(std::ostream& out, double covariance, double density) {
  out << std::setfill('0') << std::setw(4) << std::left << covariance << ' ' << std::setw(13)
      << std::setprecision(12) << density << '\n';
}

}  // namespace covergrid
