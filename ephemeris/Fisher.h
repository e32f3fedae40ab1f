#pragma once
// The reduced Fisher matrix of the search: the covariances, over the
// normalised observation time t in [-1/2, 1/2], of t, (t + x)^2 and the two
// ephemeris series Y and X.
#include <vector>

#include "numeric/Matrix.h"
#include "numeric/Quadrature.h"

namespace covergrid {

// The nine moments m0..m8 = ∫Y, ∫X, ∫tY, ∫tX, ∫t²Y, ∫t²X, ∫Y², ∫YX, ∫X², by
// the Simpson rules over the N-point time grid t[i] = i/(N-1) - 0.5 (rounded
// to double, t² from the rounded t). Throws std::invalid_argument when Y and
// X differ in length and std::domain_error("To short data input.") when N < 5.
std::vector<double> timeMoments(const Series& y, const Series& x);

// The symmetric 4x4 Fisher matrix for initial time x from the nine moments;
// each entry formed in extended precision and rounded to double once. The
// matrix is not checked for positive definiteness.
Matrix fisherReduced(const std::vector<double>& moments, double x);

}  // namespace covergrid
