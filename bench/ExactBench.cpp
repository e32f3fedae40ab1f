// The exact covariance: the worst covariance of one grid of the example (two
// sidereal days at 0.5 s, 344,656 samples), the Covering=Exact designs of the
// example (in every search family too), and the worst covariance and design over 30 days and a year at
// 0.5 s (5,184,000 and 63,115,200 samples; the designs' aims 2 s and 15 s per
// covariance in 16 MB), and the accuracy of the node sum on the example. The long ones are synthetic: a year of ERFA files takes
// 4.5 GB, so their samples are made in the pass itself, shaped like the
// example's (one orbit of 1 AU in a year, the detector turning once a
// sidereal day on a circle of 0.02 light-seconds, scale 1000/N). build_cpu_s
// is the one pass that forms the moments and the PhaseSeries, worst_cpu_s the
// worst covariance of the grid for C = 0.7, in processor time (on a shared
// machine the wall clock also counts the time others take); peak_MB is the
// process's peak resident memory after the run.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <ctime>
#include <random>
#include <string>

#include "bench/BenchSupport.h"
#include "ephemeris/EphemerisInput.h"
#include "ephemeris/ExactCovariance.h"
#include "ephemeris/ExactDesign.h"
#include "ephemeris/Fisher.h"
#include "ephemeris/SearchGenerator.h"
#include "ephemeris/WorstCovariance.h"
#include "config/GridShape.h"
#include "lattice/LatticeGenerator.h"
#include "numeric/Quadrature.h"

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

// The Covering=Exact designs of every search family on the example (C =
// 0.70, 0.80, 0.90 at initial time 0, one RunLattices for all, as a run
// makes them): design_cpu_s per covariance, and the templates each saves
// against the grid for C (saving_70, saving_80, saving_90, in %). Family 0 is
// the all-sky one with one spin-down, 1 to 3 directed with s = 1..3, 4 and 5
// all-sky with s = 2, 3.
void familyDesign(benchmark::State& state) {
  const GridShape families[] = {{false, 1}, {true, 1}, {true, 2}, {true, 3}, {false, 2}, {false, 3}};
  const GridShape shape = families[state.range(0)];
  const auto files = exampleFiles();
  static const EphemerisMoments m =
      readEphemerisFiles({files[0].string(), files[1].string(), files[2].string()}, true, true);
  const Matrix f = fisherMatrix(m.moments, 0.0, shape);
  const Matrix coordinates = searchCoordinates(f);
  std::vector<ExactDesign> designs;
  double design = 0;
  for (auto _ : state) {
    designs.clear();
    RunLattices lattices = runLattices(m.sampleCount, 19, 1e-12, LatticeKind::standard,
                                       static_cast<std::uint32_t>(shape.dimension()));
    const std::clock_t cpu = std::clock();
    for (const double c : {0.70, 0.80, 0.90})
      designs.push_back(designForRun(c, 0.0, coordinates, f, *m.phase, lattices, 1e-12, {}, shape));
    design = cpuSeconds(cpu) / 3;
  }
  state.counters["design_cpu_s"] = design;
  state.counters["saving_70"] = 100 * designs[0].saving;
  state.counters["saving_80"] = 100 * designs[1].saving;
  state.counters["saving_90"] = 100 * designs[2].saving;
  state.counters["dimension"] = shape.dimension();
}
BENCHMARK(familyDesign)->ArgName("family")->DenseRange(0, 5)->Unit(benchmark::kSecond)->Iterations(1);

// The accuracy of the exact covariance's node sum on the example, with
// NfftExpLength k: over 540 random offsets (each grid vector of the grids for
// C = 0.5, 0.7, 0.9 at initial times -0.5, 0, 0.5 times a factor uniform in
// [-2, 2], summed), the largest difference fit_vs_full between the node sum
// and the full Simpson sum over every sample in extended precision, and
// double_vs_full between a plain double-precision sum over the samples (as
// numpy forms it) and that one; with k = 19 also single_fit_vs_full, the
// same as fit_vs_full for the example's file values rounded to single
// precision (their own series, fit and full sum); nodes and single_nodes the
// node counts. Some 50 s (100 s with k = 19).
// Every whole 8-byte value of the file's bytes rounded to single precision.
std::string singlePrecision(std::string bytes) {
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const double v = decodeDouble(reinterpret_cast<const unsigned char*>(bytes.data() + i));
    const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(static_cast<float>(v)));
    for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<char>(bits >> (8 * b) & 0xff);
  }
  return bytes;
}

