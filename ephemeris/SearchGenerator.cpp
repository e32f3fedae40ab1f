#include "ephemeris/SearchGenerator.h"

#include <cmath>

#include "ephemeris/Read.h"
#include "lattice/LatticeGenerator.h"
#include "numeric/Extended.h"

namespace covergrid {

std::vector<double> searchGenerator(const Matrix& g, double density, const Matrix& fisher,
                                    double c, double tolerance, std::int32_t chop) {
  const double s = toDouble(std::sqrt(Extended(1) - ext(c)));
  const Matrix p = multiply(g, inverse(cholesky(fisher, 4), 4), 4, 4, 4);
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
  return covergrid::searchGenerator(g, densityOfGenerator(g), fisherReduced(t), c, tolerance, chop);
}

}  // namespace covergrid
