#pragma once
// Dense matrices of doubles held as one flat row-major vector. An r x c matrix
// has r*c elements, element (i, j) at index i*c + j. Dimensions travel as
// arguments and are trusted: no operation compares them with the vector length.
//
// All intermediate arithmetic is in the extended format; each contract says
// where a value is rounded to double. No operation throws (other than
// std::bad_alloc) or checks its arguments: numerical trouble shows as NaN/inf.
#include <cstdint>
#include <vector>

namespace covergrid {

using Matrix = std::vector<double>;

// Lower-triangular L with A = L*L^T, by columns. Reads only the lower triangle
// of the symmetric n x n matrix A. Each dot product is accumulated in extended
// precision; the square root / quotient is rounded to double once when stored.
// A not positive definite: NaN or inf in the affected columns, no error.
Matrix cholesky(const Matrix& a, std::uint32_t n);

// diag(x, 1, ..., 1) of size n x n (n >= 1).
Matrix scaledIdentity(double x, std::uint32_t n);

// Transpose of the r x c matrix A (rows of A first): a c x r matrix.
Matrix transpose(const Matrix& a, std::uint32_t rows, std::uint32_t cols);

// The (n-1) x (n-1) matrix A without row p and column q.
Matrix minorMatrix(const Matrix& a, std::uint32_t p, std::uint32_t q, std::uint32_t n);

// det A by cofactor expansion along row 0. n = 2: ad - bc formed in extended,
// rounded once. n >= 3: the running sum is a double; each product of the
// coefficient (-1)^i * A[0][i] (a product: a NaN keeps its sign bit) and its
// minor's determinant is added in extended and the sum is rounded to double
// after every addition. n = 0 gives 0, n = 1 gives A[0].
double determinant(const Matrix& a, std::uint32_t n);

// A*B for A (r x m) and B (m x c). Each element is accumulated in extended
// precision over k ascending and rounded to double once.
Matrix multiply(const Matrix& a, const Matrix& b, std::uint32_t r, std::uint32_t m,
                std::uint32_t c);

// Signed minors: C[i][j] = (-1)^(i+j) * det(minor(i, j)), a product: a zero
// minor at an odd position gives -0, a NaN minor keeps its sign bit. For n = 1
// the result is {1}.
Matrix cofactorMatrix(const Matrix& a, std::uint32_t n);

// A^-1 through the adjugate. D = sum_k A[0][k]*adj[k][0] stays extended; every
// adjugate element divided by D is rounded to double. Singular A: inf/NaN.
Matrix inverse(const Matrix& a, std::uint32_t n);

}  // namespace covergrid
