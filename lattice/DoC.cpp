/*
 * Forwards each DoC operation to the free Givens and lattice functions of this folder, passing the
 * object's own tolerance. The lattice kind and the dimension come from the owned settings store on
 * each call. A four-dimensional search family goes to the LatticeGenerator functions, and any
 * other dimension goes to the general versions from LatticeN.h. The default constructor builds the
 * store with GridSettings' default constructor and hands it on to the constructor that takes a
 * store.
 */
#include "lattice/DoC.h"

#include "lattice/Givens.h"
#include "lattice/LatticeGenerator.h"
#include "lattice/LatticeN.h"

namespace covergrid {

DoC::DoC() : DoC(std::make_unique<const GridSettings>()) {}

DoC::DoC(std::unique_ptr<const GridSettings> store) : settings(std::move(store)) {}

DoC::~DoC() = default;

std::vector<double> DoC::givensPair(const std::vector<double>& pair) const {
  return covergrid::givensPair(pair, tolerance);
}

Matrix DoC::givensRotation(const std::vector<double>& pair, std::uint32_t plane) const {
  return covergrid::givensRotation(pair, plane, tolerance);
}

Matrix DoC::givensRotationTransposed(const std::vector<double>& pair, std::uint32_t plane) const {
  return covergrid::givensRotationTransposed(pair, plane, tolerance);
}

Matrix DoC::givensStep(const Matrix& m, std::int32_t row, std::int32_t plane,
                       std::int32_t column) const {
  return covergrid::givensStep(m, row, plane, column, tolerance);
}

LatticeKind DoC::latticeKind() const {
  return settings->thinLattice() ? LatticeKind::thin : LatticeKind::standard;
}

Matrix DoC::latticeGenerator(double c, std::uint32_t l, std::uint32_t k) const {
  const auto n = static_cast<std::uint32_t>(settings->shape().dimension());
  // Any dimension other than four is built by the general generator with the same tolerance and
  // kind.
  if (n != 4) return latticeGeneratorIn(n, c, l, k, tolerance, latticeKind());
  return covergrid::latticeGenerator(c, l, k, tolerance, latticeKind());
}

double DoC::densityOfCovering(double c, std::uint32_t l, std::uint32_t k) const {
  const auto n = static_cast<std::uint32_t>(settings->shape().dimension());
  // Outside four dimensions the density comes from the general generator's matrix. In four
  // dimensions densityOfCovering builds its own generator.
  if (n != 4) return densityOfGeneratorIn(latticeGeneratorIn(n, c, l, k, tolerance, latticeKind()));
  return covergrid::densityOfCovering(c, l, k, tolerance, latticeKind());
}

}  // namespace covergrid
