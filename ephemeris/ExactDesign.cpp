#include "ephemeris/ExactDesign.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lattice/Small4.h"

namespace covergrid {

namespace {

double absDeterminant(const Matrix& p) { return toDouble(std::fabs(voronoi::determinant(voronoi::widen(p)))); }

struct Candidate {
  double c;
  Matrix p;
  double det;
};

}  // namespace

double exactDensity(double c, const Matrix& generator, const Matrix& coordinates) {
  constexpr Extended pi2 = 9.869604401089358618834490999876151135L;
  const Extended loss = 1 - ext(c);
  Extended inverseRoot = 1;  // det L⁻¹ = 1/√det F
  for (int i = 0; i < 4; ++i) inverseRoot *= ext(coordinates[5 * i]);
  return toDouble(pi2 / 2 * loss * loss * std::fabs(inverseRoot / voronoi::determinant(voronoi::widen(generator))));
}

ExactDesign designExact(double c, const GridConstruction& construct, const Matrix& fisher, double initialTime,
                        const PhaseSeries& series, const ExactDesignOptions& options) {
  ExactDesign d;
  const Matrix metric = construct(c);
  d.metricDeterminant = absDeterminant(metric);

  const double lowest = std::max(0.0, 1 - options.span * (1 - c));
  std::vector<Candidate> scan;
  for (int k = 0;; ++k) {
    const double cp = c - k * options.step;
    if (cp < lowest - 1e-12) break;
    Matrix p = k == 0 ? metric : construct(cp);
    const double det = absDeterminant(p);
    scan.push_back({cp, std::move(p), det});
  }
  const auto sparsestFirst = [](const Candidate& a, const Candidate& b) {
    return a.det != b.det ? a.det > b.det : a.c > b.c;
  };
  const double required = c + options.margin;
  // The first candidate, sparsest first, whose worst covariance holds.
  const auto firstHolding = [&](std::vector<Candidate>& list) -> const Candidate* {
    std::stable_sort(list.begin(), list.end(), sparsestFirst);
    for (const Candidate& k : list) {
      if (vertexCovariance(k.p, fisher, initialTime, series, options.screen.neighbourMargin) < required) continue;
      if (worstCovariance(k.p, fisher, initialTime, series, options.screen).worst < required) continue;
      WorstCovariance w = worstCovariance(k.p, fisher, initialTime, series, options.final);
      if (w.worst < required) continue;
      d.worst = std::move(w);
      return &k;
    }
    return nullptr;
  };
  const Candidate* found = firstHolding(scan);
  Candidate chosen{c, metric, d.metricDeterminant};
  if (found) {
    chosen = *found;
    d.holds = true;
    // The step may have jumped over a narrow window of sparser lattices just
    // below the winner: scan it at a tenth of the step.
    std::vector<Candidate> fine;
    for (int k = 1; k < 10; ++k) {
      const double cp = chosen.c - k * options.step / 10;
      if (cp < lowest) break;
      Matrix p = construct(cp);
      const double det = absDeterminant(p);
      if (det > chosen.det) fine.push_back({cp, std::move(p), det});
    }
    // firstHolding replaces d.worst only when a finer candidate holds.
    if (const Candidate* better = firstHolding(fine)) chosen = *better;
  } else {
    d.worst = worstCovariance(metric, fisher, initialTime, series, options.final);
  }
  d.effectiveCovariance = chosen.c;
  d.generator = chosen.p;
  d.determinant = chosen.det;
  d.saving = 1 - d.metricDeterminant / d.determinant;
  return d;
}

}  // namespace covergrid
