#include "ephemeris/ExactCovariance.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>
#include <string>

#include "numeric/WideKernel.h"

namespace covergrid {

namespace {

constexpr Extended pi = 3.141592653589793238462643383279502884L;

// The weight of sample i among n in the rule of simpson(): odd n Simpson,
// even n Simpson over the first n-1 samples and a trapezoid on the last interval.
Extended simpsonWeight(std::size_t n, std::size_t i) {
  const Extended h = Extended(1) / Extended(n - 1);
  const std::size_t last = simpsonLast(n);
  Extended w = 0;
  if (i <= last) w = (i == 0 || i == last) ? h / 3 : (i % 2 == 1 ? h * ext(4.0 / 3.0) : h * ext(2.0 / 3.0));
  if (last != n - 1 && i >= n - 2) w += h / 2;
  return w;
}

// The run's time of sample i among n: i/(N-1) - 0.5 in extended, rounded.
double sampleTime(std::size_t n, std::size_t i) {
  return toDouble(Extended(i) / Extended(n - 1) - Extended(0.5));
}

// P_0..P_d at u (Legendre polynomials), in extended.
void legendre(Extended u, int d, Extended* p) {
  p[0] = 1;
  if (d >= 1) p[1] = u;
  for (int k = 1; k < d; ++k) p[k + 1] = (Extended(2 * k + 1) * u * p[k] - Extended(k) * p[k - 1]) / Extended(k + 1);
}

// Nodes and weights of the g-point Gauss-Legendre rule on [-1, 1], by Newton
// steps on P_g from the usual cosine guesses.
void gaussLegendre(int g, std::vector<Extended>& nodes, std::vector<Extended>& weights) {
  nodes.assign(g, 0);
  weights.assign(g, 0);
  for (int i = 0; i < g; ++i) {
    Extended x = std::cos(pi * (Extended(i) + 0.75L) / (Extended(g) + 0.5L));
    Extended dp = 1;
    for (int iter = 0; iter < 100; ++iter) {
      Extended p0 = 1, p1 = x;
      for (int k = 1; k < g; ++k) {
        const Extended p2 = (Extended(2 * k + 1) * x * p1 - Extended(k) * p0) / Extended(k + 1);
        p0 = p1;
        p1 = p2;
      }
      dp = Extended(g) * (x * p1 - p0) / (x * x - 1);
      const Extended step = p1 / dp;
      x -= step;
      if (std::fabs(step) < 1e-19L) break;
    }
    nodes[g - 1 - i] = x;
    weights[g - 1 - i] = 2 / ((1 - x * x) * dp * dp);
  }
}

// Cholesky factor (lower, row-major, size d) of a symmetric positive definite matrix.
std::vector<Extended> choleskyOf(const std::vector<Extended>& a, int d) {
  std::vector<Extended> l(a.size(), 0);
  for (int i = 0; i < d; ++i)
    for (int j = 0; j <= i; ++j) {
      Extended s = a[i * d + j];
      for (int k = 0; k < j; ++k) s -= l[i * d + k] * l[j * d + k];
      if (i == j) {
        if (!(s > 0)) throw std::runtime_error("Phase series fit: Gram matrix not positive definite");
        l[i * d + i] = std::sqrt(s);
      } else {
        l[i * d + j] = s / l[j * d + j];
      }
    }
  return l;
}

// Solves L·Lᵀ·c = r in place.
void choleskySolve(const std::vector<Extended>& l, int d, std::vector<Extended>& r) {
  for (int i = 0; i < d; ++i) {
    for (int k = 0; k < i; ++k) r[i] -= l[i * d + k] * r[k];
    r[i] /= l[i * d + i];
  }
  for (int i = d - 1; i >= 0; --i) {
    for (int k = i + 1; k < d; ++k) r[i] -= l[k * d + i] * r[k];
    r[i] /= l[i * d + i];
  }
}

// The noise of samples v[0..count): the root mean square of their k-th
// differences over its value for independent noise of unit deviation,
// sqrt(binomial(2k, k)), for k = 6 and 10, the smaller of the two, over the
// first 4096 samples. A smooth series sampled finely enough to be fitted
// has differences of these orders far below any rounding of its values, so
// what remains is the rounding: some 1e-17 of the values in double, 1e-8 in
// single precision.
double noiseFloor(const double* v, std::size_t count) {
  constexpr std::size_t most = 4096;
  const std::size_t n = std::min(count, most);
  if (n < 11) return 0;
  std::vector<double> d(v, v + n);
  double floor = 0;
  bool first = true;
  for (std::size_t order = 1; order <= 10; ++order) {
    for (std::size_t i = 0; i + order < n; ++i) d[i] = d[i + 1] - d[i];
    if (order != 6 && order != 10) continue;
    const std::size_t terms = n - order;
    double sum = 0;
    for (std::size_t i = 0; i < terms; ++i) sum += d[i] * d[i];
    const double binomial = order == 6 ? 924.0 : 184756.0;
    const double sigma = std::sqrt(sum / static_cast<double>(terms) / binomial);
    floor = first ? sigma : std::min(floor, sigma);
    first = false;
  }
  return floor;
}

}  // namespace

PhaseSeriesBuilder::PhaseSeriesBuilder(std::size_t n, PhaseFitOptions options) : n_(n), options_(options) {
  requireSimpsonSamples(n);
  const int d = options_.degree;
  if (d < 1 || options_.nodes < d + 1 || options_.minSamples < std::size_t(2 * (d + 1)) ||
      options_.maxSamples < 2 * options_.minSamples || options_.wholeBelow < options_.minSamples ||
      options_.fitSamples < std::size_t(2 * (d + 1)))
    throw std::invalid_argument("Phase series fit: unusable options");
  out_.sampleCount = static_cast<std::uint32_t>(n);
  whole_ = n < options_.wholeBelow;
  if (whole_) {
    bufY_.reserve(n);
    bufX_.reserve(n);
    return;
  }
  gaussLegendre(options_.nodes, gaussNodes_, gaussWeights_);
  // Clenshaw's recurrence for P_k: P_(k+1) = A_k·u·P_k - B_k·P_(k-1).
  clenshawA_.assign(d + 2, 0);
  clenshawB_.assign(d + 2, 0);
  for (int k = 1; k <= d + 1; ++k) {
    clenshawA_[k] = static_cast<double>(Extended(2 * k + 1) / Extended(k + 1));
    clenshawB_[k] = static_cast<double>(Extended(k) / Extended(k + 1));
  }
  // Stretches of equal length to within one interval, none longer than maxSamples.
  const std::size_t intervals = n - 1;
  const std::size_t k = (intervals + options_.maxSamples - 1) / options_.maxSamples;
  for (std::size_t s = 0; s <= k; ++s) bounds_.push_back(s * intervals / k);
}

const PhaseSeriesBuilder::Fit& PhaseSeriesBuilder::fitFor(std::size_t m) {
  auto found = fits_.find(m);
  if (found != fits_.end()) return found->second;
  const int d1 = options_.degree + 1;
  Fit f;
  // At most fitSamples + 1 samples, spread evenly and symmetrically over the
  // stretch, determine the fit; the error is then measured at every sample.
  const std::size_t k = std::min(m, options_.fitSamples);
  for (std::size_t i = 0; i <= k; ++i) f.samples.push_back((2 * i * m + k) / (2 * k));
  f.atSamples.resize(f.samples.size() * d1);
  std::vector<Extended> gram(d1 * d1, 0);
  for (std::size_t i = 0; i < f.samples.size(); ++i) {
    Extended* p = &f.atSamples[i * d1];
    legendre(Extended(2 * f.samples[i]) / Extended(m) - 1, options_.degree, p);
    for (int a = 0; a < d1; ++a)
      for (int b = 0; b <= a; ++b) gram[a * d1 + b] += p[a] * p[b];
  }
  for (int a = 0; a < d1; ++a)
    for (int b = a + 1; b < d1; ++b) gram[a * d1 + b] = gram[b * d1 + a];
  f.factor = choleskyOf(gram, d1);
  f.atNodes.resize(gaussNodes_.size() * d1);
  for (std::size_t g = 0; g < gaussNodes_.size(); ++g) legendre(gaussNodes_[g], options_.degree, &f.atNodes[g * d1]);
  return fits_.emplace(m, std::move(f)).first->second;
}

void PhaseSeriesBuilder::fitStretch(std::size_t first, std::size_t last) {
  const std::size_t m = last - first;
  const int d1 = options_.degree + 1;
  const Fit& fit = fitFor(m);
  const double* y = bufY_.data() + (first - bufStart_);
  const double* x = bufX_.data() + (first - bufStart_);
  // Least squares over the fit's samples.
  std::vector<Extended> cy(d1, 0), cx(d1, 0);
  for (std::size_t k = 0; k < fit.samples.size(); ++k) {
    const Extended* p = &fit.atSamples[k * d1];
    const Extended yj = y[fit.samples[k]], xj = x[fit.samples[k]];
    for (int i = 0; i < d1; ++i) {
      cy[i] += p[i] * yj;
      cx[i] += p[i] * xj;
    }
  }
  choleskySolve(fit.factor, d1, cy);
  choleskySolve(fit.factor, d1, cx);
  // The error at every sample, by Clenshaw's recurrence in double.
  std::vector<double> dy(cy.begin(), cy.end()), dx(cx.begin(), cx.end());
  double errY = 0, errX = 0, scaleY = 0, scaleX = 0;
  const double step = 2.0 / static_cast<double>(m);
  for (std::size_t j = 0; j <= m; ++j) {
    const double u = static_cast<double>(j) * step - 1.0;
    double by1 = 0, by2 = 0, bx1 = 0, bx2 = 0;
    for (int k = d1 - 1; k >= 1; --k) {
      const double a = clenshawA_[k] * u, b = clenshawB_[k + 1];
      const double ny = dy[k] + a * by1 - b * by2, nx = dx[k] + a * bx1 - b * bx2;
      by2 = by1;
      by1 = ny;
      bx2 = bx1;
      bx1 = nx;
    }
    const double fy = dy[0] + u * by1 - clenshawB_[1] * by2;
    const double fx = dx[0] + u * bx1 - clenshawB_[1] * bx2;
    errY = std::max(errY, std::fabs(fy - y[j]));
    errX = std::max(errX, std::fabs(fx - x[j]));
    scaleY = std::max(scaleY, std::fabs(y[j]));
    scaleX = std::max(scaleX, std::fabs(x[j]));
  }
  // Measured against the largest magnitude so far, so that a stretch where a
  // series passes through zero is not fitted more finely than the rest; and
  // never below the samples' own noise, which no polynomial can follow (the
  // values of a file written from single precision carry some 1e-8 of it).
  largestY_ = std::max(largestY_, scaleY);
  largestX_ = std::max(largestX_, scaleX);
  const double tol = options_.relativeTolerance;
  const double tolY = std::max(tol * largestY_, options_.noiseFactor * noiseFloor(y, m + 1));
  const double tolX = std::max(tol * largestX_, options_.noiseFactor * noiseFloor(x, m + 1));
  if ((errY > tolY || errX > tolX) && m / 2 >= options_.minSamples) {
    fitStretch(first, first + m / 2);
    fitStretch(first + m / 2, last);
    return;
  }
  out_.errorY = std::max(out_.errorY, errY);
  out_.errorX = std::max(out_.errorX, errX);
  ++out_.stretches;
  const Extended span = Extended(m) / Extended(n_ - 1);
  for (std::size_t g = 0; g < gaussNodes_.size(); ++g) {
    const Extended* pg = &fit.atNodes[g * d1];
    Extended fy = 0, fx = 0;
    for (int k = 0; k < d1; ++k) {
      fy += cy[k] * pg[k];
      fx += cx[k] * pg[k];
    }
    const Extended at = Extended(first) + Extended(m) * (1 + gaussNodes_[g]) / 2;
    out_.t.push_back(toDouble(at / Extended(n_ - 1) - Extended(0.5)));
    out_.y.push_back(toDouble(fy));
    out_.x.push_back(toDouble(fx));
    out_.weight.push_back(toDouble(gaussWeights_[g] * span / 2));
  }
}

void PhaseSeriesBuilder::add(const double* y, const double* x, std::size_t count) {
  bufY_.insert(bufY_.end(), y, y + count);
  bufX_.insert(bufX_.end(), x, x + count);
  fed_ += count;
  if (whole_) return;
  while (nextBound_ < bounds_.size() && fed_ > bounds_[nextBound_]) {
    const std::size_t first = bounds_[nextBound_ - 1], last = bounds_[nextBound_];
    fitStretch(first, last);
    // Keep the stretch's last sample: it opens the next stretch.
    const std::size_t drop = last - bufStart_;
    bufY_.erase(bufY_.begin(), bufY_.begin() + static_cast<std::ptrdiff_t>(drop));
    bufX_.erase(bufX_.begin(), bufX_.begin() + static_cast<std::ptrdiff_t>(drop));
    bufStart_ = last;
    ++nextBound_;
  }
}

PhaseSeries PhaseSeriesBuilder::finish() {
  if (fed_ != n_) throw std::logic_error("Phase series: samples missing");
  if (whole_) {
    out_.t.resize(n_);
    out_.weight.resize(n_);
    for (std::size_t i = 0; i < n_; ++i) {
      out_.t[i] = sampleTime(n_, i);
      out_.weight[i] = toDouble(simpsonWeight(n_, i));
    }
    out_.y = std::move(bufY_);
    out_.x = std::move(bufX_);
  }
  return std::move(out_);
}

PhaseSeries phaseSeries(const Series& y, const Series& x, const PhaseFitOptions& options) {
  if (y.size() != x.size()) throw std::invalid_argument("Phase series: Y and X differ in length");
  PhaseSeriesBuilder b(y.size(), options);
  b.add(y.data(), x.data(), y.size());
  return b.finish();
}

namespace {

// Phases below this magnitude are reduced by the three-part π/2 below: k·(π/2)
// with k < 2^20 leaves the first part's product exact.
constexpr double fastPhaseLimit = 1.0e6;

// Nodes are taken in chunks: each chunk whose phases all lie below
// fastPhaseLimit gets the polynomial, any other the C library.
constexpr std::size_t chunk = 256;

// The kernels below are wide kernels (numeric/WideKernel.h): the AVX2 one
// does four nodes at a time, with the same bits.

// Φ at n nodes for offset w, (t + x)² given per node; returns whether some
// |Φ| is not below fastPhaseLimit (or not a number).
COVERGRID_WIDE_KERNEL
bool phasesOf(const double* t, const double* square, const double* y, const double* xs, std::size_t n,
              const Offset& w, double* phase) {
  const double w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  unsigned slow = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double p = w0 * t[i] + w1 * square[i] + w2 * y[i] + w3 * xs[i];
    phase[i] = p;
    slow |= std::fabs(p) < fastPhaseLimit ? 0u : 1u;
  }
  return slow != 0;
}

// weight·cos Φ and weight·sin Φ for |Φ| < fastPhaseLimit: Φ reduced to r in
// [-π/4, π/4] by k·π/2 (k to nearest by the 1.5·2^52 shift, π/2 in three
// parts), sin r and cos r by their series to r^17 and r^16 (error below
// 1e-17), the quadrant k mod 4 chosen without branches, so that the loop
// vectorises.
COVERGRID_WIDE_KERNEL
void termsFast(const double* phase, const double* weight, std::size_t n, double* cosTerm, double* sinTerm) {
  constexpr double shift = 6755399441055744.0;  // 1.5·2^52
  constexpr double twoOverPi = 0.63661977236758134308;
  constexpr double pio2a = 1.57079632673412561417e+00, pio2b = 6.07710050630396597660e-11,
                   pio2c = 2.02226624871116645580e-21;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = phase[i];
    const double k = (x * twoOverPi + shift) - shift;
    const double r = ((x - k * pio2a) - k * pio2b) - k * pio2c;
    const double r2 = r * r;
    const double sinr =
        r + r * r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 +
            r2 * (-1.0 / 39916800 + r2 * (1.0 / 6227020800 + r2 * (-1.0 / 1307674368000 +
            r2 * (1.0 / 355687428096000))))))));
    const double cosr =
        1 + r2 * (-0.5 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 +
            r2 * (1.0 / 479001600 + r2 * (-1.0 / 87178291200 + r2 * (1.0 / 20922789888000))))))));
    // m = k - 4·round(k/4) in {-2, ..., 2}, congruent to k mod 4.
    const double m = k - 4 * ((k * 0.25 + shift) - shift);
    const double a = std::fabs(m);
    // Odd quadrants swap sine and cosine. Both candidates are formed and
    // blended by o in {0, 1} (exactly), which keeps the loop free of branches.
    const double o = a == 1.0 ? 1.0 : 0.0;
    const double e = 1 - a;  // +1 for m = 0, -1 for m = ±2
    const double sinx = o * (m * cosr) + (1 - o) * (e * sinr);
    const double cosx = o * (-m * sinr) + (1 - o) * (e * cosr);
    cosTerm[i] = weight[i] * cosx;
    sinTerm[i] = weight[i] * sinx;
  }
}