PhaseSeries fitted(const EphemerisSeries& s) {
  PhaseSeriesBuilder builder(s.seriesY.size());
  builder.add(s.seriesY.data(), s.seriesX.data(), s.seriesY.size());
  return builder.finish();
}

// The full sum in double: phase, cosine, sine and sums, Simpson's weights.
double doubleSum(const EphemerisSeries& s, double t, const Offset& w) {
  const std::size_t n = s.seriesY.size(), last = simpsonLast(n);
  const double h = 1.0 / static_cast<double>(n - 1);
  double re = 0, im = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double weight = i > last ? 0 : i == 0 || i == last ? h / 3 : i % 2 ? h * 4 / 3 : h * 2 / 3;
    if (last != n - 1 && i >= n - 2) weight += h / 2;
    const double u = static_cast<double>(i) * h - 0.5;
    const double phase = w[0] * u + w[1] * (u + t) * (u + t) + w[2] * s.seriesY[i] + w[3] * s.seriesX[i];
    re += weight * std::cos(phase);
    im += weight * std::sin(phase);
  }
  return re * re + im * im;
}

void exampleAccuracy(benchmark::State& state) {
  const auto k = static_cast<std::uint32_t>(state.range(0));
  const auto files = exampleFiles();
  const EphemerisPaths paths{files[0].string(), files[1].string(), files[2].string()};
  const std::string bytes[] = {fileBytes(files[0]), fileBytes(files[1]), fileBytes(files[2])};
  const EphemerisSeries s = seriesFromBytes(bytes[0], bytes[1], bytes[2], paths);
  const EphemerisSeries single = seriesFromBytes(singlePrecision(bytes[0]), singlePrecision(bytes[1]),
                                                 singlePrecision(bytes[2]), paths);
  const PhaseSeries series = fitted(s), singleSeries = fitted(single);
  const std::vector<double> moments = timeMoments(s.seriesY, s.seriesX);
  double fit = 0, plain = 0, singleFit = 0;
  for (auto _ : state) {
    std::mt19937_64 random(2026);
    std::uniform_real_distribution<double> factor(-2.0, 2.0);
    for (const double t : {-0.5, 0.0, 0.5})
      for (const double c : {0.5, 0.7, 0.9}) {
        const Matrix p = gridFor(c, s.sampleCount, k, fisherReduced(moments, t));
        for (int r = 0; r < 60; ++r) {
          Offset w{};
          for (int i = 0; i < 4; ++i) {
            const double a = factor(random);
            for (int j = 0; j < 4; ++j) w[j] += a * p[4 * i + j];
          }
          const double full = exactCovarianceFull(s.seriesY, s.seriesX, t, w);
          fit = std::max(fit, std::fabs(exactCovariance(series, t, w) - full));
          plain = std::max(plain, std::fabs(doubleSum(s, t, w) - full));
          if (k == 19)
            singleFit = std::max(singleFit, std::fabs(exactCovariance(singleSeries, t, w) -
                                                      exactCovarianceFull(single.seriesY, single.seriesX, t, w)));
        }
      }
  }
  state.counters["fit_vs_full"] = fit;
  state.counters["double_vs_full"] = plain;
  state.counters["nodes"] = static_cast<double>(series.nodeCount());
  if (k == 19) {
    state.counters["single_fit_vs_full"] = singleFit;
    state.counters["single_nodes"] = static_cast<double>(singleSeries.nodeCount());
  }
}
BENCHMARK(exampleAccuracy)->ArgName("k")->Arg(19)->Arg(22)->Arg(26)->Unit(benchmark::kSecond)->Iterations(1);

