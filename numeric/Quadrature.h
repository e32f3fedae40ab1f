#pragma once
// Simpson quadrature over [0, 1] of equally spaced samples, compensated
// summation and the Euclidean norm. A Series of n samples has sample i at
// i/(n-1). Sums are accumulated in the extended format and each integral is
// rounded to double once, when returned.
#include <cmath>
#include <cstddef>
#include <vector>

#include "numeric/Extended.h"

namespace covergrid {

using Series = std::vector<double>;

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
