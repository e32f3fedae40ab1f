/*
 * Collects what a run reports through the RunMonitor calls and writes it to err_. covarianceBegun
 * and written update the counts and the text of the progress line, then call progress, which shows
 * it only after `after_` has passed since construction and then at most every 200 ms on a terminal
 * or every 10 s elsewhere. designed, designedCoverage and exactSeries only append lines to
 * designs_. finish prints those lines and the counts after the run ends.
 */
#include "app/RunSummary.h"

#include <cstdio>
#include <ostream>
#include <utility>

#include "ephemeris/ExactDesign.h"

namespace covergrid {

// start_ is read from the given clock here, so both the `after` delay and the time in the summary
// count from construction.
RunSummary::RunSummary(std::ostream& err, bool terminal, std::chrono::milliseconds after, Clock clock)
    : err_(err), terminal_(terminal), after_(after), clock_(std::move(clock)), start_(clock_()) {}

void RunSummary::covarianceBegun(std::size_t index) {
  // index is zero-based: index 0 with covariances_ "12" gives "covariance 1 of 12".
  current_ = "covariance " + std::to_string(index + 1) + " of " + covariances_;
  progress();
}

void RunSummary::written(ResultKind kind) {
  // counts_ is indexed by the ResultKind value, and finish reads slot 0 as grid files, slot 1 as
  // Fisher files and slot 2 as tables.
  ++counts_[static_cast<int>(kind)];
  // After the third Fisher file, with times_ "10", the progress line becomes "Fisher file 3 of
  // 10".
  if (kind == ResultKind::fisher) current_ = "Fisher file " + std::to_string(counts_[1]) + " of " + times_;
  progress();
}

void RunSummary::designed(double c, double t, double cPrime, double saving, double worst, bool holds) {
  // Why no sparser grid was taken: the margin above C cannot be shown below
  // a covariance of 1, or no C' <= C showed it, though the grid for C may
  // still hold C itself.
  const char* why = "";
  if (!holds) {
    // The reasons are tested in this order, so the first that applies is the one printed.
    if (!(c + exactMargin < 1)) why = " (C + 2e-4 is not below 1, so no sparser grid can show the margin: the grid for C itself)";
    else if (worst >= c) why = " (no C' <= C showed C + 2e-4: the grid for C itself, which holds C)";
    else why = " (below C: the grid for C itself)";
  }
  // snprintf cuts a line longer than the buffer rather than overflowing it.
  char line[320];
  std::snprintf(line, sizeof line,
                "covergrid: Covering=Exact, C %.6g, T %.6g: built for C' %.6g, %.1f%% fewer templates, worst "
                "exact covariance %.6f%s\n",
                c, t, cPrime, 100 * saving, worst, why);
  designs_ += line;
}

void RunSummary::designedCoverage(const CoverageReport& r) {
  char line[320];
  std::snprintf(line, sizeof line,
                "covergrid: Coverage=%.6g, Covering=%s, C %.6g, T %.6g: built for C' %.6g, %.1f%% fewer templates "
                "than Metric, share %.4f at C (standard error %.4f), mean %s covariance %.4f, worst %.6f%s\n",
                r.coverage, r.exact ? "Exact" : "Metric", r.c, r.t, r.cPrime, 100 * r.saving, r.share, r.shareError,
                r.exact ? "exact" : "Fisher", r.mean, r.worst,
                r.standardInstead ? " (the standard lattice: sparser than the thin one here)" : "");
  designs_ += line;
}

void RunSummary::exactSeries(std::size_t samples, std::size_t nodes, std::size_t stretches) {
  designs_ += "covergrid: Covering=Exact: the exact covariance sums " + std::to_string(nodes) + " nodes (" +
              (stretches ? std::to_string(stretches) + (stretches == 1 ? " fitted stretch" : " fitted stretches")
                         : std::string("the samples kept whole")) +
              ") for " + std::to_string(samples) + " samples\n";
}

void RunSummary::progress() {
  // Nothing is shown until a covariance or a Fisher file has set the text.
  if (current_.empty()) return;
  const auto now = clock_();
  if (now - start_ < after_) return;
  const auto every = terminal_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(10000);
  // The first showing is never held back; each later one waits out the interval.
  if (shownOnce_ && now - shown_ < every) return;
  shown_ = now;
  shownOnce_ = true;
  if (terminal_) {
    std::string line = "\r" + current_;
    // Pads with spaces when the new text is shorter than the last one shown, so the old tail is
    // overwritten: 22 characters followed by 20 gives two spaces.
    if (current_.size() < lineLength_) line += std::string(lineLength_ - current_.size(), ' ');
    lineLength_ = current_.size();
    err_ << line << std::flush;
  } else {
    err_ << "covergrid: " << current_ << std::endl;
  }
}

void RunSummary::finish(const std::string& folder, bool failed) {
  // Blanks the last progress line and returns to its start, so the summary begins at the left
  // edge.
  if (terminal_ && lineLength_ > 0) err_ << '\r' << std::string(lineLength_, ' ') << '\r';
  const double seconds = std::chrono::duration<double>(clock_() - start_).count();
  char time[32];
  // The elapsed time is printed with two decimals, for example "3.47".
  std::snprintf(time, sizeof time, "%.2f", seconds);
  err_ << designs_;
  err_ << "covergrid: wrote " << counts_[0] << (counts_[0] == 1 ? " grid file, " : " grid files, ") << counts_[1]
       << (counts_[1] == 1 ? " Fisher file and " : " Fisher files and ") << counts_[2]
       << (counts_[2] == 1 ? " table" : " tables") << " into " << folder << " in " << time << " s"
       << (failed ? " before the failure" : "") << (lattice_.empty() ? "" : " (Lattice=" + lattice_ + ")")
       << (search_.empty() ? "" : " (" + search_ + ")") << std::endl;
}

}  // namespace covergrid