// A synthetic observation of `hours` hours at 0.5 s (30 days: 5,184,000
// samples, 1,280 fit nodes; a year of 8,766 hours: 63,115,200 samples, 15,424
// nodes), with the smallest exponent k that holds it; buildCpu is the
// processor time of the one pass that forms it.
struct Synthetic {
  std::uint32_t n = 0, k = 1;
  std::vector<double> moments;
  PhaseSeries series;
  double buildCpu = 0;
};

Synthetic synthetic(std::int64_t hours) {
  Synthetic s;
  s.n = static_cast<std::uint32_t>(hours * 7200);
  while ((std::uint64_t{1} << s.k) < s.n) ++s.k;
  constexpr double twoPi = 6.283185307179586;
  constexpr double year = 8766;  // hours
  // Turns over the observation: of the orbit, and of the detector (sidereal).
  const double orbit = static_cast<double>(hours) / year, spin = static_cast<double>(hours) * 366.2564 / year;
  const std::clock_t cpu = std::clock();
  MomentSums sums(s.n);
  PhaseSeriesBuilder builder(s.n);
  const double scale = 1000.0 / s.n;
  std::vector<double> y(blockRecords), x(blockRecords);
  for (std::uint32_t done = 0; done < s.n;) {
    const std::uint32_t count = std::min<std::uint32_t>(blockRecords, s.n - done);
    for (std::uint32_t i = 0; i < count; ++i) {
      const double u = double(done + i) / double(s.n - 1);
      y[i] = scale * (499.0 * std::sin(twoPi * orbit * u + 0.3) + 0.0213 * std::sin(twoPi * spin * u + 1.1));
      x[i] = scale * (458.0 * std::cos(twoPi * orbit * u + 0.3) + 0.0195 * std::cos(twoPi * spin * u));
    }
    sums.add(y.data(), x.data(), count);
    builder.add(y.data(), x.data(), count);
    done += count;
  }
  s.series = builder.finish();
  s.moments = sums.moments();
  s.buildCpu = cpuSeconds(cpu);
  return s;
}

// The worst covariance of the grid for C = 0.7.
void syntheticWorst(benchmark::State& state) {
  double worst = 0;
  for (auto _ : state) {
    const Synthetic s = synthetic(state.range(0));
    state.counters["build_cpu_s"] = s.buildCpu;
    const std::clock_t cpu = std::clock();
    const Matrix f = fisherReduced(s.moments, 0.0);
    worst = worstCovariance(gridFor(0.7, s.n, s.k, f), f, 0.0, s.series).worst;
    state.counters["worst_cpu_s"] = cpuSeconds(cpu);
    state.counters["nodes"] = static_cast<double>(s.series.nodeCount());
  }
  state.counters["worst"] = worst;
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(syntheticWorst)->ArgName("hours")->Arg(720)->Arg(8766)->Unit(benchmark::kSecond)->Iterations(1);

// The Covering=Exact design for C = 0.80 at initial time 0: design_cpu_s its
// processor time, final_cpu_s that of a worst search of the grid designed.
void syntheticDesign(benchmark::State& state) {
  for (auto _ : state) {
    const Synthetic s = synthetic(state.range(0));
    const Matrix f = fisherReduced(s.moments, 0.0);
    const Matrix coordinates = searchCoordinates(f);
    RunLattices lattices = runLattices(s.n, s.k, 1e-12, LatticeKind::standard);
    std::clock_t cpu = std::clock();
    const ExactDesign d = designForRun(0.80, 0.0, coordinates, f, s.series, lattices, 1e-12);
    state.counters["design_cpu_s"] = cpuSeconds(cpu);
    cpu = std::clock();
    worstCovariance(d.generator, f, 0.0, s.series);
    state.counters["final_cpu_s"] = cpuSeconds(cpu);
    state.counters["c_prime"] = d.effectiveCovariance;
    state.counters["worst"] = d.worst.worst;
  }
  state.counters["peak_MB"] = peakMegabytes();
}
BENCHMARK(syntheticDesign)->ArgName("hours")->Arg(720)->Arg(8766)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace covergrid::bench
