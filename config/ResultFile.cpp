#include "config/ResultFile.h"

#include <charconv>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <stdexcept>
#include <system_error>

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

std::string fieldsText(const std::vector<double>& values) {
  constexpr std::size_t width = 16;
  // General notation at precision 12 is what printf's "%.12g" gives, which is
  // also how the stream writes a double at that precision (at most 19 characters).
  char number[32];
  std::string text;
  text.reserve(values.size() * (width + 1));
  for (double v : values) {
    const auto [end, ec] = std::to_chars(number, number + sizeof number, v, std::chars_format::general, 12);
    if (ec != std::errc()) throw std::logic_error("number too long for its field");
    const std::size_t length = static_cast<std::size_t>(end - number);
    text.append(number, length);
    if (length < width) text.append(width - length, ' ');
    text += ' ';
  }
  return text;
}

void writeFields(std::ostream& out, const std::vector<double>& values) { out << fieldsText(values); }

void writeResultFile(const std::string& path, const std::string& openFailure, std::string_view text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) throw std::runtime_error(openFailure);
  // Unbuffered: the text goes out in one write, with no buffer to set up.
  std::setvbuf(file, nullptr, _IONBF, 0);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) throw std::runtime_error("Can't write: " + path);
}

void writeTableHeading(std::ostream& out) { out << "Covariance, Density of covering\n"; }

void writeTableRow(std::ostream& out, double covariance, double density) {
  out << std::setfill('0') << std::setw(4) << std::left << covariance << ' ' << std::setw(13)
      << std::setprecision(12) << density << '\n';
}

}  // namespace covergrid