// The same terms by the C library, for phases beyond fastPhaseLimit.
void termsSlow(const double* phase, const double* weight, std::size_t n, double* cosTerm, double* sinTerm) {
  for (std::size_t i = 0; i < n; ++i) {
    cosTerm[i] = weight[i] * std::cos(phase[i]);
    sinTerm[i] = weight[i] * std::sin(phase[i]);
  }
}

// Σ of a chunk's terms: a fast chunk with four partial sums (so that the loop
// vectorises; a sum in one running variable would not, its order fixed), a
// slow one in node order.
void sumChunk(const double* cosTerm, const double* sinTerm, std::size_t n, bool slow, double& re, double& im) {
  if (slow) {
    for (std::size_t i = 0; i < n; ++i) {
      re += cosTerm[i];
      im += sinTerm[i];
    }
    return;
  }
  double sr[4] = {0, 0, 0, 0}, si[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int j = 0; j < 4; ++j) {
      sr[j] += cosTerm[i + j];
      si[j] += sinTerm[i + j];
    }
  for (; i < n; ++i) {
    sr[0] += cosTerm[i];
    si[0] += sinTerm[i];
  }
  re += (sr[0] + sr[1]) + (sr[2] + sr[3]);
  im += (si[0] + si[1]) + (si[2] + si[3]);
}

