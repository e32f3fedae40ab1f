#pragma once
// The grid generator in search coordinates: the covering-lattice generator G
// carried into the parameters of the reduced Fisher matrix F = L*L^T, so that
// lengths measured with F are the lattice's own Euclidean lengths.
#include <cstdint>
#include <vector>

#include "numeric/Matrix.h"

namespace covergrid {

// The 1 + n^2 numbers of a grid file (17 in four dimensions; n is the order of
// g, and of the Fisher matrix): density (the density of covering of G, as the
// caller computed it), then sqrt(1 - c) * G * L^-1 row by row, each row one
// grid vector. sqrt(1 - c) and every product are formed in extended and
// rounded once. chop == 1: every one of the values whose magnitude is
// below tolerance becomes +0 (NaN stays). F is not checked: a matrix that is
// not positive definite gives NaN entries. Throws nothing but std::bad_alloc.
std::vector<double> searchGenerator(const Matrix& g, double density, const Matrix& fisher,
                                    double c, double tolerance, std::int32_t chop);

// The two halves of searchGenerator, for a run that meets each Fisher matrix
// once per covariance: L^-1 for F = L*L^T (depends on the initial time only),
// and the 1 + n^2 numbers from G and L^-1. searchGenerator(g, d, f, ...) is
// searchGeneratorIn(g, d, searchCoordinates(f), ...), bit for bit.
Matrix searchCoordinates(const Matrix& fisher);

// searchCoordinates(fisher), bit for bit, for the Fisher matrix of initial
// time `time`, refused where it would put NaN or infinity into a grid: throws
// std::domain_error "Fisher matrix not positive definite at initial time <t>"
// (t in shortest round-trip form) when F has an element that is not finite,
// or its factor L does, or a diagonal element of L is not positive (F not
// positive definite), or L^-1 has an element that is not finite.
Matrix checkedSearchCoordinates(const Matrix& fisher, double time);
std::vector<double> searchGeneratorIn(const Matrix& g, double density, const Matrix& coordinates,
                                      double c, double tolerance, std::int32_t chop);

}  // namespace covergrid
