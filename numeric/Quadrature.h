#pragma once
// Simpson quadrature over [0, 1] of equally spaced samples, compensated
// summation and the Euclidean norm. A Series of n samples has sample i at
// i/(n-1). Sums are accumulated in the extended format and each integral is
// rounded to double once, when returned.
#include <cmath>
#include <cstddef>
#include <vector>

#include "numeric/BulkAllocator.h"
#include "numeric/Extended.h"

namespace covergrid {

// Ephemeris series hold hundreds of thousands of samples: their memory comes
// in huge pages where the system offers them (see BulkAllocator.h).
using Series = std::vector<double, BulkAllocator<double>>;

// Integral of f over [0, 1]: composite Simpson for odd n; for even n, Simpson
// over the first n-1 points plus the trapezoid on the last interval.
// Throws std::domain_error("To short data input.") when n < 5.
double simpson(const Series& f);

// Integral of f*g; each product formed in extended precision. n is f's length;
// g must hold at least n samples (not checked). Throws as simpson.
double simpsonProduct(const Series& f, const Series& g);

// As simpson, with the weighted samples (rounded to double) summed by preciseSum.
double simpsonPrecise(const Series& f);

// As simpsonProduct, with the weighted products summed by preciseSum.
double simpsonProductPrecise(const Series& f, const Series& g);

// The pieces of simpson() for a caller that accumulates several integrals in
// one pass over the samples (the time moments). Using them in the order below
// gives each integral bit for bit as simpson() and simpsonProduct() do.
//
// Throws std::domain_error("To short data input.") when n < 5.
void requireSimpsonSamples(std::size_t n);

// The end of the Simpson part: n-1 for odd n, n-2 for even n (the trapezoid
// covers the last interval then).
inline std::size_t simpsonLast(std::size_t n) { return (n % 2 == 1) ? n - 1 : n - 2; }

// The running sums of one integrand: the samples with odd index 1, 3, ... and
// with even index 2, 4, ... below simpsonLast(n), each sum added in ascending
// index order (the two sums are independent, so they may advance in turn).
struct SimpsonSums {
  Extended odd = 0;
  Extended even = 0;
};

// The integral from complete sums and the end samples sample(0),
// sample(simpsonLast(n)) and, for even n, sample(n-2) and sample(n-1):
// A*odd + B*even + C*f0 + C*f_last (+ h/2 * (f_(n-2) + f_(n-1))), in this order,
// rounded once. n >= 5.
double simpsonCombine(std::size_t n, const SimpsonSums& sums, Extended first, Extended last,
                      Extended beforeEnd, Extended end);

// Sum of v: sorts v ascending in place, then sums each sign class by always
// adding its two smallest magnitudes (each sum rounded to double); the two
// partial sums meet once at the end, in extended. Empty v gives 0.
double preciseSum(std::vector<double>& v);

// sqrt(sum v_i^2), accumulated in index order in extended precision; returned
// unrounded so a caller compares the extended value.
Extended norm(const std::vector<double>& v);

// The same for the n values from v on (inline: the lattice search calls it
// for millions of vectors).
inline Extended norm(const double* v, std::size_t n) {
  Extended s = 0;
  for (std::size_t i = 0; i < n; ++i) s += ext(v[i]) * ext(v[i]);
  return std::sqrt(s);
}

}  // namespace covergrid
