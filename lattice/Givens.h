#pragma once
// Plane rotations of space that bring a 4x4 lattice generator (rows = basis
// vectors) to lower-triangular form. A rotation is applied from the right
// (M * Q^T), so every row is carried by the same orthogonal map and the
// lattice is unchanged up to a rotation of space.
//
// Element pair: (x, y), y the element to clear, x its partner just left of it.
// Rotation pair: (s, c), both >= 0. Plane 0 acts on columns (2, 3), plane 1 on
// (1, 2), plane 2 on (0, 1). Nothing here throws (other than std::bad_alloc).
#include <cstdint>
#include <vector>

#include "numeric/Matrix.h"

namespace covergrid {

// (0, 1) when |y| < tolerance; otherwise (|y|/r, |x|/r) with r = sqrt(y^2 + x^2)
// kept extended and each quotient rounded to double.
std::vector<double> givensPair(const std::vector<double>& pair, double tolerance);

// The 4x4 rotation of the plane: Q[p][p] = Q[q][q] = c, Q[p][q] = s,
// Q[q][p] = -s (a negation: a NaN s flips its sign bit there), the other
// diagonal elements 1. Any other plane: 16 zeros.
Matrix givensRotation(const std::vector<double>& pair, std::uint32_t plane, double tolerance);

// The same with the signs of the two s elements exchanged (the transpose).
Matrix givensRotationTransposed(const std::vector<double>& pair, std::uint32_t plane,
                                double tolerance);

// M * Q^T clearing element (row, column) against its left neighbour; when that
// leaves the element above tolerance, M * Q'^T with the opposite sense instead.
// The cleared element keeps its rounding residue. The plane must be the one
// acting on (column - 1, column); not checked.
Matrix givensStep(const Matrix& m, std::int32_t row, std::int32_t plane, std::int32_t column,
                  double tolerance);

// The fixed six steps (row, plane, column) = (0,0,3), (0,1,2), (0,2,1),
// (1,0,3), (1,1,2), (2,0,3): lower-triangular up to residues of at most
// tolerance above the diagonal, row 0 on coordinate axis 0.
Matrix reduceToLowerTriangular(const Matrix& m, double tolerance);

}  // namespace covergrid
