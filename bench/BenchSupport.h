#pragma once
// Shared set-up of the ephemeris benchmarks: the example ephemeris files (two
// sidereal days at 0.5 s, 344,656 samples), a scratch folder for result files,
// and settings stores pointing at both.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/Settings.h"
#include "tools/ephemeris/EphemerisModel.h"

namespace covergrid::bench {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with its contents.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& tag) {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("covergrid-bench-" + tag + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The three example files: examples/ephemeris/ when `make demo` has written
// them (and they hold the example's sample count), else written once into a
// scratch folder that lives until the benchmark ends.
inline const fs::path& exampleEphemeris() {
  static const fs::path folder = [] {
    const ephemeris::Model model;
    const fs::path bundled = fs::path(COVERGRID_SOURCE_DIR) / "examples" / "ephemeris";
    const std::uintmax_t bytes = std::uintmax_t{model.samples} * 24;
    std::error_code ec;
    if (fs::file_size(bundled / ephemeris::earthFileName, ec) == bytes &&
        fs::file_size(bundled / ephemeris::detectorFileName, ec) == bytes &&
        fs::exists(bundled / ephemeris::sumFileName, ec))
      return bundled;
    static ScratchFolder scratch("ephemeris");
    ephemeris::writeEphemerisFiles(model, scratch.path());
    return scratch.path();
  }();
  return folder;
}

inline std::vector<fs::path> exampleFiles() {
  const fs::path& f = exampleEphemeris();
  return {f / ephemeris::earthFileName, f / ephemeris::detectorFileName, f / ephemeris::sumFileName};
}

// The whole contents of the file at p (empty where it cannot be read).
inline std::string fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A tested settings store reading the example ephemeris and saving into
// saveFolder, with the given further "Key=value" lines.
inline std::unique_ptr<const GridSettings> exampleSettings(const fs::path& saveFolder,
                                                           const std::vector<std::string>& extra = {}) {
  const std::vector<fs::path> files = exampleFiles();
  std::vector<std::string> lines = {"[Grid.Settings]", "PathSSB=" + files[0].string(),
                                    "PathDet=" + files[1].string(),
                                    "PathDetSSB=" + files[2].string(),
                                    "PathSave=" + saveFolder.string()};
  lines.insert(lines.end(), extra.begin(), extra.end());
  return std::make_unique<const GridSettings>(lines);
}

// A quotient of the times of two benchmarks of the same run, CPU and real,
// printed after the table: numerator / denominator, with a note of what it shows.
struct Ratio {
  std::string numerator;
  std::string denominator;
  std::string note;
};

// The console table as usual, and the CPU and real time of every benchmark
// kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Iterations are averaged; with repetitions, their median is taken as is.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // Named by function and arguments, without the run's settings
      // (repetitions, timer), as the ratios name them.
      const std::string name =
          r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      const double unit = benchmark::GetTimeUnitMultiplier(r.time_unit);
      keep(cpu_[name], r, r.GetAdjustedCPUTime() / unit);
      keep(real_[name], r, r.GetAdjustedRealTime() / unit);
    }
  }
  void printRatios(const std::vector<Ratio>& ratios) const {
    bool heading = false;
    for (const Ratio& q : ratios) {
      const auto a = cpu_.find(q.numerator), b = cpu_.find(q.denominator);
      if (a == cpu_.end() || b == cpu_.end()) continue;  // filtered out of this run
      if (!heading) std::printf("\nRatios of CPU time (and of real time), this run:\n");
      heading = true;
      const double real = real_.at(q.numerator).value() / real_.at(q.denominator).value();
      std::printf("  %-32s / %-32s = %8.2f (%.2f)  %s\n", q.numerator.c_str(),
                  q.denominator.c_str(), a->second.value() / b->second.value(), real,
                  q.note.c_str());
    }
  }

 private:
  struct Seconds {
    double sum = 0;
    int count = 0;
    double median = -1;  // of the repetitions, when there are any
    double value() const { return median >= 0 ? median : sum / count; }
  };
  static void keep(Seconds& s, const Run& r, double seconds) {
    if (r.run_type == Run::RT_Iteration) {
      s.sum += seconds;
      ++s.count;
    } else if (r.aggregate_name == "median") {
      s.median = seconds;
    }
  }
  std::map<std::string, Seconds> cpu_, real_;
};

// The main of a benchmark executable that prints ratios after its table.
inline int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios(ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace covergrid::bench
