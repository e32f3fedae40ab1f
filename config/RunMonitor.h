#pragma once
// What a run tells an observer while it works: which covariance of its sweep
// it has begun and which result files it has written. Used for the summary
// and the progress line of covergrid --verbose; a run without one is unchanged.
#include <cstddef>

namespace covergrid {

enum class ResultKind { grid, fisher, table };

class RunMonitor {
 public:
  virtual ~RunMonitor() = default;
  // The run begins covariance number index (0-based) of its sweep.
  virtual void covarianceBegun(std::size_t index) = 0;
  // A result file of that kind was written and closed without error.
  virtual void written(ResultKind kind) = 0;
  // Covering=Exact: the grid for covariance c and initial time t was built
  // for the effective covariance cPrime, with `saving` the fraction of
  // templates saved against the grid built for c, and `worst` its worst exact
  // covariance found (holds: worst >= c with the design's margin).
  virtual void designed(double c, double t, double cPrime, double saving, double worst, bool holds) {
    (void)c, (void)t, (void)cPrime, (void)saving, (void)worst, (void)holds;
  }
  // Coverage below 1: the grid for covariance c at initial time t was built
  // for cPrime, keeping a measured share (± its standard error) of the cell at
  // c; `saving` against the Metric worst-case grid for c; mean and worst of
  // the covariance, exact in the phase model (exact) or in the Fisher
  // approximation; standardInstead: the standard lattice's design was
  // sparser than the thin one's and is used.
  struct CoverageReport {
    double c, t, coverage, cPrime, saving, share, shareError, mean, worst;
    bool exact, standardInstead;
  };
  virtual void designedCoverage(const CoverageReport& report) { (void)report; }
  // Covering=Exact, before the first design: the exact covariance is summed
  // over `nodes` nodes (of `stretches` fitted stretches; 0 when the samples
  // are kept whole) for `samples` samples.
  virtual void exactSeries(std::size_t samples, std::size_t nodes, std::size_t stretches) {
    (void)samples, (void)nodes, (void)stretches;
  }
};

}  // namespace covergrid
