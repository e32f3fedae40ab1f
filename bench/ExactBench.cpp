// The exact covariance: the worst covariance of one grid of the example (two
// sidereal days at 0.5 s, 344,656 samples; target 2 s), and of a year at 0.5 s
// (63,115,200 samples; target 30 s in 64 MB). The year is synthetic: a year
// of ERFA files takes 4.5 GB, so its samples are made in the pass itself,
// shaped like the example's (one orbit of 1 AU, the detector turning once a
// sidereal day on a circle of 0.02 light-seconds, scale 1000/N). build_s is
// the one pass that forms the moments and the PhaseSeries, worst_s the worst
// covariance of the grid for C = 0.7, in wall-clock time; the *_cpu_s beside
// them are the process's processor time (on a shared machine the wall clock
// also counts the time others take); peak_MB is the process's peak resident
// memory after the run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "bench/BenchSupport.h"
#include "ephemeris/EphemerisInput.h"
#include "ephemeris/ExactCovariance.h"
#include "ephemeris/ExactDesign.h"
#include "ephemeris/Fisher.h"
#include "ephemeris/SearchGenerator.h"
#include "ephemeris/WorstCovariance.h"
#include "lattice/LatticeGenerator.h"

namespace covergrid::bench {
namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double cpuSeconds(std::clock_t since) { return static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC; }

double peakMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

Matrix gridFor(double c, std::uint32_t n, std::uint32_t k, const Matrix& fisher) {
  const auto v = searchGeneratorIn(latticeGenerator(c, n, k, 1e-12), 0, searchCoordinates(fisher), c, 1e-12, 0);
  return Matrix(v.begin() + 1, v.end());
}

void exampleWorst(benchmark::State& state) {
  const auto files = exampleFiles();
  auto start = std::chrono::steady_clock::now();
  const EphemerisMoments m = readEphemerisFiles({files[0].string(), files[1].string(), files[2].string()}, true);
  const double build = seconds(start);
  const Matrix f = fisherReduced(m.moments, 0.0);
  const Matrix p = gridFor(0.7, m.sampleCount, 19, f);
  double worst = 0;
  const std::clock_t cpu = std::clock();
  for (auto _ : state) worst = worstCovariance(p, f, 0.0, *m.phase).worst;
  state.counters["worst_cpu_s"] = cpuSeconds(cpu) / static_cast<double>(state.iterations());
  state.counters["build_s"] = build;
  state.counters["nodes"] = static_cast<double>(m.phase->nodeCount());
  state.counters["worst"] = worst;
}
BENCHMARK(exampleWorst)->Unit(benchmark::kMillisecond)->Iterations(3);

// The Covering=Exact design of the example's six covariances (C = 0.70 to
// 0.95) at initial time 0, as a run makes them (one RunLattices for all):
// design_cpu_s is the CPU time per covariance, final_cpu_s that of the final
// worst search of the designed grid alone (what the design must spend at
// least), ratio their quotient; thin_over_standard (Lattice=Thin only) the
// design time against the standard one's of the same k, measured in the same run.
double exampleDesigns(LatticeKind kind, std::uint32_t k, double& finalSeconds, double& sparsest) {
  const auto files = exampleFiles();
  static const EphemerisMoments m =
      readEphemerisFiles({files[0].string(), files[1].string(), files[2].string()}, true);
  const Matrix f = fisherReduced(m.moments, 0.0);
  const Matrix coordinates = searchCoordinates(f);
  RunLattices lattices = runLattices(m.sampleCount, k, 1e-12, kind);
  const std::clock_t cpu = std::clock();
  std::vector<ExactDesign> designs;
  for (int i = 0; i < 6; ++i)
    designs.push_back(designForRun(0.70 + 0.05 * i, 0.0, coordinates, f, *m.phase, lattices, 1e-12));
  const double design = cpuSeconds(cpu) / 6;
  const std::clock_t finalCpu = std::clock();
  sparsest = 0;
  for (const ExactDesign& d : designs) {
    worstCovariance(d.generator, f, 0.0, *m.phase);
    sparsest += d.determinant;
  }
  finalSeconds = cpuSeconds(finalCpu) / 6;
  return design;
}

void exampleDesign(benchmark::State& state) {
  const auto kind = state.range(0) ? LatticeKind::thin : LatticeKind::standard;
  const auto k = static_cast<std::uint32_t>(state.range(1));
  double design = 0, final = 0, det = 0, standard = 0, standardFinal = 0, standardDet = 0;
  for (auto _ : state) {
    design = exampleDesigns(kind, k, final, det);
    if (kind == LatticeKind::thin) standard = exampleDesigns(LatticeKind::standard, k, standardFinal, standardDet);
  }
  state.counters["design_cpu_s"] = design;
  state.counters["final_cpu_s"] = final;
  state.counters["ratio"] = design / final;
  if (kind == LatticeKind::thin) {
    state.counters["thin_over_standard"] = design / standard;
    // Templates of the thin designs against the standard ones (below 1: fewer).
    state.counters["templates_vs_std"] = standardDet / det;
  }
}
BENCHMARK(exampleDesign)->ArgNames({"thin", "k"})->ArgsProduct({{0, 1}, {19, 21, 22}})
    ->Unit(benchmark::kSecond)->Iterations(1);

void yearWorst(benchmark::State& state) {
  constexpr std::uint32_t n = 63115200;
  constexpr double twoPi = 6.283185307179586;
  constexpr double siderealDays = 366.2564;
  double build = 0, worst = 0, nodes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
    MomentSums sums(n);
    PhaseSeriesBuilder builder(n);
    const double scale = 1000.0 / n;
    std::vector<double> y(blockRecords), x(blockRecords);
    for (std::uint32_t done = 0; done < n;) {
      const std::uint32_t count = std::min<std::uint32_t>(blockRecords, n - done);
      for (std::uint32_t i = 0; i < count; ++i) {
        const double u = double(done + i) / double(n - 1);
        y[i] = scale * (499.0 * std::sin(twoPi * u + 0.3) + 0.0213 * std::sin(twoPi * siderealDays * u + 1.1));
        x[i] = scale * (458.0 * std::cos(twoPi * u + 0.3) + 0.0195 * std::cos(twoPi * siderealDays * u));
      }
      sums.add(y.data(), x.data(), count);
      builder.add(y.data(), x.data(), count);
      done += count;
    }
    const PhaseSeries series = builder.finish();
    const std::vector<double> moments = sums.moments();
    build = seconds(start);
    state.counters["build_cpu_s"] = cpuSeconds(cpu);
    start = std::chrono::steady_clock::now();
    cpu = std::clock();
    const Matrix f = fisherReduced(moments, 0.0);
    worst = worstCovariance(gridFor(0.7, n, 26, f), f, 0.0, series).worst;
    state.counters["worst_s"] = seconds(start);
    state.counters["worst_cpu_s"] = cpuSeconds(cpu);
    nodes = static_cast<double>(series.nodeCount());
  }
  state.counters["build_s"] = build;
  state.counters["nodes"] = nodes;
  state.counters["worst"] = worst;
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(yearWorst)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace covergrid::bench
