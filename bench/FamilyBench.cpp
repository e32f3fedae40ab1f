// The whole run of each search family on the example ephemeris: reading the
// files into the family's moments, then grid files, Fisher files and the table
// over C 0.70..0.99 by 0.01 and 21 initial times. The four-dimensional run is
// the measure: every other family's CPU time is given against it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "ephemeris/Read.h"

namespace covergrid::bench {
namespace {

void familyRun(benchmark::State& state, const char* search, const char* spindowns) {
  ScratchFolder out("family");
  const std::vector<std::string> lines = {
      "CovarianceMin=0.70", "CovarianceMax=0.99",  "CovarianceStep=0.01",      "InitialTimeMin=-1",
      "InitialTimeMax=1",   "InitialTimeStep=0.1", "NfftExpLength=19",         "SaveGrid=True",
      "SaveFisherMatrix=True", "SaveDensityOfCovering=True", std::string("Search=") + search,
      std::string("Spindowns=") + spindowns};
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out.path());
    fs::create_directories(out.path());
    state.ResumeTiming();
    Read read(exampleSettings(out.path(), lines));
    read.run();
  }
  state.SetLabel(std::string(search) + ", " + spindowns + " spin-down(s)");
}

BENCHMARK_CAPTURE(familyRun, AllSky1, "AllSky", "1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(familyRun, AllSky2, "AllSky", "2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(familyRun, AllSky3, "AllSky", "3")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(familyRun, Directed1, "Directed", "1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(familyRun, Directed2, "Directed", "2")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(familyRun, Directed3, "Directed", "3")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace covergrid::bench

int main(int argc, char** argv) {
  return covergrid::bench::runWithRatios(argc, argv,
                                         {{"familyRun/AllSky3", "familyRun/AllSky1", "(6-D / 4-D; target: at most 10)"},
                                          {"familyRun/AllSky2", "familyRun/AllSky1", "(5-D / 4-D)"},
                                          {"familyRun/Directed2", "familyRun/AllSky1", "(3-D / 4-D)"}});
}
