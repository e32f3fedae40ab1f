#pragma once
// The covering-lattice generator for a covariance C, a data length L and a
// Fourier-transform length 2^k, and its density of covering.
//
// The lattice starts as A4* with covering radius 1 (baseGenerator). Among the
// non-negative integer combinations of its rows with at least one coefficient
// 1 and none above the search bound K, the shortest one v that is at least R
// (targetLength) long is put on coordinate axis 0, and the lattice is
// compressed along that axis so that v gets length R.
//
// Which of several equally long vectors is taken is decided by bit-identical
// excess values and the candidate sort, so the rounding points below are part
// of the result. Intermediate values are extended; "rounded" means toDouble.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "numeric/BulkAllocator.h"
#include "numeric/Extended.h"
#include "numeric/Matrix.h"

namespace covergrid {

// 2^k as an unsigned 32-bit count: exact for k <= 31, 0 for k >= 32 (the low
// 32 bits of the power).
std::uint32_t fourierLength(std::uint32_t k);

// Throws std::domain_error "NfftExpLength too large: 2^<k> does not fit in 32
// bits" for k >= 32, where 2^k as a 32-bit count would be 0. The runs make
// this check before they write anything; latticeGenerator does not.
void requireExponentFits(std::uint64_t k);

// The limits on a covariance and a data length given by a user (covergrid-
// certify, the Python module), as the runs hold them: a covariance in [0, 1)
// (the settings replace any other), a data length of at least 1 (the table
// run's; the grid run's N is at least 5). Each throws std::domain_error with
// its text below when the value lies outside.
inline constexpr const char* covarianceLimits = "the covariance must lie in [0, 1)";
inline constexpr const char* dataLengthLimits = "the data length must lie from 1 to 4294967295";
void requireCovariance(double c);
void requireDataLength(std::uint64_t l);

// (k+1)^4 - k^4: the tuples of the search with some coefficient 1, the most
// candidates a search bound k can give; 0 for k < 0.
std::uint64_t candidateCount(std::int32_t k);

// Whether latticeGenerator refuses a search of bound K as "Covariance too close
// to 1 for the lattice search": K above 65535 (the coefficients' range), or
// its candidates would take more than the machine's memory. Arithmetic only:
// the bound grows with the covariance, so the largest covariance of a sweep
// tells whether any is refused.
bool searchTooLarge(std::int32_t bound);

// Throws std::domain_error("Length of Fourier transform need to be equal\nor
// longer than  data length.\n") when f < l.
void requireFourierLength(std::uint32_t f, std::uint32_t l);

// R = (L*2pi / F) / (sqrt(1 - C) * 2sqrt3), returned unrounded; the caller
// rounds it to double. Not finite for C >= 1, C NaN, or F = L = 0.
Extended targetLength(double c, std::uint32_t l, std::uint32_t f);

// Throws the std::domain_error of a covariance without a target length: "Covariance
// must be below 1: <c>" for c not below 1 (or NaN), else "Data length and length of
// Fourier transform are both 0".
[[noreturn]] void throwNoTargetLength(double c);
// K = ceil(R/sqrt2) + 3 from the unrounded R; the quotient is rounded to
// double before the ceiling. R must be finite.
std::int32_t searchBound(Extended r);

// The rows b0..b3 of A4* scaled to covering radius 1, lower-triangular.
Matrix baseGenerator();

// One candidate of the search: its length minus R, and the multipliers of the
// base rows (each in 0..K).
struct LatticeCandidate {
  double excess;
  std::array<std::uint16_t, 4> coefficients;
};

using CandidateList = std::vector<LatticeCandidate, BulkAllocator<LatticeCandidate>>;

// sum_r n_r * b_r: each product rounded, each column summed from 0 in row order
// in extended and rounded.
std::array<double, 4> latticeVector(const Matrix& b, const std::array<std::uint16_t, 4>& n);

// All tuples 0 <= n_r <= k, n3 fastest, with at least one n_r = 1, whose vector
// has unrounded norm N >= r; excess = (N rounded) - r, rounded. In generation
// order. Empty for k < 0. Throws std::length_error for k above 65535 (the
// coefficients' range) and std::bad_alloc when the list cannot be held.
// b: the rows of baseGenerator (a quick rejection of short vectors relies on
// their scale).
CandidateList searchCandidates(const Matrix& b, double r, std::int32_t k);

// The entry that the candidate sort (ascending excess) would leave first,
// found in linear time (firstAfterSort). The list must not be empty; its order
// is changed.
LatticeCandidate selectCandidate(CandidateList& candidates);

// The generator built on the combination n (some n_r = 1) of the rows of b:
// row 0 = v = latticeVector(b, n), then the rows b_r for r other than the first
// with n_r = 1, reduced to lower-triangular form, column 0 scaled by r/|v|
// (|v| and the quotient rounded, each product rounded once).
Matrix compressedGenerator(const Matrix& b, const std::array<std::uint16_t, 4>& n, double r,
                           double tolerance);

// The generator G (rows = basis vectors): lower-triangular up to residues of at
// most tolerance, row 0 = (+-R, residues). Throws std::domain_error, before
// anything else, when 2^k < L (so for every L >= 1 when k >= 32); when R is
// not finite (the message names the covariance, or says that both lengths are
// zero); and "Covariance too close to 1 for the lattice search: <C>" when the
// search bound exceeds 65535 or the candidate list cannot be reserved (or
// would take more than the machine's memory).
Matrix latticeGenerator(double c, std::uint32_t l, std::uint32_t k, double tolerance);

// The density of covering |pi^2 / (2 det G)| of the generator g (det G a
// double): the doubling, quotient and absolute value in extended, rounded once.
double densityOfGenerator(const Matrix& g);

// densityOfGenerator(latticeGenerator(c, l, k, tolerance)). Throws what
// latticeGenerator throws.
double densityOfCovering(double c, std::uint32_t l, std::uint32_t k, double tolerance);

// Which lattice a grid is built on (the Lattice key): standard, the compressed
// A4* above; thin, that lattice refitted to covering radius 1 with the same
// row 0 (thinGenerator, ThinLattice.h).
enum class LatticeKind { standard, thin };

// latticeGenerator(c, l, k, tolerance) for standard; thinGenerator of it for
// thin: row 0 bit for bit the same, covering radius at most 1, density never
// above standard's. Throws what latticeGenerator throws.
Matrix latticeGenerator(double c, std::uint32_t l, std::uint32_t k, double tolerance, LatticeKind kind);

// densityOfGenerator(latticeGenerator(c, l, k, tolerance, kind)).
double densityOfCovering(double c, std::uint32_t l, std::uint32_t k, double tolerance, LatticeKind kind);

}  // namespace covergrid
