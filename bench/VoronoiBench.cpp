// The lattice geometry a certification runs once per grid, in 4, 5 and 6
// dimensions: reduction, the relevant vectors and the Voronoi cell (its
// vertices, covering radius and volume) of A_n* re-based by a unimodular
// matrix and compressed along a lattice vector by 10^-3, as a grid is along
// its Fourier bin. Counters: the cell's relevant pairs and vertices.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "lattice/Voronoi.h"

namespace covergrid::voronoi {
namespace {

template <std::size_t N>
Mat<N> compressedDualRoot() {
  Mat<N> g{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) g[i][j] = (i == j ? Extended(N) : Extended(-1)) / Extended(N + 1);
  Mat<N> b = *choleskyFactor(g);
  // Row additions with fixed coefficients: a basis far from reduced.
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t k = 0; k < N; ++k) b[(i + 1) % N][k] += static_cast<Extended>(i % 3 + 1) * b[i][k];
  const Vec<N> axis = b[0];
  const Extended axis2 = norm2(axis);
  for (auto& row : b) {
    const Extended along = dot(row, axis) / axis2 * (1 - 1e-3L);
    for (std::size_t k = 0; k < N; ++k) row[k] -= along * axis[k];
  }
  return b;
}

template <std::size_t N>
void cellOfCompressedDualRoot(benchmark::State& state) {
  const Mat<N> generator = compressedDualRoot<N>();
  std::size_t pairs = 0, vertices = 0;
  for (auto _ : state) {
    const ReductionOf<N> reduced = reduceBasis(generator);
    const auto relevant = relevantVectors(reduced.basis);
    const CellOf<N> cell = voronoiCell(relevant, reduced.basis);
    benchmark::DoNotOptimize(cell.coveringRadius2);
    pairs = relevant.size();
    vertices = cell.vertices.size();
  }
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(cellOfCompressedDualRoot<4>)->Unit(benchmark::kMillisecond);
BENCHMARK(cellOfCompressedDualRoot<5>)->Unit(benchmark::kMillisecond);
BENCHMARK(cellOfCompressedDualRoot<6>)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace covergrid::voronoi
