#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <set>
#include <sstream>

#include "config/FileNaming.h"
#include "config/ResultFile.h"
#include "config/Sweep.h"
#include "ephemeris/EphemerisFixture.h"
#include "ephemeris/ExactDesign.h"
#include "ephemeris/SearchGenerator.h"
#include "ephemeris/WorstCovariance.h"
#include "lattice/LatticeN.h"
#include "lattice/ThinLattice.h"

namespace covergrid::test {
namespace {

constexpr double twoPi = 6.283185307179586;

// Ephemeris-like records: a slow orbit of the barycentre and a fast rotation
// of the detector, with different periods, so the Fisher matrix is positive
// definite. PathDetSSB holds one record whose y is the angle.
struct Ephemeris {
  std::vector<double> ssb, det, detSsb{0.0, 0.4090928, 0.0};
  explicit Ephemeris(std::size_t n) {
    const auto u = [n](std::size_t i) { return double(i) / double(n - 1); };
    ssb = records(n, [&](std::size_t i) { return 480 * std::cos(twoPi * 1.3 * u(i) + 0.2); },
                  [&](std::size_t i) { return 440 * std::sin(twoPi * 1.3 * u(i) + 0.2); });
    det = records(n, [&](std::size_t i) { return 3.0 * std::cos(twoPi * 37 * u(i)); },
                  [&](std::size_t i) { return 2.5 * std::sin(twoPi * 37 * u(i) + 1); });
  }
};

const std::string sweeps =
    "CovarianceMin=0.75\nCovarianceMax=0.8\nCovarianceStep=0.05\n"
    "InitialTimeMin=50\nInitialTimeMax=150\nInitialTimeStep=50\nNfftExpLength=10\n";

std::string switches(bool grid, bool fisher, bool table, bool chop = false) {
  const auto text = [](bool on) { return on ? std::string("True\n") : std::string("False\n"); };
  return "SaveGrid=" + text(grid) + "SaveFisherMatrix=" + text(fisher) +
         "SaveDensityOfCovering=" + text(table) + "Chop=" + text(chop);
}

std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

std::size_t fieldCount(const std::string& text) {
  std::istringstream in(text);
  std::size_t n = 0;
  for (std::string field; in >> field;) ++n;
  return n;
}

const std::string lengthMessage =
    "Length of Fourier transform need to be equal\nor longer than  data length.\n\n";

TEST(GridRun, StagesSwitchesAndNames) {
  const Ephemeris e(101);
  const std::set<std::string> grids = {
      "grid_Co0.75_IT+50_N10.txt", "grid_Co0.75_IT+10_N10.txt", "grid_Co0.75_IT+15_N10.txt",
      "grid_Co0.80_IT+50_N10.txt", "grid_Co0.80_IT+10_N10.txt", "grid_Co0.80_IT+15_N10.txt"};
  const std::set<std::string> fishers = {"fisher_IT+50.txt", "fisher_IT+10.txt", "fisher_IT+15.txt"};
  const auto all = [&] {
    auto s = grids;
    s.insert(fishers.begin(), fishers.end());
    s.insert("DoC_DL101_N10.txt");
    return s;
  }();
  struct Case { std::string settings; std::set<std::string> files; std::size_t tableRows; } cases[] = {
      {sweeps + switches(true, true, true), all, 2},
      {sweeps + switches(false, false, false), {}, 0},
      {sweeps + switches(false, true, false), fishers, 0},
      {sweeps + switches(false, false, true), {"DoC_DL101_N10.txt"}, 2},
      {sweeps + switches(true, false, false), grids, 0},
      // an empty covariance sweep: no grid file, a table with its heading only
      {sweeps + switches(true, false, true) + "CovarianceMin=0.9\n", {"DoC_DL101_N10.txt"}, 0},
      // one initial time
      {sweeps + switches(true, true, false) + "InitialTimeMax=50\n",
       {"grid_Co0.75_IT+50_N10.txt", "grid_Co0.80_IT+50_N10.txt", "fisher_IT+50.txt"}, 0},
      // placeholders a stage does not replace stay as written
      {sweeps + switches(false, true, true) + "InitialTimeMax=50\n"
                "FilePatternFM=fm_%C_%I_%N.txt\nFilePatternDoC=doc%I_%D_%N%C.txt\n",
       {"fm_%C_+50_%N.txt", "doc%I_101_10%C.txt"}, 2},
      // the cut texts of the steps as written
      {"CovarianceMin=0.75\nCovarianceStep=0.01\nInitialTimeMin=50\nInitialTimeMax=50\n"
       "InitialTimeStep=50\nNfftExpLength=20\n",
       {"grid_Co0.75_IT+50_N20.txt"}, 0},
  };
  for (const auto& c : cases) {
    RunFolder run(e.ssb, e.det, e.detSsb, c.settings);
    const auto r = run.run();
    EXPECT_EQ(r.output, "") << c.settings;
    EXPECT_EQ(r.status, 0);
    const auto names = filesIn(run.dir / "out");
    EXPECT_EQ(names, c.files) << c.settings;
    for (const auto& name : names) {
      const auto text = run.out(name);
      if (name.find("DoC") != std::string::npos || name.find("doc") != std::string::npos)
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + long(c.tableRows)) << name;
      else
        EXPECT_EQ(fieldCount(text), name.rfind("grid", 0) == 0 ? 17u : 16u) << name;
    }
  }
}

// Every file holds exactly what the computation object gives for its step:
// the generator reused across initial times and the table changes no byte.
TEST(GridRun, FilesHoldTheirStepsValues) {
  for (std::size_t n : {101, 100}) {
    for (bool chop : {false, true}) {
      const Ephemeris e(n);
      RunFolder run(e.ssb, e.det, e.detSsb, sweeps + switches(true, true, true, chop));
      ASSERT_EQ(run.run().status, 0);
      const auto read = run.read();
      const GridSettings& s = *read->settings;
      const auto text = [](auto write) {
        std::ostringstream out;
        write(out);
        return out.str();
      };
      std::string table = "Covariance, Density of covering\n";
      std::ostringstream rows;
      forEachStep(gridSweep(0.75, 0.8, 0.05, 1e-12, ""), [&](double c) {
        writeTableRow(rows, c, read->densityOfCovering(c, n, 10));
        forEachStep(gridSweep(50, 150, 50, 1e-12, ""), [&](double t) {
          const auto values = read->searchGenerator(c, t, 10, chop);
          EXPECT_EQ(values[0], read->densityOfCovering(c, n, 10));
          EXPECT_EQ(run.out(gridFileName(s, gridPattern(s, c), t)),
                    text([&](std::ostream& o) { writeFields(o, values); }));
        });
      });
      forEachStep(gridSweep(50, 150, 50, 1e-12, ""), [&](double t) {
        EXPECT_EQ(run.out(fisherFileName(s, t)),
                  text([&](std::ostream& o) { writeFields(o, read->fisherReduced(t)); }));
      });
      EXPECT_EQ(run.out(tableFileName(s, n)), table + rows.str());
    }
  }
}

// A Fisher file from an independent computation: the series with the angle of
// PathDetSSB, the moments by a plain Simpson rule in long double, the
// closed-form entries, the field layout.
TEST(GridRun, FisherFileByteForByte) {
  // PathDetSSB of 3k + 2 values: θ is the last value; of 3k + 1: the y of the
  // last whole record; of 3k: the y of the last record.
  struct Case { std::size_t n; std::vector<double> detSsb; double theta; } cases[] = {
      {5, {0.1, 0.2, 0.3, 0.4, 0.5}, 0.5},
      {6, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7}, 0.5},
      {7, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 0.5},
      {6, {}, 0.0},
  };
  for (const auto& [n, detSsb, theta] : cases) {
    const double f = static_cast<double>(1000.0L / n);
    const long double c = static_cast<double>(std::cos(static_cast<long double>(theta)));
    const auto ssbX = [](std::size_t i) { return double(i * i); };
    const auto ssbY = [](std::size_t i) { return 3.0 - i; };
    const auto detX = [](std::size_t i) { return 2.0 * i; };
    const auto detY = [](std::size_t i) { return i % 2 ? 1.0 : -1.0; };
    RunFolder run(records(n, ssbX, ssbY), records(n, detX, detY), detSsb,
                  "InitialTimeMin=-2.5\nInitialTimeMax=-2.5\nInitialTimeStep=0.0001\n" +
                      switches(false, true, false));
    ASSERT_EQ(run.run().status, 0);

    std::vector<long double> y(n), x(n), t(n);
    for (std::size_t i = 0; i < n; ++i) {
      y[i] = static_cast<double>((ssbY(i) / c + c * detY(i)) * f);
      x[i] = static_cast<double>((static_cast<long double>(ssbX(i)) + detX(i)) * f);
      t[i] = static_cast<double>(static_cast<long double>(i) / (n - 1) - 0.5L);
    }
    const auto integral = [n](auto g) {
      const long double h = 1.0L / (n - 1);
      const std::size_t last = n % 2 ? n - 1 : n - 2;
      long double sum = 0;
      for (std::size_t i = 0; i <= last; ++i) sum += (i == 0 || i == last ? 1 : i % 2 ? 4 : 2) * g(i);
      sum *= h / 3;
      if (last != n - 1) sum += h / 2 * (g(n - 2) + g(n - 1));
      return static_cast<long double>(static_cast<double>(sum));
    };
    const long double m0 = integral([&](std::size_t i) { return y[i]; });
    const long double m1 = integral([&](std::size_t i) { return x[i]; });
    const long double m2 = integral([&](std::size_t i) { return t[i] * y[i]; });
    const long double m3 = integral([&](std::size_t i) { return t[i] * x[i]; });
    const long double m4 = integral([&](std::size_t i) { return t[i] * t[i] * y[i]; });
    const long double m5 = integral([&](std::size_t i) { return t[i] * t[i] * x[i]; });
    const long double m6 = integral([&](std::size_t i) { return y[i] * y[i]; });
    const long double m7 = integral([&](std::size_t i) { return y[i] * x[i]; });
    const long double m8 = integral([&](std::size_t i) { return x[i] * x[i]; });
    const long double T = -2.5;
    const long double F[16] = {
        1.0L / 12, T / 6, m2, m3,
        T / 6, T * T / 3 + 1.0L / 180, 2 * T * m2 + m4 - m0 / 12, 2 * T * m3 + m5 - m1 / 12,
        m2, 2 * T * m2 + m4 - m0 / 12, m6 - m0 * m0, m7 - m0 * m1,
        m3, 2 * T * m3 + m5 - m1 / 12, m7 - m0 * m1, m8 - m1 * m1};
    std::string expected;
    for (long double v : F) {
      char field[64];
      std::snprintf(field, sizeof field, "%-16.12g ", static_cast<double>(v));
      expected += field;
    }
    EXPECT_EQ(run.out("fisher_IT-2.5000.txt"), expected) << "n " << n << " θ " << theta;
  }
}