// Four sums over n nodes (n a multiple of 4) of products of the terms a and
// the phasors e: Σ ar·er, Σ ai·ei, Σ ai·er, Σ ar·ei, each in four partial sums.
COVERGRID_WIDE_KERNEL
void crossSums(const double* ar, const double* ai, const double* er, const double* ei, std::size_t n,
               double* out) {
  double p[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0}, r[4] = {0, 0, 0, 0}, s[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < n; i += 4)
    for (int j = 0; j < 4; ++j) {
      p[j] += ar[i + j] * er[i + j];
      q[j] += ai[i + j] * ei[i + j];
      r[j] += ai[i + j] * er[i + j];
      s[j] += ar[i + j] * ei[i + j];
    }
  out[0] = (p[0] + p[1]) + (p[2] + p[3]);
  out[1] = (q[0] + q[1]) + (q[2] + q[3]);
  out[2] = (r[0] + r[1]) + (r[2] + r[3]);
  out[3] = (s[0] + s[1]) + (s[2] + s[3]);
}

// C(w - p) and C(w + p) from the terms a of w (ar, ai) and the phasors
// exp(iΦ(p)) (er, ei) over n nodes: Σ a·exp(∓iΦ(p)) is (P + Q, R - S) and
// (P - Q, R + S) in the four cross sums.
std::pair<double, double> aroundPair(const double* ar, const double* ai, const double* er, const double* ei,
                                     std::size_t n) {
  double sums[4];
  crossSums(ar, ai, er, ei, n, sums);
  const double minusRe = sums[0] + sums[1], minusIm = sums[2] - sums[3];
  const double plusRe = sums[0] - sums[1], plusIm = sums[2] + sums[3];
  return {minusRe * minusRe + minusIm * minusIm, plusRe * plusRe + plusIm * plusIm};
}

