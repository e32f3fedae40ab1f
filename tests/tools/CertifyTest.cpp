#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "support/TestSupport.h"
#include "tools/certify/Certify.h"
#include "lattice/LatticeN.h"
#include "lattice/Voronoi.h"
#include "tools/certify/GridFiles.h"
#include "tools/CertifyFixtures.h"

namespace covergrid {
namespace {

using test::knownLattices;
using test::searchGrid;

constexpr double pi = 3.14159265358979323846;

// Matrices held in memory: their doubles are the values, to about 16 digits.
CertifyOptions inMemory() {
  CertifyOptions o;
  o.precision.digits = 16;
  o.precision.zero = 0;
  return o;
}

// Known covering radii survive any basis, any Fisher metric and any scale:
// each lattice is re-based by a random unimodular matrix, carried into the
// search coordinates of a random positive-definite F and scaled.
TEST(Certify, KnownCoveringRadiiInAnyMetricAndBasis) {
  std::mt19937 rng(20240601);
  std::uniform_real_distribution<double> scale(0.05, 3.0);
  for (const auto& lattice : knownLattices())
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE(std::string(lattice.name) + " trial " + std::to_string(trial));
      const Matrix f = test::randomFisher(rng);
      const double s = scale(rng);
      const Matrix p = searchGrid(lattice.basis, f, s, test::randomUnimodular(rng));
      const Certificate c = certify(p, f, std::nullopt, inMemory());
      EXPECT_NEAR(c.coveringRadius2 / (s * s * lattice.radius2), 1.0, 1e-10);
      EXPECT_NEAR(c.determinant / (std::pow(s, 4) * lattice.determinant), 1.0, 1e-10);
      EXPECT_TRUE(c.cellComplete) << "volume mismatch " << c.volumeMismatch;
      EXPECT_LT(c.volumeMismatch, 1e-12);
      const double thickness = pi * pi / 2 * lattice.radius2 * lattice.radius2 / lattice.determinant;
      EXPECT_NEAR(c.thickness / thickness, 1.0, 1e-9);
      EXPECT_EQ(c.verdict, Verdict::measured);
    }
}

// Other dimensions: Z^n (ρ² = n/4) and the A_n* bases the grids start from
// (ρ² = 1, thickness the optimum density), sheared by a unimodular matrix and
// carried into a Fisher metric, certified at the covariance their radius
// allows and refused just above it.
TEST(Certify, KnownCoveringRadiiInOtherDimensions) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> entry(-0.3, 0.3);
  for (std::uint32_t n : {2u, 3u, 5u, 6u})
    for (const bool cubic : {true, false}) {
      // Z^6 in a random metric: its cube's ties split into slivers whose cell
      // takes most of a minute; Z^5 stands for it.
      if (n == 6 && cubic) continue;
      SCOPED_TRACE(::testing::Message() << n << (cubic ? " Z^n" : " A_n*"));
      Matrix basis(n * n, 0.0);
      if (cubic)
        for (std::uint32_t i = 0; i < n; ++i) basis[(n + 1) * i] = 1;
      else
        basis = baseGeneratorIn(n);
      const double radius2 = cubic ? n / 4.0 : 1.0;
      // A unimodular shear (unit lower-triangular) and a Fisher matrix A·Aᵀ + I.
      Matrix shear(n * n, 0.0), a(n * n, 0.0);
      for (std::uint32_t i = 0; i < n; ++i) {
        shear[(n + 1) * i] = 1;
        for (std::uint32_t j = 0; j < i; ++j) shear[n * i + j] = std::round(3 * entry(rng));
        for (std::uint32_t j = 0; j < n; ++j) a[n * i + j] = entry(rng);
      }
      Matrix f = multiply(a, transpose(a, n, n), n, n, n);
      for (std::uint32_t i = 0; i < n; ++i) f[(n + 1) * i] += 1;
      // P = shear·B·L⁻¹ in search coordinates: whitened by F = L·Lᵀ (P·L) it is shear·B.
      const Matrix p = multiply(multiply(shear, basis, n, n, n), inverse(cholesky(f, n), n), n, n, n);
      const Certificate c = certify(p, f, 1 - radius2 * (1 + 1e-9) > 0 ? std::optional<double>(1 - radius2 * (1 + 1e-9))
                                                                         : std::nullopt,
                                    inMemory());
      EXPECT_NEAR(c.coveringRadius2 / radius2, 1.0, 1e-10);
      EXPECT_TRUE(c.cellComplete) << c.volumeMismatch;
      EXPECT_EQ(c.deepHole.size(), n);
      if (!cubic) { EXPECT_NEAR(c.thickness / optimalDensity(n), 1.0, 1e-9); }
      if (c.covariance) { EXPECT_EQ(c.verdict, Verdict::certified); }
      if (radius2 < 1) { EXPECT_EQ(certify(p, f, 1 - radius2 * 0.99, inMemory()).verdict, Verdict::notCovering); }
    }
}

