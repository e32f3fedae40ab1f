#pragma once
// Lattices with known covering radius, Fisher matrices, and the grid and
// Fisher files built from them, for the certifier's tests.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "config/ResultFile.h"
#include "numeric/Matrix.h"

namespace covergrid::test {

// The lattice generator's base lattice A4*, covering radius 1.
inline const Matrix a4Star = {
    1.4142135623730951,  0,                    0,                   0,
    0.35355339059327373, 1.3693063937629153,   0,                   0,
    0.35355339059327373, -0.45643546458763845, 1.2909944487358056,  0,
    0.35355339059327373, -0.45643546458763845, -0.6454972243679028, 1.118033988749895,
};

// A lattice basis (rows), its squared covering radius and its determinant.
struct KnownLattice {
  const char* name;
  Matrix basis;
  double radius2;
  double determinant;
};

inline std::vector<KnownLattice> knownLattices() {
  // A4, the root lattice, from its Gram matrix (simple roots of length √2):
  // covering radius² 6/5, determinant √5.
  const Matrix a4 = cholesky({2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2, -1, 0, 0, -1, 2}, 4);
  return {
      {"A4star", a4Star, 1.0, 5 * std::sqrt(5.0) / 4},
      // The cube lattice of edge a has ρ = a·√4/2 = a.
      {"Z4", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1.0, 1.0},
      // D4 (integer vectors of even sum): deep holes at (1,0,0,0) and (½,½,½,½).
      {"D4", {1, 1, 0, 0, 1, -1, 0, 0, 0, 1, -1, 0, 0, 0, 1, -1}, 1.0, 2.0},
      {"A4", a4, 1.2, std::sqrt(5.0)},
      // A box a×b×c×d: ρ² = (a² + b² + c² + d²)/4.
      {"box", {1, 0, 0, 0, 0, 1.3, 0, 0, 0, 0, 0.7, 0, 0, 0, 0, 2.1}, (1 + 1.69 + 0.49 + 4.41) / 4, 1.911},
  };
}

// A random symmetric positive definite matrix A·Aᵀ + ridge·I.
inline Matrix randomFisher(std::mt19937& rng, double ridge = 0.5) {
  std::normal_distribution<double> normal;
  Matrix a(16);
  for (double& x : a) x = normal(rng);
  Matrix f = multiply(a, transpose(a, 4, 4), 4, 4, 4);
  for (int i = 0; i < 4; ++i) f[5 * i] += ridge;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < i; ++j) f[4 * i + j] = f[4 * j + i];  // symmetric to the last bit
  return f;
}

// The reduced Fisher matrix's shape: the covariances over t in [-1/2, 1/2] of
// t, (t + x)², and two smooth ephemeris-like series.
inline Matrix fisherAtTime(double x) {
  const int n = 2001;
  std::vector<std::vector<double>> f(4, std::vector<double>(n));
  for (int i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / (n - 1) - 0.5;
    f[0][i] = t;
    f[1][i] = (t + x) * (t + x);
    f[2][i] = 0.8 * std::sin(3 * t + 0.4) + 0.3 * std::cos(7 * t);
    f[3][i] = 0.5 * std::cos(5 * t + 1.1) - 0.2 * std::sin(2 * t);
  }
  Matrix m(16);
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b) {
      double ma = 0, mb = 0, s = 0;
      for (int i = 0; i < n; ++i) ma += f[a][i], mb += f[b][i];
      ma /= n, mb /= n;
      for (int i = 0; i < n; ++i) s += (f[a][i] - ma) * (f[b][i] - mb);
      m[4 * a + b] = s / n;
    }
  return m;
}

// A random unimodular integer matrix: the identity after a few row additions.
inline Matrix randomUnimodular(std::mt19937& rng) {
  Matrix u = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::uniform_int_distribution<int> row(0, 3), step(-2, 2);
  for (int k = 0; k < 6; ++k) {
    const int i = row(rng), j = (i + 1 + row(rng) % 3) % 4;
    const int c = step(rng);
    for (int col = 0; col < 4; ++col) u[4 * i + col] += c * u[4 * j + col];
  }
  return u;
}

// The grid generator that carries the lattice of basis B into the search
// coordinates of F: s·U·B·L⁻¹ with L the Cholesky factor of F, so that Fisher
// lengths of its rows are s times the Euclidean lengths of the rows of U·B.
inline Matrix searchGrid(const Matrix& basis, const Matrix& fisher, double s,
                         const Matrix& unimodular = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}) {
  Matrix p = multiply(multiply(unimodular, basis, 4, 4, 4), inverse(cholesky(fisher, 4), 4), 4, 4, 4);
  for (double& x : p) x *= s;
  return p;
}

// B with column j multiplied by factor: the lattice stretched along axis j.
inline Matrix stretched(Matrix basis, int j, double factor) {
  for (int i = 0; i < 4; ++i) basis[4 * i + j] *= factor;
  return basis;
}

// Grid and Fisher files in the number layout of the grid run.
inline void writeGridFile(const std::filesystem::path& path, double density, const Matrix& generator) {
  ResultFile file(path.string(), "cannot write " + path.string());
  std::vector<double> values{density};
  values.insert(values.end(), generator.begin(), generator.end());
  writeFields(file.stream(), values);
  file.close();
}

inline void writeFisherFile(const std::filesystem::path& path, const Matrix& fisher) {
  ResultFile file(path.string(), "cannot write " + path.string());
  writeFields(file.stream(), fisher);
  file.close();
}

// Grid files too badly conditioned to certify (tests/tools/data/
// ill-conditioned-grids.txt): each grid file's name, text and the start of
// the message that refuses it, and the text of the Fisher file they are all
// certified against.
struct IllConditionedGrid {
  std::string name, text, refusal;
};
struct IllConditionedGrids {
  std::vector<IllConditionedGrid> grids;
  std::string fisher;
};

inline IllConditionedGrids illConditionedGrids() {
  std::ifstream in(std::filesystem::path(COVERGRID_SOURCE_DIR) / "tests/tools/data/ill-conditioned-grids.txt");
  IllConditionedGrids set;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, refusal, text;
    fields >> name;
    if (name == "fisher") {
      std::getline(fields >> std::ws, set.fisher);
      continue;
    }
    fields >> refusal;
    std::getline(fields >> std::ws, text);
    set.grids.push_back({name, text,
                         refusal == "range" ? "the grid's figures (volume per grid point, covering radius) lie beyond"
                                            : "the grid generator is too badly conditioned"});
  }
  return set;
}

}  // namespace covergrid::test