// The check 2^NfftExpLength >= N strikes at the first generator computed:
// before any file when grid files are made, else at the table's first row.
TEST(GridRun, LengthCheckStrikesAtTheFirstGenerator) {
  const Ephemeris e(101);
  const std::string tooShort = sweeps + "NfftExpLength=6\n";  // 64 < 101
  struct Case { std::string settings, output; std::set<std::string> files; std::string table; } cases[] = {
      {tooShort + switches(true, true, true), lengthMessage, {}, ""},
      {tooShort + switches(true, false, false), lengthMessage, {}, ""},
      {tooShort + switches(false, true, true), lengthMessage,
       {"fisher_IT+50.txt", "fisher_IT+10.txt", "fisher_IT+15.txt", "DoC_DL101_N6.txt"},
       "Covariance, Density of covering\n"},
      {tooShort + switches(false, true, false), "",
       {"fisher_IT+50.txt", "fisher_IT+10.txt", "fisher_IT+15.txt"}, ""},
      {tooShort + switches(false, false, false), "", {}, ""},
      {tooShort + switches(true, false, true) + "CovarianceMin=0.9\n", "", {"DoC_DL101_N6.txt"},
       "Covariance, Density of covering\n"},
  };
  for (const auto& c : cases) {
    RunFolder run(e.ssb, e.det, e.detSsb, c.settings);
    const auto r = run.run();
    EXPECT_EQ(r.output, c.output) << c.settings;
    EXPECT_EQ(r.status, c.output.empty() ? 0 : 1);
    EXPECT_EQ(filesIn(run.dir / "out"), c.files) << c.settings;
    if (!c.table.empty()) {
      EXPECT_EQ(run.out("DoC_DL101_N6.txt"), c.table);
    }
  }
}

