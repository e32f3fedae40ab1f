#include "lattice/LatticeGenerator.h"

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

#include "config/FileNaming.h"
#include "lattice/CandidateSort.h"
#include "lattice/Givens.h"
#include "lattice/ThinLattice.h"
#include "numeric/Quadrature.h"

namespace covergrid {

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr double twoSqrt3 = 3.4641016151377544;
constexpr double sqrt2 = 1.4142135623730951;
constexpr double piSquared = 9.869604401089358;

// Coefficients are held in 16 bits. A larger bound means some 10^19 tuples to
// examine: such a covariance lies so close to 1 that no search could finish.
constexpr std::int32_t largestSearchBound = 65535;

}  // namespace

[[noreturn]] void throwNoTargetLength(double c) {
  if (!(c < 1)) throw std::domain_error("Covariance must be below 1: " + shortestText(c));
  throw std::domain_error("Data length and length of Fourier transform are both 0");
}

namespace {

// Bytes of memory of the machine; the largest count where it cannot be told.
// Asked once: --check tests millions of covariances.
std::uint64_t physicalMemory() {
  static const std::uint64_t bytes = [] {
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
#endif
    return static_cast<std::uint64_t>(-1);
  }();
  return bytes;
}

}  // namespace

std::uint32_t fourierLength(std::uint32_t k) {
  // The truncated power 2^k keeps no bit in its low 32 bits from k = 32 on.
  return k < 32 ? std::uint32_t{1} << k : 0;
}

void requireCovariance(double c) {
  if (!(c >= 0 && c < 1)) throw std::domain_error(covarianceLimits);
}

void requireDataLength(std::uint64_t l) {
  if (l < 1 || l > 4294967295u) throw std::domain_error(dataLengthLimits);
}

void requireExponentFits(std::uint64_t k) {
  if (k >= 32)
    throw std::domain_error("NfftExpLength too large: 2^" + std::to_string(k) + " does not fit in 32 bits");
}

bool searchTooLarge(std::int32_t bound) {
  return bound > largestSearchBound || candidateCount(bound) * sizeof(LatticeCandidate) > physicalMemory();
}

std::uint64_t candidateCount(std::int32_t k) {
  if (k < 0) return 0;
  const auto kk = static_cast<std::uint64_t>(k);
  return 4 * kk * kk * kk + 6 * kk * kk + 4 * kk + 1;
}

void requireFourierLength(std::uint32_t f, std::uint32_t l) {
  if (f < l)
    throw std::domain_error(
        "Length of Fourier transform need to be equal\nor longer than  data length.\n");
}

Extended targetLength(double c, std::uint32_t l, std::uint32_t f) {
  const Extended lengthRatio = ext(l) * ext(twoPi) / ext(f);
  const Extended scale = std::sqrt(ext(1.0) - ext(c)) * ext(twoSqrt3);
  return lengthRatio / scale;
}

std::int32_t searchBound(Extended r) {
  return static_cast<std::int32_t>(std::ceil(toDouble(r / ext(sqrt2)))) + 3;
}

Matrix baseGenerator() {
  const double a = 0.35355339059327373;   // sqrt2 / 4
  const double b = 0.45643546458763845;   // sqrt(5/24)
  return {sqrt2, 0, 0, 0,
          a, 1.3693063937629153, 0, 0,    // sqrt(15/8)
          a, -b, 1.2909944487358056, 0,   // sqrt(5/3)
          a, -b, -0.6454972243679028, 1.118033988749895};  // sqrt(5/12), sqrt5/2
}

std::array<double, 4> latticeVector(const Matrix& b, const std::array<std::uint16_t, 4>& n) {
  std::array<double, 4> v;
  for (std::size_t j = 0; j < 4; ++j) {
    Extended sum = 0;
    for (std::size_t r = 0; r < 4; ++r) sum += ext(toDouble(ext(n[r]) * ext(b[4 * r + j])));
    v[j] = toDouble(sum);
  }
  return v;
}

