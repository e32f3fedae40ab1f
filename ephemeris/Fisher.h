#pragma once
// The reduced Fisher matrix of the search: the covariances, over the
// normalised observation time t in [-1/2, 1/2], of t, (t + x)^2 and the two
// ephemeris series Y and X.
#include <array>
#include <cstddef>
#include <vector>

#include "config/GridShape.h"
#include "numeric/Matrix.h"
#include "numeric/Quadrature.h"

namespace covergrid {

// The nine moments m0..m8 = ∫Y, ∫X, ∫tY, ∫tX, ∫t²Y, ∫t²X, ∫Y², ∫YX, ∫X², by
// the Simpson rules over the N-point time grid t[i] = i/(N-1) - 0.5 (rounded
// to double, t² from the rounded t). Throws std::invalid_argument when Y and
// X differ in length and std::domain_error("To short data input.") when N < 5.
std::vector<double> timeMoments(const Series& y, const Series& x);

// The higher moments m9..m12 = ∫t³Y, ∫t³X, ∫t⁴Y, ∫t⁴X that grids with more
// spin-downs need (t³ = t²·t and t⁴ = t²·t², each rounded), by the same rules.
// Throws as timeMoments.
std::vector<double> higherTimeMoments(const Series& y, const Series& x);
// The nine moments of timeMoments from samples fed in index order, a stretch
// at a time, so that a reader of long input never holds the series. Every sum
// advances in the same order whatever the stretches, so the moments are bit
// for bit those of timeMoments over the whole series.
class MomentSums {
 public:
  // For series of n samples (n < 5 is accepted here; moments() refuses it);
  // with higher, the four higher moments are summed as well.
  explicit MomentSums(std::size_t n, bool higher = false);
  // The next count samples of Y and X, from index samplesFed() on; count must
  // not take the total past n (not checked).
  void add(const double* y, const double* x, std::size_t count);
  std::size_t samplesFed() const { return fed_; }
  // m0..m8 (m0..m12 with higher) once all n samples were fed. Throws std::domain_error("To short data
  // input.") when n < 5 and std::logic_error when samples are missing.
  std::vector<double> moments() const;

 private:
  std::size_t n_;
  std::size_t last_;  // simpsonLast(n): samples 1 .. last_-1 go into the sums
  std::size_t fed_ = 0;
  bool higher_;
  std::array<SimpsonSums, 13> sums_{};
  // Y and X at the end samples 0, last_, n-2 and n-1, kept as they pass.
  std::array<std::size_t, 4> ends_{};
  std::array<double, 4> endY_{}, endX_{};
};

// The symmetric 4x4 Fisher matrix for initial time x from the nine moments;
// each entry formed in extended precision and rounded to double once. The
// matrix is not checked for positive definiteness.
Matrix fisherReduced(const std::vector<double>& moments, double x);
// The n x n Fisher matrix of a grid of the given shape for initial time x: the
// covariances of t, (t + x)^2, ..., (t + x)^(s+1) and, all-sky, Y and X. Among
// the polynomials in closed form (exact integrals over [-1/2, 1/2]), with Y
// and X from the moments (m9..m12 needed for s >= 2 all-sky); each entry
// formed in extended and rounded once. The classic shape is fisherReduced,
// bit for bit. Throws std::invalid_argument when moments it needs are missing.
Matrix fisherMatrix(const std::vector<double>& moments, double x, const GridShape& shape);

}  // namespace covergrid