TEST(GridRun, FailuresEndTheRun) {
  const Ephemeris e(101);
  const std::string missing = "PathSave=nowhere\n" + sweeps;
  struct Case { std::string settings, output; } cases[] = {
      {missing + switches(true, true, true), "Can't open: nowhere/grid_Co0.75_IT+50_N10.txt\n"},
      {missing + switches(false, true, true), "Can't open: nowhere/fisher_IT+50.txt\n"},
      {missing + switches(false, false, true), "Can't open: nowhere/DoC_DL101_N10.txt\n"},
      {sweeps + "CovarianceStep=1e-17\n" + switches(false, false, true),
       "CovarianceStep too small: adding it no longer changes 0.75\n"},
      {sweeps + "InitialTimeMin=1e6\nInitialTimeMax=2e6\nInitialTimeStep=1e-300\n" +
           switches(false, true, false),
       "InitialTimeStep too small: adding it no longer changes 1e+06\n"},
      {sweeps + "PathSave=/dev\nFilePatternFM=full\nInitialTimeMax=50\n" + switches(false, true, false),
       "Can't write: /dev/full\n"},
  };
  for (const auto& c : cases) {
    if (c.output.find("/dev/full") != std::string::npos && !fs::exists("/dev/full")) continue;
    RunFolder run(e.ssb, e.det, e.detSsb, c.settings);
    const auto r = run.run();
    EXPECT_EQ(r.output, c.output) << c.settings;
    EXPECT_EQ(r.status, 1);
  }
}

