#pragma once
// The grid generator in search coordinates: the covering-lattice generator G
// carried into the parameters of the reduced Fisher matrix F = L*L^T, so that
// lengths measured with F are the lattice's own Euclidean lengths.
#include <cstdint>
#include <vector>

#include "numeric/Matrix.h"

namespace covergrid {

// The 17 numbers of a grid file: density (the density of covering of G, as
// the caller computed it), then sqrt(1 - c) * G * L^-1 row by row, each row
// one grid vector. sqrt(1 - c) and every product are formed in extended and
// rounded once. chop == 1: every one of the 17 values whose magnitude is
// below tolerance becomes +0 (NaN stays). F is not checked: a matrix that is
// not positive definite gives NaN entries. Throws nothing but std::bad_alloc.
std::vector<double> searchGenerator(const Matrix& g, double density, const Matrix& fisher,
                                    double c, double tolerance, std::int32_t chop);

}  // namespace covergrid
