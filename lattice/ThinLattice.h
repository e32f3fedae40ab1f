#pragma once
// The thin lattice: the compressed A4* of latticeGenerator refitted so that
// its exact covering radius is the one asked for, then made thinner locally.
//
// The compressed lattice has to contain the Fourier-bin vector, row 0 of its
// generator, but compressing A4* along it shrinks the covering radius below
// 1, so it carries more points than the covering needs. Here row 0 is kept
// exactly (all four doubles) and only rows 1..3 change:
//   1. the fit: columns 1..3 of rows 1..3, the directions orthogonal to the
//      bin vector, are scaled by one factor until the exact covering radius
//      (Voronoi cell) reaches 1 - thinMargin; this is tried from several
//      lattices with the same row 0: the compressed A4* and A4* put on the
//      bin vector by other vectors of about its length;
//   2. the local optimisation: rows 1..3 (the stacking of the layers along
//      the bin vector and their shape) are moved in a fixed, seeded set of
//      directions (a pattern search), each trial fitted again as in step 1
//      on a model of the cell's deepest vertices (valid while the cell keeps
//      its shape); each round's result is fitted with exact cells and kept
//      only when it lowers the density of covering.
// Generators are rows of doubles (Matrix, 4x4); covering radii are formed
// in extended precision (quadruple where the cell needs it). Deterministic:
// the same generator gives the same bits on every run.
#include <cstdint>

#include "numeric/Extended.h"
#include "numeric/Matrix.h"

namespace covergrid {

// How far below 1 the thin lattice's covering radius is put: room for the
// rounding of the grid run's product and of the 12 written digits.
inline constexpr double thinMargin = 1e-7;

// The squared covering radius of the lattice spanned by the rows of g (n x n,
// n = 2..6), from the vertices of its Voronoi cell. Throws std::runtime_error when the rows
// are singular or too badly conditioned to resolve the cell, or when the
// cell's volume disagrees with |det g| by more than 1e-9 (a vertex missing).
Extended coveringRadius2(const Matrix& g);

// g with columns 1..n-1 of rows 1..n-1 multiplied by s (each product rounded
// once); row 0 and column 0 unchanged.
Matrix scaledAcross(const Matrix& g, double s);

// The plain fit of step 1: scaledAcross(g, s) for the largest s found whose
// covering radius is at most 1 - thinMargin (to a relative 1e-12 in s).
// g: a generator whose row 0 lies along axis 0 and whose rows 1..3 are
// lower-triangular. Throws what coveringRadius2 throws.
Matrix fittedGenerator(const Matrix& g);

// Steps 1 and 2 from the generator `standard` of latticeGenerator; the result
// keeps its row 0 bit for bit. Step 1 is tried on `standard` and on A4* put
// on the bin vector by other vectors of about its length (from the orbits of
// the nearest lengths; compressedGenerator with `tolerance` for the Givens
// steps); step 2 starts from the thinnest. Where nothing comes out thinner
// than `standard` (a compression factor of 1 leaves nothing to gain), or no
// cell can be resolved, `standard` itself is returned. In other dimensions
// than four (A_n* of LatticeN.h) only step 1 is made, on `standard`.
Matrix thinGenerator(const Matrix& standard, double tolerance);

// The lower bound on the density of covering of any lattice that covers with
// radius 1 and contains a vector of length l: max(2pi^2/(5sqrt5), 1.7241/l).
// The second term projects along the vector onto a three-dimensional covering.
double thinDensityBound(double l);

}  // namespace covergrid