// The grid in search coordinates: every grid vector keeps its lattice length
// in the Fisher metric, scaled by 1 - C, and the first one is one Fourier bin
// of frequency, 2 pi N / 2^k, along the frequency axis alone.
TEST(GridRun, GridVectorsInTheFisherMetric) {
  const std::size_t n = 2001;
  const std::uint32_t k = 12;
  const Ephemeris e(n);
  RunFolder run(e.ssb, e.det, e.detSsb);
  const auto read = run.read();
  for (double c : {0.7, 0.85, 0.95}) {
    const Matrix g = read->latticeGenerator(c, n, k);
    for (double t : {0.0, 1.5, -40.0}) {
      const Matrix f = read->fisherReduced(t);
      const auto r = read->searchGenerator(c, t, k, 0);
      EXPECT_EQ(r[0], read->densityOfCovering(c, n, k));
      for (const auto& row : fisherLengths(g, r, f)) {
        const double expected = static_cast<double>((1 - c) * row.lengthSquared);
        EXPECT_NEAR(static_cast<double>(row.metric), expected, 1e-9 * expected) << "C " << c << " T " << t;
      }
      const double bin = twoPi * n / std::ldexp(1.0, k);
      EXPECT_NEAR(std::fabs(r[1]), bin, 1e-12 * bin);
      for (int j = 2; j <= 4; ++j) EXPECT_LT(std::fabs(r[j]), 1e-9 * bin) << j;
    }
  }
}