TEST(Certify, A4StarIsTheThinnestAndItsCellIsThePermutohedron) {
  std::mt19937 rng(7);
  const Matrix f = test::randomFisher(rng);
  const Certificate c = certify(searchGrid(test::a4Star, f, 0.5), f, 0.75, inMemory());
  EXPECT_NEAR(c.thickness, a4StarThickness, 1e-12);
  EXPECT_EQ(c.relevantPairs, 15);
  EXPECT_EQ(c.vertices, 120);
  // Z4's cell is the cube: 4 pairs of facets, 16 vertices, when its ties are
  // exact (in a random metric rounding splits them into slivers).
  const Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const Certificate cube = certify({0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5}, identity, 0.75);
  EXPECT_EQ(cube.relevantPairs, 4);
  EXPECT_EQ(cube.vertices, 16);
  EXPECT_EQ(cube.coveringRadius2, 0.25);
  EXPECT_EQ(cube.verdict, Verdict::certified);
}

// Independent of the cell: the reported deepest hole is at distance ρ from
// its nearest lattice point, and no sampled point lies farther than ρ from
// every lattice point. Nearest points by brute force over a coefficient box.
TEST(Certify, DeepestHoleIsAttainedAndNeverExceeded) {
  std::mt19937 rng(99);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 3; ++trial) {
    Matrix basis = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (double& x : basis) x += 0.2 * normal(rng);  // generic (no ties), nearly orthogonal
    const Matrix f = test::randomFisher(rng);
    const Matrix p = searchGrid(basis, f, 1.0);
    const Certificate c = certify(p, f, std::nullopt, inMemory());
    ASSERT_EQ(c.relevantPairs, 15);
    // Whitened rows: the Fisher length of z·P is |z·B|.
    const auto distance2 = [&](const std::array<double, 4>& z) {
      double best = std::numeric_limits<double>::infinity();
      int farthestOffset = 0;
      for (int a = -4; a <= 4; ++a)
        for (int b = -4; b <= 4; ++b)
          for (int d = -4; d <= 4; ++d)
            for (int e = -4; e <= 4; ++e) {
              const double k[4] = {std::floor(z[0]) + a, std::floor(z[1]) + b, std::floor(z[2]) + d,
                                   std::floor(z[3]) + e};
              double w[4] = {0, 0, 0, 0};
              for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) w[j] += (z[i] - k[i]) * basis[4 * i + j];
              const double l = w[0] * w[0] + w[1] * w[1] + w[2] * w[2] + w[3] * w[3];
              if (l < best) best = l, farthestOffset = std::max({std::abs(a), std::abs(b), std::abs(d), std::abs(e)});
            }
      EXPECT_LT(farthestOffset, 4) << "the search box is too small for this basis";
      return best;
    };
    ASSERT_EQ(c.deepHole.size(), 4u);
    EXPECT_NEAR(distance2({c.deepHole[0], c.deepHole[1], c.deepHole[2], c.deepHole[3]}) / c.coveringRadius2, 1.0,
                1e-9);
    for (int sample = 0; sample < 300; ++sample) {
      const std::array<double, 4> z{unit(rng), unit(rng), unit(rng), unit(rng)};
      EXPECT_LE(distance2(z), c.coveringRadius2 * (1 + 1e-12));
    }
  }
}

