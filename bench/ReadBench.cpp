// The Read constructor on the example ephemeris (344,656 samples) next to a
// plain read of the three files into memory, and the moments alone; the
// constructor over a year of samples (6.3e7 at 0.5 s, files written once into
// a scratch folder) next to reading its two series files in full, with the
// peak memory of each; and searchGenerator for one pair of covariance and
// initial time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <vector>

#include "bench/BenchSupport.h"
#include "ephemeris/EphemerisInput.h"
#include "ephemeris/Fisher.h"
#include "ephemeris/Read.h"
#include "ephemeris/SearchGenerator.h"
#include "lattice/LatticeGenerator.h"

namespace covergrid::bench {
namespace {

constexpr std::int32_t exponent = 19;  // 2^19 >= 344,656

const ScratchFolder& saveFolder() {
  static const ScratchFolder folder("read");
  return folder;
}

const Read& exampleRead() {
  static const Read read(exampleSettings(saveFolder().path()));
  return read;
}

// Bytes per second of both read benchmarks count the three files.
void setBytes(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (const fs::path& f : exampleFiles()) bytes += static_cast<std::int64_t>(fs::file_size(f));
  state.SetBytesProcessed(state.iterations() * bytes);
}

// What the constructor is measured against: each of the three files read
// whole, in one call, into a vector of its size (the plain way).
void readFilesIntoMemory(benchmark::State& state) {
  const std::vector<fs::path> files = exampleFiles();
  for (auto _ : state) {
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::vector<char> bytes(fs::file_size(f));
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      benchmark::DoNotOptimize(bytes.data());
      benchmark::ClobberMemory();
    }
  }
  setBytes(state);
}
BENCHMARK(readFilesIntoMemory)->Unit(benchmark::kMillisecond);

void readConstructor(benchmark::State& state) {
  const fs::path& out = saveFolder().path();
  for (auto _ : state) {
    Read read(exampleSettings(out));
    benchmark::DoNotOptimize(read.getMoments().data());
  }
  state.SetLabel(std::to_string(exampleRead().getSampleCount()) + " samples");
  setBytes(state);
}
// Process CPU time: the constructor reads on a second thread.
BENCHMARK(readConstructor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The constructor's work without the reads: the series formed from the
// files' bytes in memory, then their nine moments.
const EphemerisSeries& exampleSeries() {
  static const EphemerisSeries series = [] {
    const std::vector<fs::path> f = exampleFiles();
    return seriesFromBytes(fileBytes(f[0]), fileBytes(f[1]), fileBytes(f[2]),
                           {f[0].string(), f[1].string(), f[2].string()});
  }();
  return series;
}

void readMoments(benchmark::State& state) {
  const EphemerisSeries& s = exampleSeries();
  for (auto _ : state) benchmark::DoNotOptimize(timeMoments(s.seriesY, s.seriesX));
}
BENCHMARK(readMoments)->Unit(benchmark::kMillisecond);

// A year of samples at 0.5 s, written once into a scratch folder (4.5 GB for
// the three files, left in the page cache by the writing, as after a first
// run); none when the disk has no room for them, and the benchmarks that
// need them skip with a message.
constexpr std::uint32_t yearSamples = 63000000;
constexpr std::uintmax_t yearBytes = std::uintmax_t{3} * 24 * yearSamples;

const fs::path* yearEphemeris() {
  static ScratchFolder scratch("year");
  static const bool written = [] {
    std::error_code ec;
    const fs::space_info space = fs::space(scratch.path(), ec);
    if (ec || space.available < yearBytes + (std::uintmax_t{1} << 30)) return false;
    ephemeris::Model model;
    model.samples = yearSamples;
    ephemeris::writeEphemerisFiles(model, scratch.path());
    return true;
  }();
  return written ? &scratch.path() : nullptr;
}

bool skipWithoutYear(benchmark::State& state) {
  if (yearEphemeris()) return false;
  state.SkipWithError("no room for a year of ephemeris files (4.5 GB) in the temporary folder");
  return true;
}

// Peak memory of a benchmark: how far the resident memory of the process
// rose above what it held at the start (Linux: VmRSS, then VmHWM after
// resetting it to VmRSS through clear_refs); nothing elsewhere.
std::optional<double> statusMB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024;  // kB
  return std::nullopt;
}
class PeakMemory {
 public:
  PeakMemory() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    start_ = statusMB("VmRSS:");
  }
  void report(benchmark::State& state) const {
    const auto peak = statusMB("VmHWM:");
    if (start_ && peak) state.counters["peakMB"] = *peak - *start_;
  }