// Other search families through the whole run: grid files of 1 + n^2 numbers
// under today's names, Fisher files of n^2 numbers equal to the family's
// matrix, each grid vector's Fisher length (1 - C) times its lattice length,
// and the first vector one Fourier bin along frequency alone. The table gives
// the family's densities, the grid files' first numbers.
TEST(GridRun, EverySearchFamilyWritesItsOwnGrid) {
  const std::size_t n = 2001;
  const std::uint32_t k = 12;
  const Ephemeris e(n);
  const double bin = twoPi * n / std::ldexp(1.0, k);
  for (const GridShape shape :
       {GridShape{true, 1}, GridShape{true, 2}, GridShape{true, 3}, GridShape{false, 2}, GridShape{false, 3}})
  for (const bool thin : {false, true}) {
    // Six-dimensional thin lattices take seconds each: covered by the lattice tests.
    if (thin && shape.dimension() == 6) continue;
    SCOPED_TRACE(familyText(shape) + (thin ? ", thin" : ""));
    const std::string settings = "CovarianceMin=0.7\nCovarianceMax=0.9\nCovarianceStep=0.1\n"
                                 "InitialTimeMin=-0.5\nInitialTimeMax=0.5\nInitialTimeStep=0.5\nNfftExpLength=12\n" +
                                 switches(true, true, true) + (shape.directed ? "Search=Directed\n" : "") +
                                 "Spindowns=" + std::to_string(shape.spindowns) + "\n" +
                                 (thin ? "Lattice=Thin\n" : "");
    RunFolder run(e.ssb, e.det, e.detSsb, settings);
    ASSERT_EQ(run.run().status, 0);
    const auto read = run.read();
    const int d = shape.dimension();
    EXPECT_EQ(run.fileCount(), 9u + 3u + 1u);
    std::istringstream table(run.out("DoC_DL2001_N12.txt"));
    std::string heading;
    std::getline(table, heading);
    for (const double c : {0.7, 0.8, 0.9}) {
      const Matrix g = read->latticeGenerator(c, n, k);
      ASSERT_EQ(g.size(), static_cast<std::size_t>(d * d));
      double tabled = 0, covariance = 0;
      table >> covariance >> tabled;
      for (const double t : {-0.5, 0.0, 0.5}) {
        const std::string time = t < 0 ? "-0.5" : t > 0 ? "+0.5" : "+0.0";
        const GridSettings& s = *read->settings;
        std::istringstream file(run.out(gridFileName(s, gridPattern(s, c), t)));
        std::vector<double> r;
        for (double v; file >> v;) r.push_back(v);
        ASSERT_EQ(r.size(), static_cast<std::size_t>(1 + d * d));
        EXPECT_NEAR(r[0], densityOfGeneratorIn(g), 1e-11 * r[0]);
        EXPECT_NEAR(r[0], tabled, 1e-11 * tabled);
        const Matrix f = read->fisherReduced(t);
        for (int row = 0; row < d; ++row) {
          long double metric = 0, length = 0;
          for (int i = 0; i < d; ++i) {
            length += static_cast<long double>(g[d * row + i]) * g[d * row + i];
            for (int j = 0; j < d; ++j)
              metric += static_cast<long double>(r[1 + d * row + i]) * f[d * i + j] * r[1 + d * row + j];
          }
          EXPECT_NEAR(static_cast<double>(metric), static_cast<double>((1 - c) * length),
                      1e-8 * static_cast<double>(length))
              << "C " << c << " T " << t << " row " << row;
        }
        EXPECT_NEAR(std::fabs(r[1]), bin, 1e-9 * bin);
        for (int j = 2; j <= d; ++j) EXPECT_LT(std::fabs(r[j]), 1e-9 * bin) << j;
        // The grid covers at C in the Fisher metric: the covering radius of
        // its rows whitened by F = L·Lᵀ, from their Voronoi cell.
        if (d < 6 || t == 0.0) {
          const Matrix whitened = multiply(Matrix(r.begin() + 1, r.end()), cholesky(f, d), d, d, d);
          EXPECT_LE(static_cast<double>(coveringRadius2(whitened)), (1 - c) * (1 + 1e-9)) << "C " << c << " T " << t;
        }
        if (c == 0.7) {
          std::istringstream fisher(run.out("fisher_IT" + time + ".txt"));
          std::vector<double> values;
          for (double v; fisher >> v;) values.push_back(v);
          ASSERT_EQ(values.size(), f.size());
          for (std::size_t i = 0; i < f.size(); ++i) EXPECT_NEAR(values[i], f[i], 1e-11 * std::fabs(f[i]));
        }
      }
    }
  }
}

