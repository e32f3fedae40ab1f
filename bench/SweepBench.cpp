// The grid run over 30 covariances x 200 initial times on the example
// ephemeris (grid files only), next to the same sweep with the lattice
// generator recomputed for every pair, and next to the mere writing of its
// 6,000 files. The gain of computing the generator once per covariance is the
// cost of 199 generators per covariance against that of 6,000 small files, so
// it grows as the covariances near 1 (the generator's cost grows like
// (1 - C)^-2): three ranges, from the bundled example's to a fine search.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "config/FileNaming.h"
#include "config/ResultFile.h"
#include "config/Sweep.h"
#include "ephemeris/Read.h"

namespace covergrid::bench {
namespace {

struct CovarianceRange {
  const char* min;
  const char* max;
  const char* step;
};
const CovarianceRange range70to99{"0.70", "0.99", "0.01"};
const CovarianceRange range970to999{"0.970", "0.999", "0.001"};
const CovarianceRange range9960to9989{"0.9960", "0.9989", "0.0001"};

// 200 initial times, -99.5 to 99.5 by 1 (all exact in binary); the step is
// written with four decimals so that every time gets a name of its own.
std::vector<std::string> sweepLines(const CovarianceRange& c) {
  return {std::string("CovarianceMin=") + c.min, std::string("CovarianceMax=") + c.max,
          std::string("CovarianceStep=") + c.step, "InitialTimeMin=-99.5", "InitialTimeMax=99.5",
          "InitialTimeStep=1.0000", "NfftExpLength=19", "SetDataLength=0",
          "FilePatternGrid=grid_Co%C_IT%I_N%N.txt", "SaveGrid=True", "SaveFisherMatrix=False",
          "SaveDensityOfCovering=False", "Chop=False"};
}

// The files of one sweep, each name with its 17 numbers, as the reference
// loop makes them: the lattice generator computed anew for every pair.
std::vector<std::pair<std::string, std::vector<double>>> referenceSweep(const Read& read) {
  const GridSettings& s = *read.settings;
  const SweepRange covariances = gridSweep(s[CovarianceMin].realValue, s[CovarianceMax].realValue,
                                           s[CovarianceStep].realValue, read.tolerance, "");
  const SweepRange times = gridSweep(s[InitialTimeMin].realValue, s[InitialTimeMax].realValue,
                                     s[InitialTimeStep].realValue, read.tolerance, "");
  std::vector<std::pair<std::string, std::vector<double>>> files;
  forEachStep(covariances, [&](double c) {
    const std::string pattern = gridPattern(s, c);
    forEachStep(times, [&](double t) {
      files.emplace_back(gridFileName(s, pattern, t),
                         read.searchGenerator(c, t, s[NfftExpLength].intValue, 0));
    });
  });
  return files;
}

void writeFiles(const GridSettings& s,
                const std::vector<std::pair<std::string, std::vector<double>>>& files) {
  for (const auto& [name, values] : files)
    writeResultFile(outputPath(s, name), "Can't open: " + name, fieldsText(values));
}

// One sweep's set-up: its settings, its output folder and a Read over them.
struct Sweep {
  ScratchFolder out{"sweep"};
  Read read;
  explicit Sweep(const CovarianceRange& c) : read(exampleSettings(out.path(), sweepLines(c))) {}
};

// Every pass writes into an emptied folder, as a run into a new folder does:
// replacing files of the previous pass would cost the file system more than
// creating them. The emptying is not timed.
void emptyFolder(benchmark::State& state, const fs::path& folder) {
  state.PauseTiming();
  fs::remove_all(folder);
  fs::create_directories(folder);
  state.ResumeTiming();
}

void label(benchmark::State& state, const CovarianceRange& c, std::size_t files) {
  state.SetLabel(std::string("C ") + c.min + ".." + c.max + " by " + c.step + ", " +
                 std::to_string(files) + " files");
}

void gridRun(benchmark::State& state, const CovarianceRange& c) {
  Sweep sweep(c);
  for (auto _ : state) {
    emptyFolder(state, sweep.out.path());
    sweep.read.run();
  }
  // The run must write exactly what the reference loop computes, one file per pair.
  const auto files = referenceSweep(sweep.read);
  const auto fileCount = std::distance(fs::directory_iterator(sweep.out.path()), fs::directory_iterator());
  if (static_cast<std::size_t>(fileCount) != files.size()) {
    state.SkipWithError("file names of the sweep are not distinct");
    return;
  }
  for (const auto& [name, values] : files) {
    const std::string expected = fieldsText(values);
    if (fileBytes(sweep.out.path() / name) != expected) {
      state.SkipWithError(("grid run and reference differ in " + name).c_str());
      return;
    }
  }
  label(state, c, files.size());
}

void gridRunLatticePerPair(benchmark::State& state, const CovarianceRange& c) {
  Sweep sweep(c);
  std::size_t count = 0;
  for (auto _ : state) {
    emptyFolder(state, sweep.out.path());
    const auto files = referenceSweep(sweep.read);
    writeFiles(*sweep.read.settings, files);
    count = files.size();
  }
  label(state, c, count);
}

// The files of the sweep written from numbers computed beforehand.
void gridFilesWriteOnly(benchmark::State& state, const CovarianceRange& c) {
  Sweep sweep(c);
  const auto files = referenceSweep(sweep.read);
  for (auto _ : state) {
    emptyFolder(state, sweep.out.path());
    writeFiles(*sweep.read.settings, files);
  }
  label(state, c, files.size());
}

BENCHMARK_CAPTURE(gridRun, C70to99, range70to99)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gridRunLatticePerPair, C70to99, range70to99)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gridFilesWriteOnly, C70to99, range70to99)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gridRun, C970to999, range970to999)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gridRunLatticePerPair, C970to999, range970to999)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gridFilesWriteOnly, C970to999, range970to999)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gridRun, C9960to9989, range9960to9989)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gridRunLatticePerPair, C9960to9989, range9960to9989)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gridFilesWriteOnly, C9960to9989, range9960to9989)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace covergrid::bench

int main(int argc, char** argv) {
  using covergrid::bench::Ratio;
  return covergrid::bench::runWithRatios(
      argc, argv,
      {{"gridRunLatticePerPair/C70to99", "gridRun/C70to99", "(lattice per pair / per covariance)"},
       {"gridRun/C70to99", "gridFilesWriteOnly/C70to99", "(run / writing its files alone)"},
       {"gridRunLatticePerPair/C970to999", "gridRun/C970to999", ""},
       {"gridRun/C970to999", "gridFilesWriteOnly/C970to999", ""},
       {"gridRunLatticePerPair/C9960to9989", "gridRun/C9960to9989", "(target: at least 20)"},
       {"gridRun/C9960to9989", "gridFilesWriteOnly/C9960to9989", "(near 1: dominated by writing)"}});
}
