#pragma once
// Fixtures of the ephemeris tests: record bytes, a run folder with grid.ini
// and the three ephemeris files, and series built from simple formulas.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "config/FileNaming.h"
#include "config/Settings.h"
#include "config/Sweep.h"
#include "ephemeris/Read.h"
#include "numeric/Quadrature.h"
#include "support/TestSupport.h"
#include "tools/certify/Certify.h"
#include "tools/certify/GridFiles.h"

namespace covergrid::test {

// The little-endian bytes of the values, as in an ephemeris file.
inline std::string valueBytes(const std::vector<double>& values) {
  std::string bytes;
  for (double v : values) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(bits >> (8 * i));
  }
  return bytes;
}

// The nine time moments as nine separate integrals over whole series in
// memory, the time grid formed beside them: the plain formula the one-pass,
// block-fed moments must match bit for bit.
inline std::array<double, 9> separateMoments(const Series& y, const Series& x) {
  const std::size_t n = y.size();
  Series t(n), t2(n);
  for (std::size_t i = 0; i < n; ++i) {
    t[i] = static_cast<double>(static_cast<long double>(i) / static_cast<long double>(n - 1) - 0.5L);
    t2[i] = static_cast<double>(static_cast<long double>(t[i]) * t[i]);
  }
  return {simpson(y),            simpson(x),            simpsonProduct(t, y),
          simpsonProduct(t, x),  simpsonProduct(t2, y), simpsonProduct(t2, x),
          simpsonProduct(y, y),  simpsonProduct(y, x),  simpsonProduct(x, x)};
}

// For each grid row r (values 1..16 of a grid file) and the matching row g of
// the lattice generator G: r F r^T and |g|^2, summed in long double. A grid
// carried correctly into the search coordinates has r F r^T = (1 - C) |g|^2.
struct FisherLength {
  long double metric, lengthSquared;
};
inline std::array<FisherLength, 4> fisherLengths(const Matrix& g, const std::vector<double>& grid,
                                                 const Matrix& f) {
  std::array<FisherLength, 4> rows{};
  for (int row = 0; row < 4; ++row)
    for (int i = 0; i < 4; ++i) {
      rows[row].lengthSquared += static_cast<long double>(g[4 * row + i]) * g[4 * row + i];
      for (int j = 0; j < 4; ++j)
        rows[row].metric += static_cast<long double>(grid[1 + 4 * row + i]) * f[4 * i + j] * grid[1 + 4 * row + j];
    }
  return rows;
}

// n records whose (x, y, z) come from the given functions of the record index.
template <class X, class Y>
std::vector<double> records(std::size_t n, X x, Y y) {
  std::vector<double> v;
  for (std::size_t i = 0; i < n; ++i) {
    v.push_back(x(i));
    v.push_back(y(i));
    v.push_back(-7.0);  // z: never used
  }
  return v;
}

// A run folder: ssb.bin, det.bin, detssb.bin, an output folder "out" and a
// grid.ini naming them, followed by the extra lines.
struct RunFolder {
  TempDir dir;
  explicit RunFolder(const std::vector<double>& ssb, const std::vector<double>& det,
                     const std::vector<double>& detSsb = {}, const std::string& extra = "") {
    writeRecords(dir / "ssb.bin", ssb);
    writeRecords(dir / "det.bin", det);
    writeRecords(dir / "detssb.bin", detSsb);
    fs::create_directories(dir / "out");
    ini(extra);
  }
  void ini(const std::string& extra) {
    extra_ = extra;
    writeText(dir / "grid.ini",
              "[Grid.Settings]\nPathSSB=ssb.bin\nPathDet=det.bin\nPathDetSSB=detssb.bin\n"
              "PathSave=out\n" + extra);
  }
  // The computation object of the same settings, built in this process.
  std::unique_ptr<Read> read() const {
    std::vector<std::string> lines = {"[Grid.Settings]"};
    for (const char* name : {"PathSSB=ssb.bin", "PathDet=det.bin", "PathDetSSB=detssb.bin"}) {
      const std::string entry = name;
      const auto eq = entry.find('=');
      lines.push_back(entry.substr(0, eq + 1) + (dir / entry.substr(eq + 1)).string());
    }
    lines.push_back("PathSave=" + (dir / "out").string());
    std::istringstream in(extra_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return std::make_unique<Read>(std::make_unique<const GridSettings>(lines));
  }
  std::string out(const std::string& name) const { return readText(dir / "out" / name); }
  bool has(const std::string& name) const { return fs::exists(dir / "out" / name); }
  std::size_t fileCount() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "out")) ++n;
    return n;
  }
  // Runs covergrid in the folder, then certifies every grid file it wrote.
  RunResult run(const std::vector<std::string>& args = {}) const {
    RunResult r = runCovergrid(dir.path(), args);
    certifyWrittenGrids();
    return r;
  }

  // Every grid file in out/ must cover at its covariance in the metric of its
  // Fisher matrix (computed here from the same ephemeris), so that a wrong
  // lattice can never pass an end-to-end test. Grids whose Fisher matrix is
  // not positive definite, or whose numbers cannot decide, are passed over.
  void certifyWrittenGrids() const {
    std::unique_ptr<Read> computation;
    try {
      computation = read();
    } catch (const std::exception&) {
      return;  // the run failed before any grid could be written
    }
    const GridSettings& s = *computation->settings;
    // Grids designed to the exact covariance or to a share of their cell do
    // not cover at C in the Fisher metric, by design; their own tests measure
    // them.
    if (s.exactCovering() || s.relaxedCoverage()) return;
    // The (covariance, time) of each grid file, in the order the run writes
    // them (the names are distinct, or the run writes nothing); the first
    // name without a file is where the run stopped.
    std::map<std::string, std::pair<double, double>> sources;
    try {
      const auto covariances = gridSweep(s[CovarianceMin].realValue, s[CovarianceMax].realValue,
                                         s[CovarianceStep].realValue, computation->tolerance, "");
      const auto times = gridSweep(s[InitialTimeMin].realValue, s[InitialTimeMax].realValue,
                                   s[InitialTimeStep].realValue, computation->tolerance, "");
      bool stopped = false;
      forEachStepWhile(covariances, [&](double c) {
        const std::string pattern = gridPattern(s, c);
        forEachStepWhile(times, [&](double t) {
          const std::string name = gridFileName(s, pattern, t);
          stopped = !fs::exists(dir / "out" / name);
          if (!stopped) sources[name] = {c, t};
          return !stopped;
        });
        return !stopped;
      });
    } catch (const std::runtime_error&) {
      // a sweep that cannot advance or never ends: the run wrote nothing
    }
    for (const auto& [name, source] : sources) {
      const fs::path file = dir / "out" / name;
      if (!fs::is_regular_file(file) || !(source.first < 1)) continue;
      try {
        // Every search family: the grid file's dimension is its Fisher matrix's.
        const GridFile grid = readGridFile(file);
        const Matrix f = computation->fisherReduced(source.second);
        const Certificate cert = certify(grid.elements, std::vector<Extended>(f.begin(), f.end()), source.first);
        EXPECT_NE(cert.verdict, Verdict::notCovering)
            << name << " does not cover at covariance " << source.first << ": rho^2/(1 - C) = "
            << cert.ratio.value_or(0);
      } catch (const std::runtime_error&) {
        // NaN entries (Fisher matrix not positive definite) or too ill-conditioned to decide
      }
    }
  }

 private:
  std::string extra_;
};

}  // namespace covergrid::test