CandidateList searchCandidates(const Matrix& b, double r, std::int32_t k) {
  CandidateList list;
  if (k < 0) return list;
  if (k > largestSearchBound) throw std::length_error("search bound beyond 16-bit coefficients");
  // Tuples with at least one coefficient 1: (k+1)^4 - k^4 of them. Reserving
  // them all avoids the copies of a growing list; pages never filled cost nothing.
  const auto size = static_cast<std::size_t>(k) + 1;
  list.reserve(candidateCount(k));

  // product[(r * size + n) * 4 + j] = n * b[r][j], rounded: each is formed once.
  std::vector<double> product(4 * size * 4);
  for (std::size_t row = 0; row < 4; ++row)
    for (std::size_t n = 0; n < size; ++n)
      for (std::size_t j = 0; j < 4; ++j)
        product[(row * size + n) * 4 + j] = toDouble(ext(static_cast<double>(n)) * ext(b[4 * row + j]));
  auto productOf = [&](std::size_t row, std::size_t n) { return &product[(row * size + n) * 4]; };

  const Extended target = ext(r);
  // A vector whose squared length, summed roughly in double, is below this
  // lies well inside the ball of radius r: for rows like those of A4* (no
  // vector shorter than sqrt2, entries below 1.5) the rough sum errs near the
  // sphere by less than 1e-14 * k of r^2, below 1e-9 for every bound allowed.
  // Such tuples are passed over without the exact arithmetic below, which
  // would reject them too; every other tuple gets the arithmetic of
  // latticeVector and norm, step for step.
  const double inside = r * r * (1 - 1e-9);
  for (std::size_t n0 = 0; n0 < size; ++n0)
    for (std::size_t n1 = 0; n1 < size; ++n1)
      for (std::size_t n2 = 0; n2 < size; ++n2) {
        // Column sums over rows 0..2, kept extended: the same additions, in the
        // same order, as for each tuple on its own.
        Extended partial[4];
        double roughPartial[4];
        const double* p0 = productOf(0, n0);
        const double* p1 = productOf(1, n1);
        const double* p2 = productOf(2, n2);
        for (std::size_t j = 0; j < 4; ++j) {
          partial[j] = Extended{0} + ext(p0[j]) + ext(p1[j]) + ext(p2[j]);
          roughPartial[j] = p0[j] + p1[j] + p2[j];
        }
        // Without a 1 among n0..n2 only n3 = 1 makes a candidate.
        const bool anyOne = n0 == 1 || n1 == 1 || n2 == 1;
        const std::size_t n3First = anyOne ? 0 : 1;
        const std::size_t n3End = anyOne ? size : 2;
        for (std::size_t n3 = n3First; n3 < n3End; ++n3) {
          const double* p3 = productOf(3, n3);
          double rough = 0;
          for (std::size_t j = 0; j < 4; ++j) {
            const double x = roughPartial[j] + p3[j];
            rough += x * x;
          }
          if (rough < inside) continue;
          double v[4];
          for (std::size_t j = 0; j < 4; ++j) v[j] = toDouble(partial[j] + ext(p3[j]));
          const Extended length = norm(v, 4);
          if (length >= target)
            list.push_back({toDouble(ext(toDouble(length)) - target),
                            {static_cast<std::uint16_t>(n0), static_cast<std::uint16_t>(n1),
                             static_cast<std::uint16_t>(n2), static_cast<std::uint16_t>(n3)}});
        }
      }
  return list;
}

LatticeCandidate selectCandidate(CandidateList& candidates) {
  return *firstAfterSort(candidates.begin(), candidates.end(),
                         [](const LatticeCandidate& a, const LatticeCandidate& b) { return a.excess < b.excess; });
}

Matrix compressedGenerator(const Matrix& b, const std::array<std::uint16_t, 4>& n, double r,
                           double tolerance) {
  const std::array<double, 4> v = latticeVector(b, n);
  const double length = toDouble(norm(v.data(), v.size()));
  std::size_t p = 0;
  while (n[p] != 1) ++p;

  // Row 0 is v; since n_p = 1, v with the other base rows spans the same lattice.
  Matrix m(v.begin(), v.end());
  for (std::size_t row = 0; row < 4; ++row)
    if (row != p) m.insert(m.end(), b.begin() + 4 * row, b.begin() + 4 * row + 4);
  m = reduceToLowerTriangular(m, tolerance);
  return multiply(m, scaledIdentity(toDouble(ext(r) / ext(length)), 4), 4, 4, 4);
}

Matrix latticeGenerator(double c, std::uint32_t l, std::uint32_t k, double tolerance) {
  requireFourierLength(fourierLength(k), l);
  const Extended exactR = targetLength(c, l, fourierLength(k));
  if (!std::isfinite(exactR)) throwNoTargetLength(c);
  const double r = toDouble(exactR);
  const Matrix b = baseGenerator();

  // The list is large near C = 1; it lives only for the selection.
  const std::array<std::uint16_t, 4> n = [&] {
    const std::int32_t bound = searchBound(exactR);
    const auto tooClose = [&] {
      return std::domain_error("Covariance too close to 1 for the lattice search: " + shortestText(c));
    };
    if (searchTooLarge(bound)) throw tooClose();
    CandidateList candidates;
    try {
      candidates = searchCandidates(b, r, bound);
    } catch (const std::bad_alloc&) {
      throw tooClose();  // the candidate list could not be reserved
    }
    return selectCandidate(candidates).coefficients;
  }();

  return compressedGenerator(b, n, r, tolerance);
}

double densityOfGenerator(const Matrix& g) {
  const double d = determinant(g, 4);
  return toDouble(std::fabs(ext(piSquared) / (ext(d) + ext(d))));
}

double densityOfCovering(double c, std::uint32_t l, std::uint32_t k, double tolerance) {
  return densityOfGenerator(latticeGenerator(c, l, k, tolerance));
}

Matrix latticeGenerator(double c, std::uint32_t l, std::uint32_t k, double tolerance, LatticeKind kind) {
  Matrix g = latticeGenerator(c, l, k, tolerance);
  return kind == LatticeKind::thin ? thinGenerator(g, tolerance) : g;
}

double densityOfCovering(double c, std::uint32_t l, std::uint32_t k, double tolerance, LatticeKind kind) {
  return densityOfGenerator(latticeGenerator(c, l, k, tolerance, kind));
}

}  // namespace covergrid