// The fixed offsets (count of them) whose phasors fit in tableBytes, as two
// arrays of `padded` doubles each, in slot order: the first by rank (ties by
// index), or by index without ranks.
std::vector<std::size_t> tabledOffsets(std::size_t count, std::size_t padded, std::size_t tableBytes,
                                       const std::vector<double>& rank) {
  const std::size_t room = padded == 0 ? 0 : tableBytes / (padded * 2 * sizeof(double));
  std::vector<std::size_t> order(count);
  for (std::size_t k = 0; k < count; ++k) order[k] = k;
  if (rank.size() == count)
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
  order.resize(std::min(room, count));
  return order;
}

}  // namespace

double exactCovariance(const PhaseSeries& s, double x, const Offset& w) {
  double phase[chunk], cosTerm[chunk], sinTerm[chunk], square[chunk];
  double re = 0, im = 0;
  const std::size_t n = s.t.size();
  for (std::size_t from = 0; from < n; from += chunk) {
    const std::size_t count = std::min(chunk, n - from);
    for (std::size_t i = 0; i < count; ++i) {
      const double tx = s.t[from + i] + x;
      square[i] = tx * tx;
    }
    const bool slow = phasesOf(&s.t[from], square, &s.y[from], &s.x[from], count, w, phase);
    (slow ? termsSlow : termsFast)(phase, &s.weight[from], count, cosTerm, sinTerm);
    sumChunk(cosTerm, sinTerm, count, slow, re, im);
  }
  return re * re + im * im;
}

