#pragma once
// Exact covariance of the phase model: for an offset w in search coordinates,
// C(w) = |∫ exp(i Φ(t)) dt|² over the normalised time t in [-1/2, 1/2], with
// Φ(t) = w0·t + w1·(t + x)² + w2·Y(t) + w3·X(t), x the initial time and Y, X
// the two ephemeris series. Its second-order expansion is 1 - w·F·wᵀ, F the
// reduced Fisher matrix; it is the covariance of this constant-amplitude phase
// model, not of a detection statistic with the detector's amplitude response.
//
// The reader streams the samples and never holds the series, so the series
// are kept as a compact PhaseSeries, built in the same pass: piecewise
// polynomials (least squares per stretch of samples, split until they fit),
// kept only at the Gauss-Legendre nodes of each stretch. The integral is then
// the Gauss-Legendre sum over those nodes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "config/GridShape.h"
#include "numeric/Extended.h"
#include "numeric/Quadrature.h"

namespace covergrid {

using Offset = std::array<double, 4>;

// How the series are fitted. A stretch of samples is fitted by a polynomial of
// `degree`; where a sample of Y or X differs from its fit by more than
// relativeTolerance times the largest magnitude of that series so far (this
// stretch included), and by more than noiseFactor times the noise of the
// stretch's samples (the deviation of their rounding, estimated from their
// high differences), the stretch is halved, down to minSamples samples (the
// error is then kept). Values written in double fit to the relative
// tolerance; values that carry only single precision fit to their noise.
struct PhaseFitOptions {
  int degree = 24;
  int nodes = 32;                         // Gauss-Legendre nodes per stretch
  std::size_t maxSamples = 1u << 17;      // longest stretch, in sample intervals
  std::size_t minSamples = 256;           // shortest stretch a split may give
  double relativeTolerance = 1e-13;
  double noiseFactor = 16;
  // Samples per stretch that determine the fit (spread evenly over it).
  std::size_t fitSamples = 2048;
  // Series of fewer samples are kept whole, with the Simpson weights, so the
  // sum is the full sum.
  std::size_t wholeBelow = 4096;
};

// The series at the quadrature nodes: C(w) = |Σ weight·exp(iΦ(t))|² over them.
// Structure of arrays, for a loop over nodes.
struct PhaseSeries {
  std::vector<double> t, y, x, weight;
  std::uint32_t sampleCount = 0;
  std::size_t stretches = 0;  // fitted stretches; 0 when the samples are kept whole
  // Largest |sample - fit| of Y and of X over all samples: the phase of an
  // offset w is off by at most |w2|·errorY + |w3|·errorX, and C by at most
  // twice that. Beside it C differs from the full Simpson sum by the two
  // rules' discretisation: Simpson's of order (h·Φ')⁴ (h the sample step),
  // Gauss-Legendre's negligible while Φ turns by less than some tens of
  // radians over a stretch. On the example (0.5 s, two days) the whole
  // difference is below 1e-12.
  double errorY = 0, errorX = 0;
  std::size_t nodeCount() const { return t.size(); }
};

// Builds a PhaseSeries from samples fed in index order, a stretch at a time
// (the reader's blocks), holding at most one stretch of samples. The time
// grid is the run's: t[i] = i/(N-1) - 0.5.
class PhaseSeriesBuilder {
 public:
  // For series of n samples. Throws std::domain_error("To short data input.")
  // when n < 5, std::invalid_argument for options that cannot work (degree
  // below 1, fewer nodes than degree + 1, minSamples below 2·(degree + 1), maxSamples below
  // 2·minSamples, wholeBelow below minSamples, fitSamples below 2·(degree + 1)).
  explicit PhaseSeriesBuilder(std::size_t n, PhaseFitOptions options = {});
  // The next count samples of Y and X; count must not take the total past n.
  void add(const double* y, const double* x, std::size_t count);
  // The series once all n samples were fed; throws std::logic_error when
  // samples are missing.
  PhaseSeries finish();

 private:
  // The least-squares fit of degree d over a stretch of m intervals (samples
  // at u_j = 2j/m - 1): the fitted samples, the Gram matrix's factor and the
  // Legendre values at the Gauss nodes.
  struct Fit {
    std::vector<std::size_t> samples;  // offsets into the stretch
    std::vector<Extended> atSamples;   // sample i: P_0..P_d at index i*(d+1)
    std::vector<Extended> factor;
    std::vector<Extended> atNodes;     // node g: P_0..P_d at index g*(d+1)
  };
  void fitStretch(std::size_t first, std::size_t last);
  const Fit& fitFor(std::size_t intervals);