// A grid carried through files: the numbers are written as the grid run
// writes them (12 significant digits) and read back.
struct FileCase {
  const char* name;
  Matrix basis;             // lattice in whitened coordinates, before the scale √(1 - C)
  double radiusFactor;      // extra factor on the scale
  Matrix fisherWritten;     // empty: the Fisher matrix the grid was made for
  Verdict expected;
};

TEST(Certify, VerdictsOnGridFiles) {
  std::mt19937 rng(314);
  const Matrix f = test::randomFisher(rng);
  Matrix twoPercentLarger = f;
  for (double& x : twoPercentLarger) x *= 1.02;
  const double c = 0.75, s = std::sqrt(1 - c);
  const Matrix compressed = test::stretched(test::a4Star, 0, 0.01);  // as the grid run compresses row 0
  const std::vector<FileCase> cases = {
      {"A4* exactly at sqrt(1 - C)", test::a4Star, 1.0, {}, Verdict::certified},
      {"A4* re-based", multiply(test::randomUnimodular(rng), test::a4Star, 4, 4, 4), 1.0, {}, Verdict::certified},
      {"Z4 exactly at sqrt(1 - C)", knownLattices()[1].basis, 1.0, {}, Verdict::certified},
      {"D4 exactly at sqrt(1 - C)", knownLattices()[2].basis, 1.0, {}, Verdict::certified},
      {"compressed A4*", compressed, 1.0, {}, Verdict::certified},
      {"A4* finer by 1e-7", test::a4Star, 1 - 1e-7, {}, Verdict::certified},
      {"A4* coarser by 1e-7", test::a4Star, 1 + 1e-7, {}, Verdict::notCovering},
      {"A4* stretched 5% along axis 0", test::stretched(test::a4Star, 0, 1.05), 1.0, {}, Verdict::notCovering},
      {"A4* stretched 5% along axis 3", test::stretched(test::a4Star, 3, 1.05), 1.0, {}, Verdict::notCovering},
      {"Z4 stretched 5% along axis 2", test::stretched(knownLattices()[1].basis, 2, 1.05), 1.0, {},
       Verdict::notCovering},
      {"Fisher matrix 2% too large", test::a4Star, 1.0, twoPercentLarger, Verdict::notCovering},
  };
  test::TempDir dir;
  for (const FileCase& k : cases) {
    SCOPED_TRACE(k.name);
    test::writeGridFile(dir / "grid.txt", 1.7655, searchGrid(k.basis, f, s * k.radiusFactor));
    test::writeFisherFile(dir / "fisher.txt", k.fisherWritten.empty() ? f : k.fisherWritten);
    const GridFile grid = readGridFile(dir / "grid.txt");
    const Certificate cert = certify(grid.generator, readFisherFile(dir / "fisher.txt"), c);
    EXPECT_EQ(cert.verdict, k.expected) << "rho^2/(1 - C) = " << *cert.ratio << ", tolerance " << cert.tolerance;
    EXPECT_TRUE(cert.cellComplete);
    EXPECT_LT(cert.tolerance, 1e-8);
  }
}

// The Fisher matrix of another initial time is a wrong metric for the grid.
TEST(Certify, FisherMatrixOfAnotherTimeFails) {
  const double c = 0.8;
  const Matrix right = test::fisherAtTime(0.2), wrong = test::fisherAtTime(0.6);
  const Matrix p = searchGrid(test::a4Star, right, std::sqrt(1 - c));
  EXPECT_EQ(certify(p, right, c).verdict, Verdict::certified);
  const Certificate cert = certify(p, wrong, c);
  EXPECT_EQ(cert.verdict, Verdict::notCovering);
  EXPECT_GT(*cert.ratio, 1.01);
}

