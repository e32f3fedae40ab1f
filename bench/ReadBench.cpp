// The Read constructor on the example ephemeris (344,656 samples) next to a
// plain read of the three files into memory, the two parts of the constructor
// on their own, and searchGenerator for one pair of covariance and initial time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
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
BENCHMARK(readConstructor)->Unit(benchmark::kMillisecond);

// The constructor's work without the reads: the series formed from the
// files' bytes in memory, then their nine moments.
const EphemerisSeries& exampleSeries() {
  static const EphemerisSeries series = [] {
    const std::vector<fs::path> f = exampleFiles();
    const auto bytes = [](const fs::path& p) {
      std::ifstream in(p, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    return seriesFromBytes(bytes(f[0]), bytes(f[1]), bytes(f[2]),
                           {f[0].string(), f[1].string(), f[2].string()});
  }();
  return series;
}

void readMoments(benchmark::State& state) {
  const EphemerisSeries& s = exampleSeries();
  for (auto _ : state) benchmark::DoNotOptimize(timeMoments(s.seriesY, s.seriesX));
}
BENCHMARK(readMoments)->Unit(benchmark::kMillisecond);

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
       {"searchGeneratorPair", "searchGeneratorGivenLattice", "(share of the lattice generator)"}});
}