// Covering=Exact and Coverage in other families, through the run: each grid
// file holds 1 + n² numbers with the Fourier bin in row 0, fewer templates
// than the grid for C (|det P| larger), its density against C is
// V_n·(1 - C)^(n/2)/(|det P|·√det F), and it holds C (Exact) or keeps C over
// its share (Coverage) in a search of its own over the family's exact covariance.
TEST(GridRun, EveryFamilyDesignsToTheExactCovariance) {
  const std::size_t n = 20001;
  const std::uint32_t k = 15;
  const Ephemeris e(n);
  const double bin = twoPi * n / std::ldexp(1.0, k);
  struct Case {
    GridShape shape;
    std::string keys;
    double coverage;
  } cases[] = {
      {{true, 1}, "Covering=Exact\n", 1},
      {{true, 2}, "Covering=Exact\n", 1},
      {{false, 2}, "Covering=Exact\n", 1},
      {{true, 1}, "Covering=Exact\nCoverage=0.9\n", 0.9},
      {{true, 3}, "Coverage=0.9\n", 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(familyText(c.shape) + ", " + c.keys);
    const std::string settings = "CovarianceMin=0.75\nCovarianceMax=0.75\nCovarianceStep=0.1\n"
                                 "InitialTimeMin=-0.5\nInitialTimeMax=0.5\nInitialTimeStep=1\nNfftExpLength=15\n" +
                                 switches(true, false, false) + (c.shape.directed ? "Search=Directed\n" : "") +
                                 "Spindowns=" + std::to_string(c.shape.spindowns) + "\n" + c.keys;
    RunFolder run(e.ssb, e.det, e.detSsb, settings);
    ASSERT_EQ(run.run().status, 0);
    const auto read = run.read();
    const GridSettings& s = *read->settings;
    const bool exact = s.exactCovering();
    ASSERT_EQ(exact, read->getPhaseSeries().has_value());
    const auto d = static_cast<std::size_t>(c.shape.dimension());
    const std::vector<CellPoint> points = cellPoints(4000, 99, c.shape.dimension());
    for (const double cov : {0.75}) {
      for (const double t : {-0.5, 0.5}) {
        std::istringstream file(run.out(gridFileName(s, gridPattern(s, cov), t)));
        std::vector<double> r;
        for (double v; file >> v;) r.push_back(v);
        ASSERT_EQ(r.size(), 1 + d * d);
        EXPECT_NEAR(std::fabs(r[1]), bin, 1e-9 * bin);
        const Matrix p(r.begin() + 1, r.end()), f = read->fisherReduced(t);
        const std::vector<double> metric = searchGenerator(read->latticeGenerator(cov, n, k), 0, f, cov, 1e-12, 0);
        const double det = absDeterminant(p), metricDet = absDeterminant(Matrix(metric.begin() + 1, metric.end()));
        EXPECT_GT(det, metricDet * 1.01) << "C " << cov << " T " << t;
        // V_n·(1 - C)^(n/2)/(|det P|·√det F), √det F from F's own determinant.
        const long double ball =
            static_cast<long double>(unitBallVolume(static_cast<std::uint32_t>(d))) *
            std::pow(1.0L - cov, static_cast<long double>(d) / 2);
        const long double density = ball / (det * std::sqrt(static_cast<long double>(absDeterminant(f))));
        EXPECT_NEAR(r[0], static_cast<double>(density), 1e-8 * r[0]);
        if (c.coverage < 1) {
          const CoverageShare share = coverageShare(p, f, t, exact ? &*read->getPhaseSeries() : nullptr, cov, points,
                                                    {.statistics = false}, c.shape);
          EXPECT_GE(share.share, c.coverage - 4 * share.standardError) << "C " << cov << " T " << t;
        } else {
          const WorstCovarianceOptions other{.samplePoints = 2000, .seed = 77, .statistics = false};
          EXPECT_GE(worstCovariance(p, f, t, *read->getPhaseSeries(), other, c.shape).worst, cov)
              << "C " << cov << " T " << t;
        }
      }
    }
  }
}

// Lattice=Thin against the same run without the key: every grid file's row 0
// (the Fourier bin) has the same text, its first number is the thin lattice's
// density and never above the standard one, the table holds the same
// densities, and every grid certifies at its covariance from the written
// numbers.
TEST(GridRun, ThinLatticeKeepsTheBinRowAndCertifies) {
  const std::size_t n = 2001;
  const Ephemeris e(n);
  const std::string settings = "CovarianceMin=0.7\nCovarianceMax=0.95\nCovarianceStep=0.125\n"
                               "InitialTimeMin=-1\nInitialTimeMax=1\nInitialTimeStep=1\nNfftExpLength=12\n" +
                               switches(true, true, true);
  RunFolder standard(e.ssb, e.det, e.detSsb, settings);
  RunFolder thin(e.ssb, e.det, e.detSsb, settings + "Lattice=Thin\n");
  ASSERT_EQ(standard.run().output, "");
  ASSERT_EQ(thin.run().output, "");
  const auto names = filesIn(thin.dir / "out");
  ASSERT_EQ(names, filesIn(standard.dir / "out"));
  const auto read = thin.read();
  const GridSettings& s = *read->settings;
  std::vector<double> covariances;
  forEachStep(gridSweep(0.7, 0.95, 0.125, read->tolerance, ""), [&](double c) { covariances.push_back(c); });
  ASSERT_EQ(covariances.size(), 3u);
  std::size_t grids = 0;
  for (const double c : covariances) {
    const double density = read->densityOfCovering(c, n, 12);
    EXPECT_EQ(density, densityOfCovering(c, n, 12, read->tolerance, LatticeKind::thin));
    for (const double t : {-1.0, 0.0, 1.0}) {
      const std::string name = gridFileName(s, gridPattern(s, c), t);
      std::istringstream thinText(thin.out(name)), standardText(standard.out(name));
      std::vector<std::string> a(17), b(17);
      for (auto& x : a) thinText >> x;
      for (auto& x : b) standardText >> x;
      EXPECT_EQ(std::vector<std::string>(a.begin() + 1, a.begin() + 5),
                std::vector<std::string>(b.begin() + 1, b.begin() + 5)) << name;
      EXPECT_EQ(std::stod(a[0]), std::stod(fieldsText({density}))) << name;
      EXPECT_LE(std::stod(a[0]), std::stod(b[0])) << name;
      const Certificate cert = certify(readGridFile(thin.dir / "out" / name).generator,
                                       voronoi::widen(read->fisherReduced(t)), c);
      EXPECT_TRUE(cert.certified()) << name << ": rho^2/(1 - C) = " << cert.ratio.value_or(0);
      EXPECT_GT(cert.ratio.value_or(0), 1 - 1e-5) << name;  // fitted to the radius asked for
      ++grids;
    }
  }
  EXPECT_EQ(grids, 9u);
  const auto table = thin.out("DoC_DL2001_N12.txt");
  std::ostringstream expected;
  writeTableHeading(expected);
  for (const double c : covariances) writeTableRow(expected, c, read->densityOfCovering(c, n, 12));
  EXPECT_EQ(table, expected.str());
}

}  // namespace
}  // namespace covergrid::test

