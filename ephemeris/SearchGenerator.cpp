/*
 * Carries a lattice generator into search coordinates: the Fisher matrix is factored by Cholesky
 * and the factor inverted to L^-1, then G·L^-1 is scaled by sqrt(1 - c) behind a density.
 * searchGenerator chains searchCoordinates and searchGeneratorIn. checkedSearchCoordinates does
 * the same factor and inverse, but tests each stage and throws instead of passing NaN on.
 * Read::searchGenerator joins a fresh lattice generator for the read sample count with the checked
 * coordinates of the reduced Fisher matrix.
 */
#include "ephemeris/SearchGenerator.h"

#include <cmath>
#include <stdexcept>

#include "config/FileNaming.h"
#include "ephemeris/Read.h"
#include "lattice/LatticeGenerator.h"
#include "lattice/LatticeN.h"
#include "numeric/Extended.h"

namespace covergrid {

Matrix searchCoordinates(const Matrix& fisher) {
  const std::uint32_t n = matrixOrder(fisher);
  return inverse(cholesky(fisher, n), n);
}

// Each stage runs only if the ones before passed, so cholesky never sees a matrix with a
// non-finite element.
Matrix checkedSearchCoordinates(const Matrix& fisher, double time) {
  const auto allFinite = [](const Matrix& m) {
    for (double x : m)
      if (!std::isfinite(x)) return false;
    return true;
  };
  bool usable = allFinite(fisher);
  Matrix coordinates;
  if (usable) {
    const std::uint32_t n = matrixOrder(fisher);
    const Matrix l = cholesky(fisher, n);
    // A zero pivot of the last column leaves L finite but singular.
    usable = allFinite(l);
    // Row by row, diagonal element i sits at i·n + i = (n+1)·i, e.g. 0, 5, 10, 15 for n = 4.
    for (std::uint32_t i = 0; i < n; ++i) usable = usable && l[(n + 1) * i] > 0;
    if (usable) {
      coordinates = inverse(l, n);
      usable = allFinite(coordinates);
    }
  }
  if (!usable)
    throw std::domain_error("Fisher matrix not positive definite at initial time " + shortestText(time));
  return coordinates;
}

std::vector<double> searchGenerator(const Matrix& g, double density, const Matrix& fisher,
                                    double c, double tolerance, std::int32_t chop) {
  return searchGeneratorIn(g, density, searchCoordinates(fisher), c, tolerance, chop);
}

std::vector<double> searchGeneratorIn(const Matrix& g, double density, const Matrix& coordinates,
                                      double c, double tolerance, std::int32_t chop) {
  // For c = 0.75 this gives s = 0.5.
  const double s = toDouble(std::sqrt(Extended(1) - ext(c)));
  const std::uint32_t n = matrixOrder(g);
  const Matrix p = multiply(g, coordinates, n, n, n);
  std::vector<double> result(1 + p.size());
  result[0] = density;
  for (std::size_t k = 0; k < p.size(); ++k) result[1 + k] = toDouble(ext(s) * ext(p[k]));
  // The density at index 0 is chopped as well.
  if (chop == 1)
    for (double& v : result)
      if (std::fabs(v) < tolerance) v = 0.0;
  return result;
}

// The lattice generator and its density are formed anew on every call; nothing is kept between
// calls.
std::vector<double> Read::searchGenerator(double c, double t, std::int32_t e,
                                          std::int32_t chop) const {
  const Matrix g = latticeGenerator(c, sampleCount, static_cast<std::uint32_t>(e));
  return searchGeneratorIn(g, densityOfGeneratorIn(g), checkedSearchCoordinates(fisherReduced(t), t), c,
                           tolerance, chop);
}

}  // namespace covergrid
