#include "ephemeris/SearchGenerator.h"

#include <cmath>
#include <stdexcept>

#include "config/FileNaming.h"
#include "ephemeris/Read.h"
#include "lattice/LatticeGenerator.h"
#include "numeric/Extended.h"

namespace covergrid {

Matrix searchCoordinates(const Matrix& fisher) { return inverse(cholesky(fisher, 4), 4); }

Matrix checkedSearchCoordinates(const Matrix& fisher, double time) {
  const auto allFinite = [](const Matrix& m) {
    for (double x : m)
      if (!std::isfinite(x)) return false;
    return true;
  };
  bool usable = allFinite(fisher);
  Matrix coordinates;
  if (usable) {
    const Matrix l = cholesky(fisher, 4);
    // A zero pivot of the last column leaves L finite but singular.
    usable = allFinite(l) && l[0] > 0 && l[5] > 0 && l[10] > 0 && l[15] > 0;
    if (usable) {
      coordinates = inverse(l, 4);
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
  const double s = toDouble(std::sqrt(Extended(1) - ext(c)));
  const Matrix p = multiply(g, coordinates, 4, 4, 4);
  std::vector<double> result(17);
  result[0] = density;
  for (std::size_t k = 0; k < 16; ++k) result[1 + k] = toDouble(ext(s) * ext(p[k]));
  if (chop == 1)
    for (double& v : result)
      if (std::fabs(v) < tolerance) v = 0.0;
  return result;
}

std::vector<double> Read::searchGenerator(double c, double t, std::int32_t e,
                                          std::int32_t chop) const {
  const Matrix g = latticeGenerator(c, sampleCount, static_cast<std::uint32_t>(e));
  return searchGeneratorIn(g, densityOfGenerator(g), checkedSearchCoordinates(fisherReduced(t), t), c,
                           tolerance, chop);
}

}  // namespace covergrid
