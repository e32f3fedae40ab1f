#pragma once
// covergrid --verbose: counts the result files a run writes, shows a progress
// line (covariance i of n) once a run has taken a few seconds, and gives the
// one-line summary at the end. Everything goes to the given error stream.
#include <chrono>
#include <functional>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <utility>

#include "config/RunMonitor.h"

namespace covergrid {

class RunSummary : public RunMonitor {
 public:
  // terminal: whether the stream is a terminal, where the progress line
  // rewrites itself; elsewhere it is a new line at most every ten seconds.
  // The progress line appears once the run has taken `after`. clock gives
  // the time (the steady clock; tests give their own).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  RunSummary(std::ostream& err, bool terminal, std::chrono::milliseconds after = std::chrono::seconds(3),
             Clock clock = &std::chrono::steady_clock::now);

  // The numbers of covariances and of initial times of the sweeps, as text,
  // for "covariance i of n" and "Fisher file j of m".
  void setCovariances(std::string total) { covariances_ = std::move(total); }
  void setTimes(std::string total) { times_ = std::move(total); }
  // The lattice of the grids when it is not the standard one ("Thin"); the
  // summary then names it.
  void setLattice(std::string name) { lattice_ = std::move(name); }
  // The search family when it is not all-sky with one spin-down
  // ("directed, 2 spin-downs, 3 parameters"); the summary then names it.
  void setSearch(std::string family) { search_ = std::move(family); }

  void covarianceBegun(std::size_t index) override;
  void written(ResultKind kind) override;
  // Covering=Exact: one line per grid, given with the summary.
  void designed(double c, double t, double cPrime, double saving, double worst, bool holds) override;
  // Coverage below 1: one line per grid, given with the summary.
  void designedCoverage(const CoverageReport& report) override;
  // "covergrid: Covering=Exact: the exact covariance sums <nodes> nodes
  // (<stretches> fitted stretches) for <samples> samples", before the design lines.
  void exactSeries(std::size_t samples, std::size_t nodes, std::size_t stretches) override;

  // Clears the progress line and writes the summary: for Covering=Exact first
  // one line per grid designed, "covergrid: Covering=Exact, C <c>, T <t>:
  // built for C' <c'>, <p>% fewer templates, worst exact covariance <w>" (and
  // " (below C: the grid for C itself)" when no C' held C);
  // for Coverage below 1 one line per grid, "covergrid: Coverage=<η>,
  // Covering=<Exact|Metric>, C <c>, T <t>: built for C' <c'>, <p>% fewer
  // templates than Metric, share <s> at C (standard error <e>), mean <exact|Fisher>
  // covariance <m>, worst <w>" (and " (the standard lattice: sparser than
  // the thin one here)" where a thin run uses the standard lattice's design);
  // then "covergrid: wrote <g> grid files, <f> Fisher files and <t> table(s)
  // into <folder> in <s> s", followed by " (Lattice=<name>)" when a lattice
  // was set and " (<family>)" when a search family was.
  void finish(const std::string& folder, bool failed);

  std::size_t count(ResultKind kind) const { return counts_[static_cast<int>(kind)]; }

 private:
  void progress();

  std::ostream& err_;
  std::string covariances_ = "?";
  std::string times_ = "?";
  std::string lattice_;
  std::string search_;
  std::string current_;  // what the progress line says
  bool terminal_;
  std::size_t counts_[3] = {0, 0, 0};
  std::chrono::milliseconds after_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point shown_;
  bool shownOnce_ = false;
  std::size_t lineLength_ = 0;
  std::string designs_;
};

}  // namespace covergrid
