#pragma once
// DoC: the root of the computation. It owns the settings store, holds the
// tolerance below which a magnitude counts as zero, and offers the Givens and
// lattice operations (thin members over the free functions of this folder).
// Its own run writes the density-of-covering table.
#include <cstdint>
#include <memory>
#include <vector>

#include "config/Settings.h"
#include "lattice/LatticeGenerator.h"
#include "numeric/Matrix.h"

namespace covergrid {

class RunMonitor;

// Magnitudes below it count as zero; it also widens the upper end of every sweep.
inline constexpr double zeroTolerance = 1e-12;

class DoC {
 public:
  // Reads and tests grid.ini in the current working folder (see GridSettings).
  DoC();
  // Takes an already tested store (tests and tools).
  explicit DoC(std::unique_ptr<const GridSettings> store);
  DoC(const DoC&) = delete;
  DoC& operator=(const DoC&) = delete;
  virtual ~DoC();

  // The density-of-covering table run over the covariance sweep, with
  // SetDataLength as the data length. Throws std::domain_error when
  // NfftExpLength is 32 or more or 2^NfftExpLength < SetDataLength (before any
  // file is opened), std::runtime_error "Can't open <path>" when the table
  // cannot be opened, "Can't write: <path>", and the sweep's errors (Sweep.h).
  virtual void run();

  // Rotation pair (s, c) clearing y of the element pair (x, y); see Givens.h.
  std::vector<double> givensPair(const std::vector<double>& pair) const;
  Matrix givensRotation(const std::vector<double>& pair, std::uint32_t plane) const;
  Matrix givensRotationTransposed(const std::vector<double>& pair, std::uint32_t plane) const;
  Matrix givensStep(const Matrix& m, std::int32_t row, std::int32_t plane, std::int32_t column) const;

  // The lattice the Lattice key names: Standard or Thin.
  LatticeKind latticeKind() const;
  // Generator of the covering lattice of latticeKind() for covariance c, data
  // length l and Fourier-transform length 2^k, in the dimension of the
  // settings' search family; see LatticeGenerator.h and LatticeN.h.
  Matrix latticeGenerator(double c, std::uint32_t l, std::uint32_t k) const;
  // Its density of covering, V_n / |det G| (|pi^2 / (2 det G)| in four dimensions).
  double densityOfCovering(double c, std::uint32_t l, std::uint32_t k) const;

  const std::unique_ptr<const GridSettings> settings;  // never null
  const double tolerance = zeroTolerance;
  // Told of each covariance begun and each file written, when set (--verbose).
  RunMonitor* monitor = nullptr;
};

}  // namespace covergrid