 private:
  std::optional<double> start_;
};

// What the year's constructor is measured against: PathSSB and PathDet read
// in full, in blocks of the size the constructor reads (as cat reads them).
void readYearFiles(benchmark::State& state) {
  if (skipWithoutYear(state)) return;
  const fs::path& f = *yearEphemeris();
  const PeakMemory memory;
  std::vector<char> block(blockRecords * recordSize);
  for (auto _ : state) {
    for (const char* name : {ephemeris::earthFileName, ephemeris::detectorFileName}) {
      std::ifstream in(f / name, std::ios::binary);
      while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        benchmark::DoNotOptimize(block.data());
    }
  }
  memory.report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * 24) * yearSamples);
}
BENCHMARK(readYearFiles)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()
    ->Iterations(1)->Repetitions(5);

void readConstructorYear(benchmark::State& state) {
  if (skipWithoutYear(state)) return;
  const fs::path& f = *yearEphemeris();
  const fs::path& out = saveFolder().path();
  const auto settings = [&] {
    return std::make_unique<const GridSettings>(std::vector<std::string>{
        "[Grid.Settings]", "PathSSB=" + (f / ephemeris::earthFileName).string(),
        "PathDet=" + (f / ephemeris::detectorFileName).string(),
        "PathDetSSB=" + (f / ephemeris::sumFileName).string(), "PathSave=" + out.string()});
  };
  const PeakMemory memory;
  for (auto _ : state) {
    Read read(settings());
    benchmark::DoNotOptimize(read.getMoments().data());
  }
  memory.report(state);
  state.SetLabel(std::to_string(yearSamples) + " samples");
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * 24) * yearSamples);
}
BENCHMARK(readConstructorYear)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()
    ->UseRealTime()->Iterations(1)->Repetitions(5);

// One grid file's numbers at C = 0.9 for the example's Fisher matrix at T = 0:
// the lattice generator, its density and the change of coordinates.
void searchGeneratorPair(benchmark::State& state) {
  const Read& read = exampleRead();
  for (auto _ : state) benchmark::DoNotOptimize(read.searchGenerator(0.9, 0.0, exponent, 0));
}
BENCHMARK(searchGeneratorPair)->Unit(benchmark::kMicrosecond);

// The same pair with the lattice generator and its density given: what a grid
// run pays per pair once the generator of the covariance is known.
void searchGeneratorGivenLattice(benchmark::State& state) {
  const Read& read = exampleRead();
  const Matrix g = latticeGenerator(0.9, read.getSampleCount(), exponent, read.tolerance);
  const double density = densityOfGenerator(g);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        searchGenerator(g, density, read.fisherReduced(0.0), 0.9, read.tolerance, 0));
}
BENCHMARK(searchGeneratorGivenLattice)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace covergrid::bench

int main(int argc, char** argv) {
  using covergrid::bench::Ratio;
#if defined(__GLIBC__)
  // Both sides in the steady state, whatever ran before: every buffer of
  // these sizes comes from the heap and its pages stay mapped between
  // iterations. By default glibc maps blocks above 128 KiB afresh until a
  // free raises its threshold, so the first benchmarks of a run would pay one
  // page fault per 4 KiB that later ones do not (a one-shot process pays
  // them for every byte it reads into memory, the plain read three times as many).
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
  return covergrid::bench::runWithRatios(
      argc, argv,
      {{"readConstructor", "readFilesIntoMemory", "(target: at most 2)"},
       {"readConstructorYear", "readYearFiles", "(target: at most 1.5)"},
       {"searchGeneratorPair", "searchGeneratorGivenLattice", "(share of the lattice generator)"}});
}
