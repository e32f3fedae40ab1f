#include "ephemeris/CoverageDesign.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <stdexcept>
#include <vector>

#include "lattice/Small4.h"

namespace covergrid {

namespace {

using Candidate = DesignCandidate;

}  // namespace

std::size_t requiredKept(double eta, std::size_t points, double sigmas) {
  const double n = static_cast<double>(points);
  const double share = eta + sigmas * bernoulliError(eta, points);
  return static_cast<std::size_t>(std::min(n, std::ceil(n * share)));
}

CoverageDesign designCoverage(double c, double eta, const GridConstruction& construct, const Matrix& fisher,
                              double initialTime, const PhaseSeries* series, const CoverageDesignOptions& options,
                              const GridShape& shape) {
  if (!(eta > 0 && eta <= 1)) throw std::invalid_argument("Coverage design: the share must lie in (0, 1]");
  CoverageDesign d;
  d.coverage = eta;
  d.exact = series != nullptr;
  const Matrix metric = construct(c);
  d.metricDeterminant = absDeterminant(metric);

  const std::vector<CellPoint> points = cellPoints(options.points, options.seed, shape.dimension());
  const std::size_t required = requiredKept(eta, points.size(), options.sigmas);
  // Each point stops at its first template keeping C; the share, with at
  // most mostMisses misses (and those of `stages` on the first points).
  const auto shareOf = [&](const Matrix& p, std::span<const CellPoint> on, std::size_t mostMisses,
                           const std::vector<ShareStage>& stages = {}) {
    const CoverageOptions screen{.neighbourMargin = options.neighbourMargin,
                                 .mostMisses = mostMisses,
                                 .stages = stages,
                                 .statistics = false};
    return coverageShare(p, fisher, initialTime, series, c, on, screen, shape);
  };

  // The lower end: walk the Fisher loss 1 - C' up until the share is clearly
  // below η. The share falls steadily as the cell grows (the lattice's shape
  // changes it by far less than the gap), so no lower C' can be accepted.
  double lowest = 0;
  {
    const std::size_t n = std::min(options.probePoints, points.size());
    const std::span<const CellPoint> probe(points.data(), n);
    const double below = eta - options.probeGap - 3 * bernoulliError(eta, n);
    for (double loss = (1 - c) * options.probeFactor; loss > 0; loss *= options.probeFactor) {
      const double cp = 1 - loss;
      if (cp <= 0) break;
      // Enough misses to be below `below` end the probe early.
      const auto most = static_cast<std::size_t>(std::max(0.0, std::floor(static_cast<double>(n) * (1 - below))));
      const CoverageShare s = shareOf(construct(cp), probe, most);
      ++d.candidates;
      if (s.stopped || s.share < below) {
        lowest = cp;
        break;
      }
    }
  }
  d.lowestScanned = lowest;

  std::vector<Candidate> scan;
  for (int k = 0;; ++k) {
    const double cp = c - k * options.step;
    if (cp < lowest - 1e-12) break;
    Matrix p = k == 0 ? metric : construct(cp);
    const double det = absDeterminant(p);
    scan.push_back({cp, std::move(p), det});
  }
  d.candidates += scan.size();
  const std::size_t mostMisses = points.size() - required;
  // A candidate whose share on a first part of the points lies below η by
  // more than `screenSigmas` of its standard errors is dropped there: one
  // whose share reaches η plus the margin is dropped that way only by a
  // deviation of some five standard errors.
  std::vector<ShareStage> stages;
  for (const std::size_t n : options.screenPoints) {
    if (n >= points.size()) break;
    const double allowed = static_cast<double>(n) * (1 - eta) +
                           options.screenSigmas * std::sqrt(eta * (1 - eta) * static_cast<double>(n));
    stages.push_back({n, std::min(mostMisses, static_cast<std::size_t>(allowed))});
  }
  const auto firstKeeping = [&](std::vector<Candidate>& list) -> const Candidate* {
    std::stable_sort(list.begin(), list.end(), sparsestFirst);
    for (const Candidate& k : list) {
      const CoverageShare s = shareOf(k.p, points, mostMisses, stages);
      if (!s.stopped && s.kept >= required) return &k;
    }
    return nullptr;
  };
  // The construction for C keeps every point (its Fisher covering radius
  // reaches C, and the exact covariance is at least the Fisher one), so a
  // candidate is always found; the guard keeps a design should rounding at a
  // cell's boundary say otherwise.
  Candidate chosen{c, metric, d.metricDeterminant};
  if (const Candidate* found = firstKeeping(scan)) {
    chosen = *found;
    std::vector<Candidate> fine = fineBelow(chosen, lowest, options.step, construct);
    d.candidates += fine.size();
    if (const Candidate* better = firstKeeping(fine)) chosen = *better;
  }

  d.effectiveCovariance = chosen.c;
  d.generator = chosen.p;
  d.determinant = chosen.det;
  d.saving = 1 - d.metricDeterminant / d.determinant;
  CoverageOptions full{.neighbourMargin = options.neighbourMargin, .statistics = true};
  d.share = coverageShare(d.generator, fisher, initialTime, series, c, points, full, shape);
  d.worst = series ? worstCovariance(d.generator, fisher, initialTime, *series, options.worst, shape).worst
                   : d.share.fisherWorst;
  return d;
}

}  // namespace covergrid