CovarianceAround::CovarianceAround(const PhaseSeries& s, double x, const std::vector<Offset>& fixed,
                                   std::size_t tableBytes, const std::vector<double>& rank)
    : s_(s), x_(x), fixed_(fixed) {
  const std::size_t n = s.t.size();
  padded_ = (n + 3) / 4 * 4;
  square_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double tx = s.t[i] + x;
    square_[i] = tx * tx;
  }
  re_.assign(padded_, 0);
  im_.assign(padded_, 0);
  phase_.resize(n);
  slow_.resize((n + chunk - 1) / chunk);
  one_.assign(n, 1.0);
  formedRe_.assign(padded_, 0);
  formedIm_.assign(padded_, 0);
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  slot_.assign(fixed.size(), none);
  const std::vector<std::size_t> tabled = tabledOffsets(fixed.size(), padded_, tableBytes, rank);
  tabledCount_ = tabled.size();
  if (tabledCount_ == 0) return;
  tableRe_.assign(padded_ * tabledCount_, 0);
  tableIm_.assign(padded_ * tabledCount_, 0);
  for (std::size_t j = 0; j < tabledCount_; ++j) {
    slot_[tabled[j]] = j;
    // A phase beyond doubles: every covariance is formed directly.
    if (!phasors(fixed[tabled[j]], &tableRe_[j * padded_], &tableIm_[j * padded_])) finiteTable_ = false;
  }
}

