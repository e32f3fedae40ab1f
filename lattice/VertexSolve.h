#pragma once
// The vertices of a four-dimensional Voronoi cell where four facet
// hyperplanes meet, solved several at a time: one system per lane of a short
// vector of doubles. Each lane goes through the same IEEE operations in the
// same order as a system solved alone (no fused multiply-add: the build has
// -ffp-contract=off), so every lane gives the bits of the one-system solve.
#include <array>
#include <cstddef>
#include <cstdint>

namespace covergrid {

// A facet hyperplane u.x = h: u in entries 0..3, h in entry 4.
using Hyperplane = std::array<double, 5>;

#if defined(__GNUC__) || defined(__clang__)
// Four systems in one AVX register; where the processor lacks AVX2 the
// solves take them two at a time (numeric/WideKernel.h), with the same bits.
typedef double SolveLanes __attribute__((vector_size(32)));
using LaneMask = decltype(SolveLanes{} < SolveLanes{});  // all bits set in a lane for true
#else
using SolveLanes = double;
using LaneMask = std::int64_t;
#endif
inline constexpr std::size_t solveLaneCount = sizeof(SolveLanes) / sizeof(double);

// A vertex's system: four rows of a table of hyperplanes, by index. Lane l
// of a solve takes the system of vertex l of the solveLaneCount vertices it
// is given.
using VertexRows = std::array<int, 4>;

// The pivot rows of one lane's elimination: at step s (0..2) the row at
// position pivots[s] (>= s) of the rows as they stand is exchanged with the
// row at position s.
using PivotRows = std::array<std::uint8_t, 3>;

// What a solve gives per lane.
struct VertexNorms {
  std::array<double, solveLaneCount> norm2;    // |x|^2, where solvable
  std::array<bool, solveLaneCount> solvable;  // false where the normals are (nearly) dependent
  std::array<PivotRows, solveLaneCount> pivots;  // solveVertices only
  std::array<bool, solveLaneCount> ordered;      // solveInPivotOrder only
};

// Per lane l: |x|^2 for the x on its four hyperplanes, row j being
// hyperplanes[vertices[l][j]], by Gaussian elimination with partial
// pivoting (the first largest |entry| of a column at or below the diagonal,
// rows exchanged pairwise) in double, then
// ((x0² + x1²) + x2²) + x3²; not solvable when a pivot p has
// p² <= 1e-18 max_j 2h_j (or is NaN).
VertexNorms solveVertices(const Hyperplane* hyperplanes, const VertexRows* vertices);

// Rows in the order in which solveVertices takes them as pivots (rows[s], an
// index into its vertex's rows, is the pivot of step s), and which
// comparisons of the pivot search must be strict for that order to hold, for
// each lane.
// Aligned to a whole SolveLanes: code built without AVX aligns the type to
// 16 bytes only, and the AVX2 solves load it whole.
struct alignas(sizeof(SolveLanes)) PivotOrder {
  std::array<std::array<int, 4>, solveLaneCount> rows;
  std::array<LaneMask, 6> strict;
};

// The pivot order of the lanes' eliminations with the given pivot rows.
PivotOrder pivotOrder(const std::array<PivotRows, solveLaneCount>& pivots);

// solveVertices of vertices whose rows are given in pivot order (row s of
// lane l is row order.rows[l][s] of the vertex that solveVertices saw), with no
// row exchanges: the same bits, in the lanes where the pivot search would
// still take the rows in that order (ordered true). Where it would not (the
// entries changed their order of size, or a NaN), the lane's norm and
// solvability mean nothing: solve those systems with solveVertices.
VertexNorms solveInPivotOrder(const Hyperplane* hyperplanes, const VertexRows* vertices, const PivotOrder& order);

// The two solves as a processor without AVX2 takes them, in pairs of lanes
// (the two above choose by the processor): the same results.
VertexNorms solveVerticesInPairs(const Hyperplane* hyperplanes, const VertexRows* vertices);
VertexNorms solveInPivotOrderInPairs(const Hyperplane* hyperplanes, const VertexRows* vertices,
                                     const PivotOrder& order);

}  // namespace covergrid