// The tolerance follows the conditioning of F: a Fisher matrix whose first two
// coordinates are nearly dependent (a late initial time) fixes ρ² less
// precisely, and beyond maxTolerance no certificate is given.
TEST(Certify, ToleranceFollowsTheConditioningOfTheFisherMatrix) {
  const double c = 0.75;
  double previous = 0;
  for (const double x : {0.0, 3.0, 30.0}) {
    SCOPED_TRACE(x);
    const Matrix f = test::fisherAtTime(x);
    const Matrix p = searchGrid(test::a4Star, f, std::sqrt(1 - c) * 0.99);
    const Certificate cert = certify(p, f, c);
    EXPECT_GT(cert.tolerance, previous * 10);
    EXPECT_GT(cert.fisherConditioning, 1);
    EXPECT_EQ(cert.verdict, Verdict::certified);
    previous = cert.tolerance;
    CertifyOptions strict;
    strict.maxTolerance = cert.tolerance / 2;
    EXPECT_EQ(certify(p, f, c, strict).verdict, Verdict::undetermined);
  }
}

TEST(Certify, MalformedInputIsRefused) {
  const Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix notPositive = identity;
  notPositive[15] = -1;
  Matrix notSymmetric = identity;
  notSymmetric[1] = 0.5;
  Matrix singular = identity;
  singular[4] = 1, singular[5] = 0;  // row 1 equals row 0
  Matrix notFinite = identity;
  notFinite[6] = std::nan("");
  const auto scaled = [&](double s) {
    Matrix m = identity;
    for (double& x : m) x *= s;
    return m;
  };
  struct Case {
    const char* name;
    Matrix p, f;
    std::optional<double> c;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"F not positive definite", identity, notPositive, 0.5, "the Fisher matrix is not positive definite"},
      {"F semidefinite", identity, {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0.5,
       "the Fisher matrix is not positive definite"},
      {"F not symmetric", identity, notSymmetric, 0.5, "the Fisher matrix is not symmetric"},
      {"P singular", singular, identity, 0.5, "the grid generator is singular"},
      {"P not finite", notFinite, identity, 0.5, "the grid generator holds a value that is not a finite number"},
      {"C = 1", identity, identity, 1.0, "the covariance must lie in [0, 1)"},
      {"C negative", identity, identity, -0.1, "the covariance must lie in [0, 1)"},
      {"P too short", Matrix(15, 1.0), identity, 0.5,
       "the grid generator must have 4, 9, 16, 25 or 36 numbers (n x n, n from 2 to 6)"},
      // Whitened, 10^300 per row: a volume per point of 10^1200.
      {"volume beyond a double", scaled(1e200), scaled(1e200), 0.5, "lie beyond the range of a double"},
      {"volume below a double", scaled(1e-200), scaled(1e-200), 0.5, "lie beyond the range of a double"},
      {"volume 10^-400", scaled(1e-200), scaled(1e200), std::nullopt, "lie beyond the range of a double"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    try {
      certify(k.p, k.f, k.c);
      ADD_FAILURE() << "accepted";
    } catch (const MalformedInput& e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
  }
}

// Generators too badly conditioned to certify (found by fuzzing: integer
// overflow in the reduction, reductions that never ended) end with the one
// message within the reduction's and the search's bounds on work (some ten
// milliseconds each), read as covergrid-certify reads the files (extended
// values) and as the module passes them (doubles).
TEST(Certify, IllConditionedGeneratorsAreRefusedWithinTheWorkBounds) {
  const test::IllConditionedGrids set = test::illConditionedGrids();
  ASSERT_GE(set.grids.size(), 6u);
  const voronoi::Mat4 fisher = parseFisherText(set.fisher, "fisher");
  const std::vector<double> fisherValues = parseFisherValues(set.fisher, "fisher");
  for (const test::IllConditionedGrid& g : set.grids) {
    for (const bool extended : {true, false}) {
      SCOPED_TRACE(g.name + (extended ? " (extended)" : " (doubles)"));
      voronoi::latticeWork = {};
      try {
        if (extended) {
          certify(parseGridText(g.text, g.name).generator, fisher, 0.75);
        } else {
          const std::vector<double> v = parseGridValues(g.text, g.name);
          certify(Matrix(v.begin() + 1, v.end()), fisherValues, std::nullopt, inMemory());
        }
        ADD_FAILURE() << "certified";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(g.refusal, 0), 0u) << e.what();
      }
      EXPECT_LE(voronoi::latticeWork.passes, std::uint64_t{voronoi::reducePassLimit} + 1);
      EXPECT_LE(voronoi::latticeWork.visits, std::uint64_t{voronoi::searchVisitLimit} + 1);
    }
  }
}

TEST(GridFiles, ReadingRefusesAnythingButFiniteNumbersOfTheRightCount) {
  test::TempDir dir;
  const std::string sixteen = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ";
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"16 numbers", sixteen, "a grid file holds 1 + n² numbers (17 for four parameters; 5, 10, 26 or 37 for two, three, five or six), this one 16"},
      {"18 numbers", "2 1 " + sixteen, "a grid file holds 1 + n² numbers (17 for four parameters; 5, 10, 26 or 37 for two, three, five or six), this one 18"},
      {"empty", "", "a grid file holds 1 + n² numbers (17 for four parameters; 5, 10, 26 or 37 for two, three, five or six), this one 0"},
      {"a word", "2 " + sixteen.substr(0, 30) + "x1 " + sixteen.substr(30), "\"x1\" is not a number"},
      {"nan", "nan " + sixteen, "nan, which is not a finite number"},
      {"inf", "2 " + sixteen.substr(0, sixteen.size() - 2) + "inf ", "inf, which is not a finite number"},
      {"comma decimal", "1,5 " + sixteen, "\"1,5\" is not a number"},
      // Texts the extended format reads but no printed double can be.
      {"beyond a double", "1e400 " + sixteen, "1e400 is out of the range of a double"},
      {"below a double", "2 " + sixteen.substr(0, 30) + "-2e-324 " + sixteen.substr(30),
       "-2e-324 is out of the range of a double"},
      {"two signs", "+-1 " + sixteen, "\"+-1\" is not a number"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::writeText(dir / "g.txt", k.text);
    const std::string path = (dir / "g.txt").string();
    // From the file and from the same text in memory: one message.
    for (const auto& read : {std::function<void()>([&] { readGridFile(dir / "g.txt"); }),
                             std::function<void()>([&] { parseGridText(k.text, path); })}) {
      try {
        read();
        ADD_FAILURE() << "accepted";
      } catch (const MalformedInput& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
        EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_THROW(readGridFile(dir / "missing.txt"), MalformedInput);
  EXPECT_THROW(readFisherFile(dir.path()), MalformedInput);
  // Line feeds, tabs and a written plus sign are fine.
  test::writeText(dir / "g.txt", "1.5\n" + sixteen + "\t");
  EXPECT_EQ(readGridFile(dir / "g.txt").density, 1.5L);
  test::writeText(dir / "f.txt", "+1 " + sixteen.substr(2));
  EXPECT_EQ(readFisherFile(dir / "f.txt")[3][3], 1.0L);
}

TEST(GridFiles, NamePatternsMatchAndCaptureTheirPlaceholders) {
  struct Case {
    const char* pattern;
    const char* name;
    std::map<std::string, std::string> texts;  // empty with matches = false
    bool matches;
  };
  const std::vector<Case> cases = {
      {"grid_Co%C_IT%I_N%N.txt", "grid_Co0.75_IT+50_N20.txt", {{"%C", "0.75"}, {"%I", "+50"}, {"%N", "20"}}, true},
      {"grid_Co%C_IT%I_N%N.txt", "grid_Co0.7_IT-1000000_N20.txt",
       {{"%C", "0.7"}, {"%I", "-1000000"}, {"%N", "20"}}, true},
      {"grid_Co%C_IT%I_N%N.txt", "fisher_IT+50.txt", {}, false},
      {"grid_Co%C_IT%I_N%N.txt", "grid_Co0.75_IT+50_N20.txt~", {}, false},
      {"g%I_%I.txt", "g+5_+5.txt", {{"%I", "+5"}}, true},
      {"g%I_%I.txt", "g+5_+6.txt", {}, false},
      {"plain.txt", "plain.txt", {}, true},
      {"a%Cb", "ab", {{"%C", ""}}, true},
      // Placeholders in a row: each as short as it can be, the first first.
      {"%C%I.txt", "ab.txt", {{"%C", ""}, {"%I", "ab"}}, true},
      {"%C%I_%C.txt", "abc_a.txt", {{"%C", "a"}, {"%I", "bc"}}, true},
      {"%C%I%N%D.txt", "x.dat", {}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.pattern) + " / " + k.name);
    const auto m = matchPattern(k.pattern, k.name);
    ASSERT_EQ(m.has_value(), k.matches);
    if (m) {
      EXPECT_EQ(*m, k.texts);
    }
  }
}

// Placeholders in a row used to be tried at every split of a long name,
// which took minutes (found by fuzzing). Either the answer comes within the
// search's bound on work or, for placeholders in a row that recur, the
// pattern is refused as too ambiguous at that bound.
TEST(GridFiles, NamePatternsAreDecidedWithinTheWorkBoundOnLongNames) {
  const std::string many(4000, 'a');
  struct Case {
    const char* name;
    std::string pattern, fileName;
    std::optional<std::map<std::string, std::string>> texts;  // empty: no match
    bool ambiguous;
  };
  const std::vector<Case> cases = {
      {"no match", "%C%I%N%Dz", many, std::nullopt, false},
      {"match at the end", "%C%I%N%Dz", many + "z", std::map<std::string, std::string>{{"%C", ""}, {"%I", ""}, {"%N", ""}, {"%D", many}}, false},
      {"literals between", "%C.%I.%N.%Dz", many + "...", std::nullopt, false},
      {"the literal everywhere", "%C.%I.%N.%D.txt", std::string(255, '.'), std::nullopt, false},
      {"recurring in a row", "%C%I%N%D%C%I%N%Dz", many.substr(0, 200), std::nullopt, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    patternSteps = 0;
    try {
      const auto m = matchPattern(k.pattern, k.fileName);
      EXPECT_FALSE(k.ambiguous);
      EXPECT_EQ(m, k.texts);
    } catch (const MalformedInput& e) {
      EXPECT_TRUE(k.ambiguous) << e.what();
      EXPECT_EQ(std::string(e.what()), "the name pattern is too ambiguous to match a name of 200 characters");
    }
    EXPECT_LE(patternSteps, std::uint64_t{patternStepLimit} + 1);
    // Placeholders that do not recur: a number of steps quadratic in the name's length.
    const std::uint64_t n = k.fileName.size() + 1;
    if (!k.ambiguous) { EXPECT_LE(patternSteps, 4 * n * n); }
  }
}

// Row 0 of the grid run's generator is the lattice vector placed on the
// frequency axis with the length of one Fourier bin.
TEST(Certify, RowZeroAgainstOneFourierBin) {
  const double bin = 2 * pi * 1000 / 1048576.0;
  voronoi::Mat4 p{};
  p[0] = {bin, 3e-14, 0, -1e-14};
  p[1] = {0.1, 2, 0, 0};
  p[2] = {0.2, 0.5, 3, 0};
  p[3] = {0.3, 0.1, 0.2, 4};
  const FourierBin b = fourierBin(p, 1000, 20);
  EXPECT_NEAR(b.bin, bin, 1e-15);
  EXPECT_NEAR(b.ratio, 1.0, 1e-12);
  EXPECT_LT(b.offAxis, 1e-10);
  EXPECT_NEAR(fourierBin(p, 2000, 20).ratio, 0.5, 1e-12);
  p[0] = {bin, bin, 0, 0};
  EXPECT_NEAR(fourierBin(p, 1000, 20).offAxis, std::sqrt(0.5), 1e-12);
}

}  // namespace
}  // namespace covergrid
