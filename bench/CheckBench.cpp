// covergrid --check on sweeps far too long to walk: the time it takes to
// report, with the sweep values it visits beside it (the tests bound that
// count; the time is measured only here).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "app/RunCheck.h"
#include "bench/BenchSupport.h"
#include "config/Sweep.h"

namespace covergrid::bench {
namespace {

// A run folder on the example ephemeris with the given settings lines after the paths.
void checkLargeSweeps(benchmark::State& state, const char* lines) {
  const ScratchFolder folder("check");
  const std::vector<fs::path> files = exampleFiles();
  fs::create_directory(folder.path() / "out");
  std::ofstream(folder.path() / "grid.ini") << "[Grid.Settings]\nPathSSB=" << files[0].string()
                                            << "\nPathDet=" << files[1].string() << "\nPathDetSSB="
                                            << files[2].string() << "\nPathSave=out\n" << lines;
  const fs::path previous = fs::current_path();
  fs::current_path(folder.path());
  std::uint64_t visited = 0;
  for (auto _ : state) {
    sweepValuesVisited = 0;
    benchmark::DoNotOptimize(checkRun("grid.ini"));
    visited = sweepValuesVisited;
  }
  fs::current_path(previous);
  state.counters["values"] = static_cast<double>(visited);
}

const char* const distinctNames =
    "InitialTimeMin=0\nInitialTimeMax=1e8\nInitialTimeStep=1.000000000000\nSaveFisherMatrix=False\n";
const char* const longSweeps =
    "CovarianceMin=0.1\nCovarianceMax=0.9\nCovarianceStep=1e-10\nInitialTimeMin=-1e3\nInitialTimeMax=1e3\n"
    "InitialTimeStep=1e-9\n";
const char* const folderPerCovariance =
    "CovarianceMin=0.5\nCovarianceMax=0.9999999999\nCovarianceStep=1.0000000000e-10\nFilePatternGrid=Co%C/g_%I\n";

BENCHMARK_CAPTURE(checkLargeSweeps, DistinctNames, distinctNames)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(checkLargeSweeps, LongSweeps, longSweeps)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(checkLargeSweeps, FolderPerCovariance, folderPerCovariance)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace covergrid::bench
