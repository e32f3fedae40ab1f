// The lattice generator over the covariances where its cost grows like
// (1 - C)^-2, with L = F = 2^20; and, at C = 0.9999, the selection of the
// first candidate against the full sort it stands for. The thin lattice at
// the example's data length: the plain fit and the whole construction, for
// each exponent 19..22 at three covariances.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "lattice/CandidateSort.h"
#include "lattice/LatticeGenerator.h"
#include "lattice/ThinLattice.h"

namespace covergrid {
namespace {

constexpr std::uint32_t exponent = 20;
constexpr std::uint32_t dataLength = std::uint32_t{1} << exponent;
constexpr double tolerance = 1e-12;
const double covariances[] = {0.75, 0.9, 0.99, 0.999, 0.9999};

void latticeGeneratorAt(benchmark::State& state) {
  const double c = covariances[state.range(0)];
  state.SetLabel("C=" + std::to_string(c).substr(0, 6));
  for (auto _ : state) benchmark::DoNotOptimize(latticeGenerator(c, dataLength, exponent, tolerance));
}
BENCHMARK(latticeGeneratorAt)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

CandidateList candidatesNearOne() {
  const Extended r = targetLength(0.9999, dataLength, fourierLength(exponent));
  return searchCandidates(baseGenerator(), toDouble(r), searchBound(r));
}

bool byExcess(const LatticeCandidate& a, const LatticeCandidate& b) { return a.excess < b.excess; }

// Both selections work on a fresh copy of the same list; the copy is timed in both.
void selectionByFullSort(benchmark::State& state) {
  const CandidateList list = candidatesNearOne();
  state.SetLabel(std::to_string(list.size()) + " candidates, C=0.9999");
  for (auto _ : state) {
    CandidateList copy = list;
    candidateSort(copy.begin(), copy.end(), byExcess);
    benchmark::DoNotOptimize(copy.front());
  }
}
BENCHMARK(selectionByFullSort)->Unit(benchmark::kMillisecond);

void selectionByFirstAfterSort(benchmark::State& state) {
  const CandidateList list = candidatesNearOne();
  state.SetLabel(std::to_string(list.size()) + " candidates, C=0.9999");
  for (auto _ : state) {
    CandidateList copy = list;
    benchmark::DoNotOptimize(*firstAfterSort(copy.begin(), copy.end(), byExcess));
  }
}
BENCHMARK(selectionByFirstAfterSort)->Unit(benchmark::kMillisecond);

constexpr std::uint32_t exampleLength = 344656;
const double thinCovariances[] = {0.7, 0.85, 0.95};

// state.range(0): exponent; state.range(1): index into thinCovariances.
Matrix standardAt(benchmark::State& state) {
  const auto k = static_cast<std::uint32_t>(state.range(0));
  const double c = thinCovariances[state.range(1)];
  state.SetLabel("k=" + std::to_string(k) + " C=" + std::to_string(c).substr(0, 4));
  return latticeGenerator(c, exampleLength, k, tolerance);
}

void thinFit(benchmark::State& state) {
  const Matrix standard = standardAt(state);
  for (auto _ : state) benchmark::DoNotOptimize(fittedGenerator(standard));
}
BENCHMARK(thinFit)->ArgsProduct({{19, 20, 21, 22}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

// Everything Lattice=Thin adds per covariance: the fits from the candidate
// vectors and the local optimisation; gain_over_fit_pct is what they save
// against the plain fit of the standard lattice, over_bound_pct how far the
// result lies above the lower bound for lattices that contain the bin vector
// (bin_length: that vector's length in covering radii).
void thinConstruction(benchmark::State& state) {
  const Matrix standard = standardAt(state);
  for (auto _ : state) benchmark::DoNotOptimize(thinGenerator(standard, tolerance));
  const double density = densityOfGenerator(thinGenerator(standard, tolerance));
  const double binLength = std::fabs(standard[0]);
  state.counters["gain_over_fit_pct"] = 100 * (1 - density / densityOfGenerator(fittedGenerator(standard)));
  state.counters["over_bound_pct"] = 100 * (density / thinDensityBound(binLength) - 1);
  state.counters["bin_length"] = binLength;
}
BENCHMARK(thinConstruction)->ArgsProduct({{19, 20, 21, 22}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace covergrid