bool CovarianceAround::phasors(const Offset& p, double* er, double* ei) {
  const std::size_t n = s_.t.size();
  for (std::size_t from = 0; from < n; from += chunk) {
    const std::size_t count = std::min(chunk, n - from);
    const bool slow = phasesOf(&s_.t[from], &square_[from], &s_.y[from], &s_.x[from], count, p, &phase_[from]);
    (slow ? termsSlow : termsFast)(&phase_[from], one_.data(), count, er + from, ei + from);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(er[i]) || !std::isfinite(ei[i])) return false;
  return true;
}

double CovarianceAround::at(const Offset& w) {
  w_ = w;
  const std::size_t n = s_.t.size();
  double re = 0, im = 0;
  for (std::size_t from = 0, c = 0; from < n; from += chunk, ++c) {
    const std::size_t count = std::min(chunk, n - from);
    const bool slow = phasesOf(&s_.t[from], &square_[from], &s_.y[from], &s_.x[from], count, w, &phase_[from]);
    slow_[c] = slow;
    (slow ? termsSlow : termsFast)(&phase_[from], &s_.weight[from], count, &re_[from], &im_[from]);
    sumChunk(&re_[from], &im_[from], count, slow, re, im);
  }
  termsFinite_ = std::isfinite(re) && std::isfinite(im);
  return re * re + im * im;
}