namespace covergrid::test {
namespace {

// Two turns of the detector over the data, as in two days of data: few
// stretches of the exact covariance's series, so a design is quick.
Ephemeris twoTurns() {
  const std::size_t n = 20001;
  Ephemeris e(n);
  const auto u = [n](std::size_t i) { return double(i) / double(n - 1); };
  e.det = records(n, [&](std::size_t i) { return 3.0 * std::cos(twoPi * 2 * u(i)); },
                  [&](std::size_t i) { return 2.5 * std::sin(twoPi * 2 * u(i) + 1); });
  return e;
}

// One covariance, two initial times, every kind of file.
const std::string designSettings =
    "CovarianceMin=0.7\nCovarianceMax=0.7\nCovarianceStep=0.05\nInitialTimeMin=0\nInitialTimeMax=0.5\n"
    "InitialTimeStep=0.5\nNfftExpLength=15\nSaveGrid=True\nSaveFisherMatrix=True\nSaveDensityOfCovering=True\n";

// Runs the three folders: `spelt`, the settings of `plain` with a design
// key's default written out, must give its five files byte for byte;
// `designed` the same names, with only the grid files changed. Returns the names.
std::set<std::string> onlyGridsChange(const RunFolder& plain, const RunFolder& spelt, const RunFolder& designed) {
  for (const RunFolder* r : {&plain, &spelt, &designed}) EXPECT_EQ(r->run().output, "");
  const auto names = filesIn(plain.dir / "out");
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(filesIn(spelt.dir / "out"), names);
  EXPECT_EQ(filesIn(designed.dir / "out"), names);
  for (const std::string& name : names) {
    EXPECT_EQ(spelt.out(name), plain.out(name)) << name;
    if (name.rfind("grid", 0) != 0) {
      EXPECT_EQ(designed.out(name), plain.out(name)) << name;
    }
  }
  return names;
}

// Covering=Metric written out gives the files of a run without the key, byte
// for byte; Covering=Exact keeps every file name, the Fisher files and the
// table, and writes grids with fewer templates (a lower density measured
// against the requested C) whose worst exact covariance holds C.
TEST(GridRun, ExactCoveringChangesOnlyTheGrids) {
  const Ephemeris e = twoTurns();
  RunFolder plain(e.ssb, e.det, e.detSsb, designSettings);
  RunFolder metric(e.ssb, e.det, e.detSsb, designSettings + "Covering=Metric\n");
  RunFolder exact(e.ssb, e.det, e.detSsb, designSettings + "Covering=Exact\n");
  const auto names = onlyGridsChange(plain, metric, exact);
  ASSERT_EQ(names.size(), 5u);
  const auto read = exact.read();
  ASSERT_TRUE(read->getPhaseSeries().has_value());
  EXPECT_FALSE(plain.read()->getPhaseSeries().has_value());
  // The second initial time takes the first one's design: it holds C as well.
  for (const auto& [grid, t] : {std::pair<std::string, double>{"grid_Co0.70_IT+0.0_N15.txt", 0.0},
                                {"grid_Co0.70_IT+0.5_N15.txt", 0.5}}) {
    ASSERT_TRUE(names.count(grid)) << grid;
    const std::vector<double> designed = readGridValues(exact.dir / "out" / grid);
    const std::vector<double> standard = readGridValues(plain.dir / "out" / grid);
    EXPECT_LT(designed[0], standard[0]);
    const Matrix p(designed.begin() + 1, designed.end());
    EXPECT_GE(worstCovariance(p, read->fisherReduced(t), t, *read->getPhaseSeries()).worst, 0.7) << grid;
  }
}

// Coverage=1 written out gives the files of a run without the key, byte for
// byte, in both Covering modes. Below 1 the file names, the Fisher files and
// the table stay; each grid is the run's construction for a C' below C, with
// fewer templates than the grid for C, whose cell keeps C over the share asked
// (on points of its own), the same lattice at every initial time; its first
// number is the density measured against C.
TEST(GridRun, CoverageChangesOnlyTheGrids) {
  const Ephemeris e = twoTurns();
  for (const char* covering : {"Metric", "Exact"}) {
    SCOPED_TRACE(covering);
    const std::string mode = std::string("Covering=") + covering + "\n";
    RunFolder whole(e.ssb, e.det, e.detSsb, designSettings + mode);
    RunFolder one(e.ssb, e.det, e.detSsb, designSettings + mode + "Coverage=1\n");
    RunFolder share(e.ssb, e.det, e.detSsb, designSettings + mode + "Coverage=0.95\n");
    const auto names = onlyGridsChange(whole, one, share);
    ASSERT_EQ(names.size(), 5u);
    const auto read = share.read();
    const bool exact = std::string(covering) == "Exact";
    EXPECT_EQ(read->getPhaseSeries().has_value(), exact);
    const std::vector<CellPoint> points = cellPoints(20000, 77);
    for (const double t : {0.0, 0.5}) {
      const std::string grid = t == 0 ? "grid_Co0.70_IT+0.0_N15.txt" : "grid_Co0.70_IT+0.5_N15.txt";
      ASSERT_TRUE(names.count(grid)) << grid;
      const std::vector<double> designed = readGridValues(share.dir / "out" / grid);
      const std::vector<double> worstCase = readGridValues(whole.dir / "out" / grid);
      EXPECT_LT(designed[0], worstCase[0]) << grid;
      const Matrix p(designed.begin() + 1, designed.end());
      const Matrix f = read->fisherReduced(t);
      const CoverageShare s = coverageShare(p, f, t, exact ? &*read->getPhaseSeries() : nullptr, 0.7, points,
                                            {.statistics = false});
      EXPECT_GE(s.share, 0.95 - 4 * s.standardError) << grid;
      EXPECT_LT(s.share, 1.0) << grid;
      // The first number: the density of the file's own generator measured against C.
      EXPECT_NEAR(designed[0], exactDensity(0.7, p, searchCoordinates(f)), 1e-9 * designed[0]) << grid;
    }
  }
}

}  // namespace
}  // namespace covergrid::test