  std::size_t n_;
  PhaseFitOptions options_;
  std::size_t fed_ = 0;
  std::vector<std::size_t> bounds_;  // stretch ends, sample indices
  std::size_t nextBound_ = 1;        // index into bounds_ of the stretch being filled
  std::vector<double> bufY_, bufX_;  // samples from bounds_[nextBound_-1] on
  std::size_t bufStart_ = 0;
  std::vector<Extended> gaussNodes_, gaussWeights_;
  std::vector<double> clenshawA_, clenshawB_;
  double largestY_ = 0, largestX_ = 0;
  std::map<std::size_t, Fit> fits_;  // by stretch length
  PhaseSeries out_;
  // Whole series kept (small n).
  bool whole_ = false;
};

// PhaseSeriesBuilder over whole series in memory (tests, the Python module).
PhaseSeries phaseSeries(const Series& y, const Series& x, const PhaseFitOptions& options = {});

// C(w) for initial time x over the nodes of s, all in double (the sum has a
// few hundred to some ten thousand terms); exp(iΦ) by a polynomial accurate to
// a unit or two in the last place where |Φ| < 1e6, by the C library beyond.
// No failure: NaN where some phase is not finite in double (non-finite
// offsets, series or initial time, or products beyond the range of doubles).
double exactCovariance(const PhaseSeries& s, double x, const Offset& w);

// C(w) and C(w ∓ p) for a fixed set of offsets p (the templates around a
// point): the terms weight·exp(iΦ(w)) are formed once per w, and each pair
// w - p, w + p costs a product per node with the phasors exp(iΦ(p)) instead
// of two phases with their sines and cosines. The phasors are kept at the
// nodes for as many offsets as fit in tableBytes (those of smallest `rank`
// first, in order of index without ranks), and formed when asked for the
// others. The pair's covariances then differ from exactCovariance of w ∓ p
// by the rounding of the products (some 1e-16); where a phase is not finite
// they are exactCovariance's. Holds references to s and fixed.
class CovarianceAround {
 public:
  CovarianceAround(const PhaseSeries& s, double x, const std::vector<Offset>& fixed,
                   std::size_t tableBytes = std::size_t{8} << 20, const std::vector<double>& rank = {});
  // C(w), bit for bit exactCovariance(s, x, w); w is kept for around().
  double at(const Offset& w);
  // {C(w - p_k), C(w + p_k)} for the last w given to at().
  std::pair<double, double> around(std::size_t k);
  // Whether every offset's phasors are kept.
  bool tabled() const { return !fixed_.empty() && tabledCount_ == fixed_.size(); }

 private:
  // exp(iΦ(p)) at every node into er, ei; false where one is not finite.
  bool phasors(const Offset& p, double* er, double* ei);

  const PhaseSeries& s_;
  double x_;
  const std::vector<Offset>& fixed_;
  std::size_t padded_ = 0;  // nodes rounded up to a multiple of 4 (zero terms beyond)
  std::vector<double> square_, re_, im_, phase_;
  std::vector<char> slow_;
  std::vector<double> one_;                // unit weights, for phasors
  std::vector<double> tableRe_, tableIm_;  // kept phasors, by slot from slot·padded_
  std::vector<std::size_t> slot_;          // offset k's slot, or none
  std::size_t tabledCount_ = 0;
  std::vector<double> formedRe_, formedIm_;  // phasors of an offset without a slot
  bool finiteTable_ = true;
  Offset w_{};
  bool termsFinite_ = true;
};

// exactCovariance for each offset in turn.
std::vector<double> exactCovariances(const PhaseSeries& s, double x, const std::vector<Offset>& w);

// The slow reference: the full Simpson sum over all samples (weights of
// simpson(): odd N Simpson, even N Simpson plus a closing trapezoid), Φ and
// exp(iΦ) in extended. Throws std::domain_error("To short data input.") when
// N < 5 and std::invalid_argument when Y and X differ in length.
double exactCovarianceFull(const Series& y, const Series& x, double initialTime, const Offset& w);

// The phase model of any search family, Φ = Σ_m w_m·f_m(t): the family's
// functions at the nodes of a PhaseSeries for initial time x, in parameter
// order: t, (t + x)^2 .. (t + x)^(s+1) (each power from the rounded square
// and t + x), then Y and X unless directed. `weight` points into the series,
// which must outlive the nodes.
struct FamilyNodes {
  std::vector<std::vector<double>> functions;
  const std::vector<double>* weight = nullptr;
};
FamilyNodes familyNodes(const PhaseSeries& s, double x, const GridShape& shape);
// C(w) = |Σ weight·exp(iΦ)|² for an offset of the family's n numbers; for the
// all-sky family with one spin-down, exactCovariance bit for bit. Throws
// std::invalid_argument when w has not n numbers.
double familyCovariance(const FamilyNodes& nodes, const std::vector<double>& w);

// CovarianceAround for any search family: C(w) and C(w ∓ p_k) over the
// family's nodes for fixed offsets p_k of its n numbers, each pair by the
// products with the phasors exp(iΦ(p_k)), kept for as many offsets as fit in
// tableBytes (those of smallest `rank` first, in order of index without
// ranks) and formed when asked for the others. at() is
// familyCovariance bit for bit; a pair differs from familyCovariance of w ∓ p
// by the rounding of the products (some 1e-16), and is familyCovariance's
// where a phase is not finite. Holds references to nodes and fixed.
class FamilyAround {
 public:
  FamilyAround(const FamilyNodes& nodes, const std::vector<std::vector<double>>& fixed,
               std::size_t tableBytes = std::size_t{8} << 20, const std::vector<double>& rank = {});
  // C(w); w is kept for around(). std::invalid_argument when w has not n numbers.
  double at(std::span<const double> w);
  // {C(w - p_k), C(w + p_k)} for the last w given to at().
  std::pair<double, double> around(std::size_t k);

 private:
  // exp(iΦ(p)) at every node into er, ei; false where one is not finite.
  bool phasors(std::span<const double> p, double* er, double* ei);

  const FamilyNodes& nodes_;
  const std::vector<std::vector<double>>& fixed_;
  std::size_t padded_ = 0;  // nodes rounded up to a multiple of 4 (zero terms beyond)
  std::vector<double> re_, im_, phase_, one_;
  std::vector<double> tableRe_, tableIm_;  // kept phasors, by slot from slot·padded_
  std::vector<std::size_t> slot_;          // offset k's slot, or none
  std::vector<double> formedRe_, formedIm_;
  bool finiteTable_ = true;
  std::vector<double> w_;
  bool termsFinite_ = true;
};

}  // namespace covergrid
