/*
 * Tests the 4-D lattice pipeline from start to finish. fourierLength and targetLength give the bin
 * length R, searchBound boxes the search, searchCandidates lists tuples of length at least R,
 * selectCandidate picks one, and compressedGenerator builds the generator that latticeGenerator
 * and densityOfCovering return. A literal reference reimplementation, using long double arithmetic
 * and the library sort, is compared with this pipeline bit for bit. Exact integer squared lengths
 * from ExactLengths.h check it along a second path that avoids floating point. The argument checks
 * and their exact refusal messages are tested as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "lattice/CandidateSort.h"
#include "lattice/DoC.h"
#include "lattice/Givens.h"
#include "lattice/LatticeGenerator.h"
#include "numeric/Quadrature.h"
#include "lattice/ExactLengths.h"

namespace covergrid {
namespace {

constexpr double tol = 1e-12;
// Tests compare e.what() to this text exactly, double space and trailing newline included.
const std::string lengthMessage =
    "Length of Fourier transform need to be equal\nor longer than  data length.\n";
// 2 pi^2 / (5 sqrt 5): the density of covering of A4*.
const double a4Density = toDouble(2 * 3.14159265358979323846264L * 3.14159265358979323846264L /
                                  (5 * std::sqrt(5.0L)));

// R for covariance c, data length l and exponent k, rounded to double.
double rOf(double c, std::uint32_t l, std::uint32_t k) {
  return toDouble(targetLength(c, l, fourierLength(k)));
}

// Runs the pipeline without the compression, so tests can see which tuple is chosen.
Tuple selected(double c, std::uint32_t l, std::uint32_t k) {
  const Extended r = targetLength(c, l, fourierLength(k));
  auto list = searchCandidates(baseGenerator(), toDouble(r), searchBound(r));
  return selectCandidate(list).coefficients;
}

// Compares bit patterns, so +0 and -0 differ and equal NaNs match, unlike EXPECT_EQ.
bool sameBits(const Matrix& a, const Matrix& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  return true;
}

// A literal transcription of the generator: every tuple visited, a vector of
// coefficients per candidate, the library sort (GNU std::sort where available,
// which the candidate sort must match), then the compression.
struct ReferenceCandidate {
  double excess;
  std::vector<std::int32_t> coefficients;
};

// With c = 0.75, l = 1024, k = 10, R = 2 pi / (0.5 * 2 sqrt 3) is about 3.628, and ceil(3.628 /
// sqrt 2) + 3 = 3 + 3 = 6, the bound expected in BoundAndSearch.
std::vector<ReferenceCandidate> referenceCandidates(double c, std::uint32_t l, std::uint32_t k) {
  const std::uint32_t f = static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::pow(2.0, k)));
  if (f < l) throw std::domain_error(lengthMessage);
  // These are the double values of 2 pi and 2 sqrt 3, widened to long double, so R keeps the
  // generator's rounding.
  const long double twoPi = 6.283185307179586, twoSqrt3 = 3.4641016151377544;  // doubles
  const long double exactR = (static_cast<long double>(l) * twoPi / f) /
                             (std::sqrt(1.0L - c) * twoSqrt3);
  const double r = static_cast<double>(exactR);
  const int bound = static_cast<int>(std::ceil(static_cast<double>(exactR / static_cast<long double>(1.4142135623730951)))) + 3;
  const Matrix b = baseGenerator();
  std::vector<ReferenceCandidate> list;
  for (int n0 = 0; n0 <= bound; ++n0)
    for (int n1 = 0; n1 <= bound; ++n1)
      for (int n2 = 0; n2 <= bound; ++n2)
        for (int n3 = 0; n3 <= bound; ++n3) {
          // Tuples with no coefficient equal to 1 are skipped. The nested loops, n3 fastest,
          // produce lexicographic order.
          if (n0 != 1 && n1 != 1 && n2 != 1 && n3 != 1) continue;
          const std::vector<std::int32_t> n{n0, n1, n2, n3};
          std::vector<double> v(4);
          for (int j = 0; j < 4; ++j) {
            long double sum = 0;
            for (int row = 0; row < 4; ++row)
              sum += static_cast<double>(static_cast<long double>(n[row]) * b[4 * row + j]);
            v[j] = static_cast<double>(sum);
          }
          const long double length = norm(v);
          if (length >= r)
            list.push_back({static_cast<double>(static_cast<long double>(static_cast<double>(length)) - r), n});
        }
  return list;
}

Matrix referenceGenerator(double c, std::uint32_t l, std::uint32_t k) {
  std::vector<ReferenceCandidate> list = referenceCandidates(c, l, k);
  // The comparison uses excess alone, so among equal excesses the sort algorithm decides which
  // comes first.
  auto less = [](const ReferenceCandidate& x, const ReferenceCandidate& y) { return x.excess < y.excess; };
#ifdef __GLIBCXX__
  std::sort(list.begin(), list.end(), less);
#else
  candidateSort(list.begin(), list.end(), less);
#endif
  // The front entry after sorting is the choice, and its coefficients are narrowed to the 16-bit
  // Tuple.
  const auto& n = list.front().coefficients;
  const Tuple t{static_cast<std::uint16_t>(n[0]), static_cast<std::uint16_t>(n[1]),
                static_cast<std::uint16_t>(n[2]), static_cast<std::uint16_t>(n[3])};
  return compressedGenerator(baseGenerator(), t, rOf(c, l, k), tol);
}

TEST(LatticeGenerator, FourierLengthAndTheLengthCheck) {
  // Exponents of 32 and above give 0 instead of overflowing.
  for (std::uint32_t k = 0; k < 32; ++k) EXPECT_EQ(fourierLength(k), std::uint32_t{1} << k);
  for (std::uint32_t k : {32u, 33u, 63u, 64u, 1000u, 0xffffffffu}) EXPECT_EQ(fourierLength(k), 0u);

  for (std::uint32_t k : {2u, 10u, 20u, 31u}) {
    const std::uint32_t f = fourierLength(k);
    EXPECT_NO_THROW(latticeGenerator(0.5, f, k, tol)) << k;
    // Unary plus turns each capture-less lambda into a function pointer, so the braced list has
    // one element type.
    for (auto run : {+[](std::uint32_t l, std::uint32_t k) { latticeGenerator(0.5, l, k, tol); },
                     +[](std::uint32_t l, std::uint32_t k) { densityOfCovering(0.5, l, k, tol); }}) {
      try {
        run(f + 1, k);
        ADD_FAILURE() << k;
      } catch (const std::domain_error& e) {
        EXPECT_EQ(e.what(), lengthMessage);
      }
    }
  }
  // 2^32 wraps to 0: every data length is refused, even for a covariance of 1.
  for (std::uint32_t l : {1u, 1024u, 0xffffffffu}) {
    EXPECT_THROW(latticeGenerator(0.5, l, 32, tol), std::domain_error);
    try {
      // Even a covariance of 1 gets the length message, so the length check comes before the
      // covariance check.
      latticeGenerator(1.0, l, 40, tol);
      ADD_FAILURE();
    } catch (const std::domain_error& e) {
      EXPECT_EQ(e.what(), lengthMessage);
    }
  }
}

TEST(LatticeGenerator, UnusableTargetLengthIsADomainErrorNamingTheCovariance) {
  // Covariances are printed with enough digits to round-trip, as in 1.0000000000000002. With l = 0
  // and k = 32 both lengths are 0, so the length check passes and its own message follows.
  struct Case { double c; std::uint32_t l, k; std::string message; } cases[] = {
      {1.0, 1024, 10, "Covariance must be below 1: 1"},
      {1.0, 0, 10, "Covariance must be below 1: 1"},
      {1.5, 1000, 10, "Covariance must be below 1: 1.5"},
      {1.0000000000000002, 1000, 10, "Covariance must be below 1: 1.0000000000000002"},
      {std::numeric_limits<double>::infinity(), 1000, 10, "Covariance must be below 1: inf"},
      {std::nan(""), 1000, 10, "Covariance must be below 1: nan"},
      {0.75, 0, 32, "Data length and length of Fourier transform are both 0"},
      // Finite, but so close to 1 that no search could end.
      {0.9999999999999999, 1u << 20, 20,
       "Covariance too close to 1 for the lattice search: 0.9999999999999999"},
  };
  for (const auto& c : cases) {
    try {
      densityOfCovering(c.c, c.l, c.k, tol);
      ADD_FAILURE() << c.message;
    } catch (const std::domain_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// The limits a user's values are held to before any lattice is computed, and
// the refusal of a search, as arithmetic on its bound alone.
TEST(LatticeGenerator, LimitsOfGivenArguments) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // requireDataLength takes a 64-bit value, so 2^32 is refused rather than wrapped.
  // requireExponentFits refuses 32 and above.
  struct Case { std::function<void()> call; std::string message; } cases[] = {
      {[] { requireCovariance(-0.5); }, "the covariance must lie in [0, 1)"},
      {[] { requireCovariance(1.0); }, "the covariance must lie in [0, 1)"},
      {[=] { requireCovariance(nan); }, "the covariance must lie in [0, 1)"},
      {[=] { requireCovariance(-inf); }, "the covariance must lie in [0, 1)"},
      {[] { requireDataLength(0); }, "the data length must lie from 1 to 4294967295"},
      {[] { requireDataLength(4294967296u); }, "the data length must lie from 1 to 4294967295"},
      {[] { requireExponentFits(32); }, "NfftExpLength too large: 2^32 does not fit in 32 bits"},
      {[] { requireExponentFits(4294967296u); }, "NfftExpLength too large: 2^4294967296 does not fit in 32 bits"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.message;
    } catch (const std::domain_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  for (double c : {0.0, 0.5, 0.9999999999999999}) EXPECT_NO_THROW(requireCovariance(c));
  for (std::uint64_t l : {1u, 4294967295u}) EXPECT_NO_THROW(requireDataLength(l));
  EXPECT_NO_THROW(requireExponentFits(31));

  // searchTooLarge is the generator's own refusal, told from the bound alone:
  // beyond 65535 (the coefficients' range) always, at a small bound never.
  EXPECT_TRUE(searchTooLarge(65536));
  EXPECT_FALSE(searchTooLarge(3));
  // sqrt(1 - c) = 1e-6, so R = 2 pi / (1e-6 * 2 sqrt 3) is about 1.81e6, and R / sqrt 2 is about
  // 1.28e6.
  const double c = 0.999999999999;  // bound about 1.3 million
  ASSERT_TRUE(searchTooLarge(searchBound(targetLength(c, 1u << 20, fourierLength(20)))));
  try {
    // The generator refuses with the covariance message instead of starting the search.
    latticeGenerator(c, 1u << 20, 20, tol);
    ADD_FAILURE() << "searched";
  } catch (const std::domain_error& e) {
    EXPECT_EQ(std::string(e.what()), "Covariance too close to 1 for the lattice search: 0.999999999999");
  }
}

TEST(LatticeGenerator, BoundAndSearch) {
  // For l = 0, R is 0, so the bound is ceil(0) + 3 = 3.
  struct Case { double c; std::uint32_t l, k; std::int32_t bound; } cases[] = {
      {0.85, 962, 10, 7}, {0.75, 1024, 10, 6}, {0.75, 1000, 10, 6}, {0.5, 1024, 10, 5},
      {0.9, 1024, 10, 8}, {0.99, 1024, 10, 16}, {0.5, 100, 10, 4}, {0.3, 0, 10, 3},
  };
  for (const auto& c : cases) {
    const Extended r = targetLength(c.c, c.l, fourierLength(c.k));
    EXPECT_EQ(searchBound(r), c.bound) << c.c;
    const auto list = searchCandidates(baseGenerator(), toDouble(r), c.bound);
    // Every candidate has a coefficient 1, none beyond the bound, and the list
    // keeps the generation order (n3 fastest).
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Tuple& n = list[i].coefficients;
      EXPECT_TRUE(std::count(n.begin(), n.end(), 1) > 0);
      EXPECT_TRUE(*std::max_element(n.begin(), n.end()) <= c.bound);
      EXPECT_GE(list[i].excess, 0.0);
      if (i > 0) {
        // Comparing std::array values lexicographically checks generation order, since n3 varies
        // fastest.
        EXPECT_LT(list[i - 1].coefficients, n);
      }
    }
  }
  // A negative bound gives an empty list.
  EXPECT_TRUE(searchCandidates(baseGenerator(), 1.0, -1).empty());
}

TEST(LatticeGenerator, OnlyShortestCandidateIsTaken) {
  // C = 0.85, L = 962, k = 10: R^2 is about 19.36, and (1, 2, 2, 2) of squared
  // length 20 is the only shortest candidate.
  const double r = rOf(0.85, 962, 10);
  // The exact box search over the bound 7 agrees that 20 is the least squared length of at least
  // R^2.
  EXPECT_EQ(shortestSquaredLength(r, 7), 20);
  EXPECT_EQ(selected(0.85, 962, 10), (Tuple{1, 2, 2, 2}));
  const Matrix g = latticeGenerator(0.85, 962, 10, tol);
  // Row 0 carries R on its first axis, and the rest of that row is below tol.
  EXPECT_NEAR(g[0], r, 2e-15 * r);
  for (int j = 1; j < 4; ++j) EXPECT_LE(std::fabs(g[j]), tol);
  // The density is the A4* value scaled by sqrt(q)/R, where q is the chosen squared length.
  EXPECT_NEAR(densityOfCovering(0.85, 962, 10, tol), a4Density * std::sqrt(20.0) / r, 1e-14);
}

TEST(LatticeGenerator, EqualExcessIsDecidedByTheSort) {
  // C = 0.75, L = 1000, k = 10: nine candidates of squared length 13.
  const double r = rOf(0.75, 1000, 10);
  EXPECT_EQ(shortestSquaredLength(r, 6), 13);
  auto list = searchCandidates(baseGenerator(), r, 6);
  std::vector<LatticeCandidate> shortest;
  for (const auto& c : list)
    if (squaredLength(c.coefficients) == 13) shortest.push_back(c);
  ASSERT_EQ(shortest.size(), 9u);
  double least = shortest[0].excess;
  for (const auto& c : shortest) least = std::min(least, c.excess);
  const auto tied = std::count_if(shortest.begin(), shortest.end(),
                                  [&](const LatticeCandidate& c) { return c.excess == least; });
  EXPECT_GT(tied, 1);  // bit-identical excess: no other key could decide

  auto sorted = list;
  // selectCandidate gets a copy, so list stays in generation order for the find_if below.
  const Tuple choice = selectCandidate(sorted).coefficients;
  EXPECT_EQ(squaredLength(choice), 13);
  // Not the first of the tied entries in generation order: the sort decides.
  const auto firstTied = std::find_if(list.begin(), list.end(),
                                      [&](const LatticeCandidate& c) { return c.excess == least; });
  // The first tied entry in generation order differs from the choice, so a stable sort or a
  // first-minimum scan would pick another generator.
  EXPECT_NE(choice, firstTied->coefficients);

  const Matrix g = latticeGenerator(0.75, 1000, 10, tol);
  EXPECT_TRUE(sameBits(g, compressedGenerator(baseGenerator(), choice, r, tol)));
  // Another choice gives another generator with the same density.
  const double density = densityOfCovering(0.75, 1000, 10, tol);
  for (const auto& c : shortest) {
    const Matrix other = compressedGenerator(baseGenerator(), c.coefficients, r, tol);
    const double d = determinant(other, 4);
    // 9.869604401089358 is pi^2, and pi^2/2 is the unit 4-ball's volume. Each tied choice gives
    // the same |det|, and so the same density.
    EXPECT_NEAR(std::fabs(9.869604401089358 / (2 * d)), density, 1e-14);
    if (c.coefficients != choice) {
      EXPECT_FALSE(sameBits(other, g));
    }
  }
}

TEST(LatticeGenerator, DensitiesOfKnownLattices) {
  // C = 0.75, L = F: R = 2 pi / sqrt 3, squared length 15, density 3 pi / 5.
  EXPECT_EQ(squaredLength(selected(0.75, 1024, 10)), 15);
  // a4Density * sqrt 15 / (2 pi / sqrt 3) simplifies to 3 pi / 5.
  EXPECT_NEAR(densityOfCovering(0.75, 1024, 10, tol), 3 * 3.141592653589793 / 5, 1e-14);

  // R < sqrt 2: a base row itself (squared length 2) is taken.
  for (double c : {0.0, 0.5, 0.9}) {
    const double r = rOf(c, 100, 10);
    ASSERT_LT(r, std::sqrt(2.0));
    const Tuple n = selected(c, 100, 10);
    EXPECT_EQ(std::count(n.begin(), n.end(), 0), 3);
    EXPECT_NEAR(densityOfCovering(c, 100, 10, tol) / (a4Density * std::sqrt(2.0) / r), 1, 1e-14);
  }

  // A large Fourier length is no problem when the data length keeps R small.
  EXPECT_NEAR(densityOfCovering(0.5, 1u << 21, 31, tol) /
                  (a4Density * std::sqrt(2.0) / rOf(0.5, 1u << 21, 31)), 1, 1e-14);
}

// For every c, q is the exact integer minimum over the same bound. The density is never below
// A4*'s, because the chosen length is at least R.
TEST(LatticeGenerator, DensityIsThatOfA4TimesTheStretch) {
  const DoC doc(std::make_unique<const GridSettings>(
      std::vector<std::string>{"PathSSB=a", "PathDet=b", "PathDetSSB=c", "PathSave=d"}));
  for (std::uint32_t l : {1024u, 1000u, 700u, 333u, 1u})
    for (int step = 0; step <= 99; ++step) {
      const double c = step / 100.0;
      const double r = rOf(c, l, 10);
      // F is written as 1024 for k = 10.
      const long long q = shortestSquaredLength(r, searchBound(targetLength(c, l, 1024)));
      const double density = doc.densityOfCovering(c, l, 10);
      EXPECT_GE(density, a4Density) << c << " " << l;
      EXPECT_NEAR(density / a4Density / (std::sqrt(static_cast<double>(q)) / r), 1, 1e-14)
          << c << " " << l;
    }
  EXPECT_TRUE(sameBits(doc.latticeGenerator(0.6, 999, 10), latticeGenerator(0.6, 999, 10, tol)));
}

// The candidate list entry for entry (excess bit for bit, in generation
// order) and the generator bit for bit, against the literal reference.
void expectSameAsReference(double c, std::uint32_t l, std::uint32_t k) {
  const Extended r = targetLength(c, l, fourierLength(k));
  const auto ours = searchCandidates(baseGenerator(), toDouble(r), searchBound(r));
  const auto reference = referenceCandidates(c, l, k);
  ASSERT_EQ(ours.size(), reference.size()) << c << " " << l << " " << k;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    // Excesses are compared as bit patterns, so any difference in the rounding path fails here.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(ours[i].excess),
              std::bit_cast<std::uint64_t>(reference[i].excess));
    for (int j = 0; j < 4; ++j) ASSERT_EQ(ours[i].coefficients[j], reference[i].coefficients[j]);
  }
  EXPECT_TRUE(sameBits(latticeGenerator(c, l, k, tol), referenceGenerator(c, l, k)))
      << c << " " << l << " " << k;
}

TEST(LatticeGenerator, BitForBitAsTheLiteralReference) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> covariance(0, 0.99);
  struct Case { double c; std::uint32_t l, k; };
  // The fixed cases include l = 0, the smallest F of 4, and covariances near 1 with long runs of
  // equal excess.
  std::vector<Case> cases = {{0.85, 962, 10}, {0.75, 1000, 10}, {0.75, 1024, 10}, {0, 1, 2},
                             {0.99, 1u << 20, 20}, {0.3, 0, 10}, {0.97, 4, 2},
                             {0.995, 1024, 10}, {0.998, 1024, 10}, {0.999, 1u << 20, 20}};
  for (int i = 0; i < 150; ++i) {
    const std::uint32_t k = 2 + static_cast<std::uint32_t>(rng() % 19);
    const std::uint32_t f = fourierLength(k);
    // Every third case uses l = F, and the rest use a data length drawn from 1 to F.
    const std::uint32_t l = (i % 3 == 0) ? f : 1 + static_cast<std::uint32_t>(rng() % f);
    cases.push_back({covariance(rng), l, k});
  }
  for (const auto& c : cases) expectSameAsReference(c.c, c.l, c.k);
}

// Near C = 1 the list holds millions of entries with long runs of equal
// excess: the selection must still pick what the full sort leaves first.
TEST(LatticeGenerator, NearOneAsTheLiteralReference) {
  expectSameAsReference(0.9995, 1u << 20, 20);
  // selectCandidate runs on the unsorted list, and the full candidateSort on a copy must put the
  // same tuple first.
  for (double c : {0.9, 0.99, 0.995, 0.999, 0.9995, 0.9998, 0.9999}) {
    const Extended r = targetLength(c, 1u << 20, fourierLength(20));
    auto list = searchCandidates(baseGenerator(), toDouble(r), searchBound(r));
    auto sorted = list;
    candidateSort(sorted.begin(), sorted.end(),
                  [](const LatticeCandidate& a, const LatticeCandidate& b) { return a.excess < b.excess; });
    EXPECT_EQ(selectCandidate(list).coefficients, sorted.front().coefficients) << c;
  }
}

}  // namespace
}  // namespace covergrid