std::pair<double, double> CovarianceAround::around(std::size_t k) {
  const Offset& p = fixed_[k];
  const bool kept = slot_[k] != static_cast<std::size_t>(-1);
  const double* er = kept ? &tableRe_[slot_[k] * padded_] : formedRe_.data();
  const double* ei = kept ? &tableIm_[slot_[k] * padded_] : formedIm_.data();
  // (at() overwrote phase_: the terms of w are in re_, im_ already.)
  if (!finiteTable_ || !termsFinite_ || (!kept && !phasors(p, formedRe_.data(), formedIm_.data()))) {
    Offset minus = w_, plus = w_;
    for (int i = 0; i < 4; ++i) {
      minus[i] -= p[i];
      plus[i] += p[i];
    }
    return {exactCovariance(s_, x_, minus), exactCovariance(s_, x_, plus)};
  }
  return aroundPair(re_.data(), im_.data(), er, ei, padded_);
}

std::vector<double> exactCovariances(const PhaseSeries& s, double x, const std::vector<Offset>& w) {
  std::vector<double> c(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) c[i] = exactCovariance(s, x, w[i]);
  return c;
}

double exactCovarianceFull(const Series& y, const Series& x, double initialTime, const Offset& w) {
  if (y.size() != x.size()) throw std::invalid_argument("Exact covariance: Y and X differ in length");
  const std::size_t n = y.size();
  requireSimpsonSamples(n);
  Extended re = 0, im = 0;
  const Extended x0 = initialTime;
  for (std::size_t i = 0; i < n; ++i) {
    const Extended t = sampleTime(n, i);
    const Extended phase = ext(w[0]) * t + ext(w[1]) * ((t + x0) * (t + x0)) + ext(w[2]) * ext(y[i]) +
                           ext(w[3]) * ext(x[i]);
    const Extended wi = simpsonWeight(n, i);
    re += wi * std::cos(phase);
    im += wi * std::sin(phase);
  }
  return toDouble(re * re + im * im);
}

FamilyNodes familyNodes(const PhaseSeries& s, double x, const GridShape& shape) {
  FamilyNodes f;
  f.weight = &s.weight;
  const std::size_t n = s.t.size();
  f.functions.emplace_back(s.t);
  std::vector<double> shifted(n), square(n);
  for (std::size_t i = 0; i < n; ++i) {
    shifted[i] = s.t[i] + x;
    square[i] = shifted[i] * shifted[i];
  }
  f.functions.push_back(square);
  for (int j = 2; j <= shape.spindowns; ++j) {
    std::vector<double> power(n);
    for (std::size_t i = 0; i < n; ++i) power[i] = j == 2 ? square[i] * shifted[i] : square[i] * square[i];
    f.functions.push_back(std::move(power));
  }
  if (!shape.directed) {
    f.functions.push_back(s.y);
    f.functions.push_back(s.x);
  }
  return f;
}

namespace {

// Φ = Σ_m w_m·f_m at the nodes [from, from + count), in parameter order as
// phasesOf adds them; whether some |Φ| is not below fastPhaseLimit.
bool familyPhases(const FamilyNodes& f, std::span<const double> w, std::size_t from, std::size_t count,
                  double* phase) {
  bool slow = false;
  for (std::size_t i = 0; i < count; ++i) {
    double p = w[0] * f.functions[0][from + i];
    for (std::size_t m = 1; m < w.size(); ++m) p += w[m] * f.functions[m][from + i];
    phase[i] = p;
    slow = slow || !(std::fabs(p) < fastPhaseLimit);
  }
  return slow;
}

void requireFamilySize(const FamilyNodes& f, std::size_t size) {
  if (size != f.functions.size())
    throw std::invalid_argument("Exact covariance: the offset has " + std::to_string(size) +
                                " numbers, the family " + std::to_string(f.functions.size()));
}

double familySum(const FamilyNodes& f, std::span<const double> w) {
  double phase[chunk], cosTerm[chunk], sinTerm[chunk];
  double re = 0, im = 0;
  const std::size_t n = f.weight->size();
  for (std::size_t from = 0; from < n; from += chunk) {
    const std::size_t count = std::min(chunk, n - from);
    const bool slow = familyPhases(f, w, from, count, phase);
    (slow ? termsSlow : termsFast)(phase, &(*f.weight)[from], count, cosTerm, sinTerm);
    sumChunk(cosTerm, sinTerm, count, slow, re, im);
  }
  return re * re + im * im;
}

}  // namespace

