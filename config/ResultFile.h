#pragma once
// Writing of the result files: opening with the run's own failure message,
// the number layouts of the grid, Fisher and table files, and a close that
// reports a failed write instead of leaving a truncated file behind silently.
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace covergrid {

class ResultFile {
 public:
  // Opens path for writing in text mode, replacing any file of that name.
  // Throws std::runtime_error(openFailure) when it cannot be opened.
  ResultFile(const std::string& path, const std::string& openFailure);
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;

  // The stream, in its default state (precision 6, fill blank, no adjustment).
  std::ostream& stream() { return out_; }

  // Flushes and closes. Throws std::runtime_error "Can't write: <path>" when
  // any write or the close failed.
  void close();

 private:
  std::string path_;
  std::ofstream out_;
};

// Grid and Fisher files: each value in general notation with 12 significant
// digits (as the stream writes it at precision 12, in any locale), left-aligned
// and blank-filled to 16 characters, then one blank; no line feed.
std::string fieldsText(const std::vector<double>& values);

// Writes fieldsText(values) to out.
void writeFields(std::ostream& out, const std::vector<double>& values);

// A whole result file in one go, for the many small grid and Fisher files:
// opens path for writing in text mode (replacing any file of that name),
// writes text, closes. Throws std::runtime_error(openFailure) when it cannot
// be opened and "Can't write: <path>" when the write or the close fails.
void writeResultFile(const std::string& path, const std::string& openFailure, std::string_view text);

// The heading line of a density-of-covering table.
void writeTableHeading(std::ostream& out);

// One table row: fill "0", width 4, left: the covariance (the stream's current
// precision: 6 in the first row, 12 after); a blank; width 13, precision 12:
// the density; a line feed. The fill, adjustment and precision stay set.
void writeTableRow(std::ostream& out, double covariance, double density);

}  // namespace covergrid
