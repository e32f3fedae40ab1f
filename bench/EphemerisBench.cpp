// covergrid-ephemeris with ERFA: two sidereal days at 0.5 s (344,656 samples)
// computed by the fast path alone, and computed and written as the three files
// into a scratch folder. year_s extrapolates the time per sample to a year at
// 0.5 s (63,115,200 samples), from wall-clock time for the files; the README
// gives the measured figure for a whole year.
#include <benchmark/benchmark.h>

#include "bench/BenchSupport.h"
#include "tools/ephemeris/ErfaModel.h"

namespace covergrid::bench {
namespace {

constexpr double yearSamples = 63115200;

ephemeris::ErfaModel twoDays() {
  ephemeris::ErfaModel m;
  m.site = *ephemeris::detectorByName("H1");
  m.start = *ephemeris::parseUtc("2019-04-01T00:00:00");
  return m;  // 0.5 s, 344,656 samples
}

void setCounters(benchmark::State& state, std::uint32_t samples) {
  state.SetItemsProcessed(state.iterations() * samples);
  state.counters["year_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * samples / yearSamples,
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void erfaFastPath(benchmark::State& state) {
  const ephemeris::ErfaModel m = twoDays();
  for (auto _ : state) {
    ephemeris::FastEphemeris fast(m);
    double sum = 0;
    for (std::uint32_t i = 0; i < m.samples; ++i) sum += fast.sample(i).detector.x;
    benchmark::DoNotOptimize(sum);
  }
  setCounters(state, m.samples);
}
BENCHMARK(erfaFastPath)->Unit(benchmark::kMillisecond);

void erfaWriteFiles(benchmark::State& state) {
  const ephemeris::ErfaModel m = twoDays();
  const ScratchFolder folder("erfa");
  for (auto _ : state) ephemeris::writeErfaFiles(m, folder.path());
  setCounters(state, m.samples);
}
BENCHMARK(erfaWriteFiles)->Unit(benchmark::kMillisecond)->UseRealTime();  // the writing waits on the disk

}  // namespace
}  // namespace covergrid::bench