double familyCovariance(const FamilyNodes& f, const std::vector<double>& w) {
  requireFamilySize(f, w.size());
  return familySum(f, w);
}

FamilyAround::FamilyAround(const FamilyNodes& nodes, const std::vector<std::vector<double>>& fixed,
                           std::size_t tableBytes, const std::vector<double>& rank)
    : nodes_(nodes), fixed_(fixed) {
  const std::size_t n = nodes.weight->size();
  padded_ = (n + 3) / 4 * 4;
  re_.assign(padded_, 0);
  im_.assign(padded_, 0);
  phase_.resize(n);
  one_.assign(n, 1.0);
  formedRe_.assign(padded_, 0);
  formedIm_.assign(padded_, 0);
  for (const auto& p : fixed) requireFamilySize(nodes, p.size());
  const std::vector<std::size_t> tabled = tabledOffsets(fixed.size(), padded_, tableBytes, rank);
  slot_.assign(fixed.size(), static_cast<std::size_t>(-1));
  tableRe_.assign(padded_ * tabled.size(), 0);
  tableIm_.assign(padded_ * tabled.size(), 0);
  for (std::size_t j = 0; j < tabled.size(); ++j) {
    slot_[tabled[j]] = j;
    if (!phasors(fixed[tabled[j]], &tableRe_[j * padded_], &tableIm_[j * padded_])) finiteTable_ = false;
  }
}

bool FamilyAround::phasors(std::span<const double> p, double* er, double* ei) {
  const std::size_t n = nodes_.weight->size();
  for (std::size_t from = 0; from < n; from += chunk) {
    const std::size_t count = std::min(chunk, n - from);
    const bool slow = familyPhases(nodes_, p, from, count, &phase_[from]);
    (slow ? termsSlow : termsFast)(&phase_[from], one_.data(), count, er + from, ei + from);
  }
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(er[i]) || !std::isfinite(ei[i])) return false;
  return true;
}

double FamilyAround::at(std::span<const double> w) {
  requireFamilySize(nodes_, w.size());
  w_.assign(w.begin(), w.end());
  const std::size_t n = nodes_.weight->size();
  double re = 0, im = 0;
  for (std::size_t from = 0; from < n; from += chunk) {
    const std::size_t count = std::min(chunk, n - from);
    const bool slow = familyPhases(nodes_, w, from, count, &phase_[from]);
    (slow ? termsSlow : termsFast)(&phase_[from], &(*nodes_.weight)[from], count, &re_[from], &im_[from]);
    sumChunk(&re_[from], &im_[from], count, slow, re, im);
  }
  termsFinite_ = std::isfinite(re) && std::isfinite(im);
  return re * re + im * im;
}

std::pair<double, double> FamilyAround::around(std::size_t k) {
  const std::vector<double>& p = fixed_[k];
  const bool kept = slot_[k] != static_cast<std::size_t>(-1);
  const double* er = kept ? &tableRe_[slot_[k] * padded_] : formedRe_.data();
  const double* ei = kept ? &tableIm_[slot_[k] * padded_] : formedIm_.data();
  if (!finiteTable_ || !termsFinite_ || (!kept && !phasors(p, formedRe_.data(), formedIm_.data()))) {
    std::vector<double> minus = w_, plus = w_;
    for (std::size_t i = 0; i < p.size(); ++i) {
      minus[i] -= p[i];
      plus[i] += p[i];
    }
    return {familyCovariance(nodes_, minus), familyCovariance(nodes_, plus)};
  }
  return aroundPair(re_.data(), im_.data(), er, ei, padded_);
}

}  // namespace covergrid
