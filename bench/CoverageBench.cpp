// Coverage designs of the example (two sidereal days at 0.5 s, 344,656
// samples, k = 19, initial time 0; target: at most 2 s of processor time per
// covariance with the standard lattice): one design for covariance C and share
// eta in the phase model (Covering=Exact) and one in the Fisher approximation.
// cpu_s is the process's processor time per design (on a shared machine the
// wall clock also counts others' time); c_prime, saving and share describe the
// design found, candidates the lattices it built.
#include <benchmark/benchmark.h>

#include <ctime>

#include "bench/BenchSupport.h"
#include "ephemeris/CoverageDesign.h"
#include "ephemeris/EphemerisInput.h"
#include "ephemeris/Fisher.h"
#include "ephemeris/SearchGenerator.h"
#include "lattice/LatticeGenerator.h"

namespace covergrid::bench {
namespace {

const EphemerisMoments& example() {
  static const EphemerisMoments m = [] {
    const auto files = exampleFiles();
    return readEphemerisFiles({files[0].string(), files[1].string(), files[2].string()}, true);
  }();
  return m;
}

void design(benchmark::State& state, bool exact) {
  const double c = static_cast<double>(state.range(0)) / 100, eta = static_cast<double>(state.range(1)) / 100;
  const EphemerisMoments& m = example();
  const Matrix f = fisherReduced(m.moments, 0.0);
  const Matrix coordinates = searchCoordinates(f);
  const GridConstruction construct = [&](double cp) {
    const auto v = searchGeneratorIn(latticeGenerator(cp, m.sampleCount, 19, 1e-12), 0, coordinates, cp, 1e-12, 0);
    return Matrix(v.begin() + 1, v.end());
  };
  CoverageDesign d;
  const std::clock_t cpu = std::clock();
  for (auto _ : state) d = designCoverage(c, eta, construct, f, 0.0, exact ? &*m.phase : nullptr);
  state.counters["cpu_s"] =
      static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC / static_cast<double>(state.iterations());
  state.counters["c_prime"] = d.effectiveCovariance;
  state.counters["saving"] = d.saving;
  state.counters["share"] = d.share.share;
  state.counters["candidates"] = static_cast<double>(d.candidates);
}

void exactCoverage(benchmark::State& state) { design(state, true); }
void metricCoverage(benchmark::State& state) { design(state, false); }
BENCHMARK(exactCoverage)->Args({70, 99})->Args({70, 95})->Args({90, 90})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(metricCoverage)->Args({70, 95})->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace covergrid::bench
