#include "ephemeris/ExactDesign.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "ephemeris/SearchGenerator.h"
#include "lattice/LatticeN.h"
#include "lattice/Small4.h"
#include "lattice/ThinLattice.h"

namespace covergrid {

namespace {

using Candidate = DesignCandidate;

// Cell patterns kept for vertexBelow.
constexpr std::size_t keptPatterns = 4;
// Searches of passing thin candidates kept for their final search.
constexpr std::size_t keptSearches = 4;

// The tests of one design: the cheap screens (the cell's vertices, then the
// short search) and the final search, which alone is reported.
class Tests {
 public:
  Tests(const Matrix& fisher, double initialTime, const PhaseSeries& series, const ExactDesignOptions& options,
        ScreenMemo* memo, const GridShape& shape)
      : fisher_(fisher), time_(initialTime), series_(series), options_(options), memo_(memo), shape_(shape),
        required_(0) {}
  void require(double r) { required_ = r; }
  double required() const { return required_; }

  // Whether the candidate passes both screens; its search is kept for final().
  // What the memo knows decides first; a vertex of the last cell's pattern
  // may show the vertex bound failing without a cell of this candidate; the
  // screen's search stops as soon as it finds a point below the requirement.
  bool screened(const Candidate& k) {
    search_.reset();
    ScreenMemo::Record scratch;
    ScreenMemo::Record& known = memo_ ? memo_->at(k.p, time_) : scratch;
    std::vector<VertexPattern>& patterns = memo_ ? memo_->patterns : patterns_;
    const double margin = options_.screen.neighbourMargin;
    if (known.vertex < required_) return false;
    if (known.searched && known.exact) return known.worst >= required_;
    if (known.searched && known.worst < required_) return false;
    if (!known.vertexExact)
      if (const auto below = vertexBelow(patterns, k.p, fisher_, time_, series_, required_, margin, shape_)) {
        known.vertex = std::min(known.vertex, *below);
        return false;
      }
    search_ = std::make_unique<WorstSearch>(k.p, fisher_, time_, series_, margin, shape_);
    // The latest cell's pattern first; a few shapes are kept, as the scan
    // moves between constructions of different shape.
    VertexPattern latest = search_->pattern();
    const auto seen = std::find(patterns.begin(), patterns.end(), latest);
    if (seen != patterns.end()) patterns.erase(seen);
    patterns.insert(patterns.begin(), std::move(latest));
    if (patterns.size() > keptPatterns) patterns.pop_back();
    if (!known.vertexExact) {
      known.vertex = search_->vertexCovariance();
      known.vertexExact = true;
    }
    if (known.vertex < required_) return false;
    WorstCovarianceOptions screen = options_.screen;
    screen.stopBelow = required_;
    const double worst = search_->worst(screen).worst;
    known.searched = true;
    known.exact = worst >= required_;
    known.worst = worst;
    return known.exact;
  }
  // Keeps the search of the candidate screened last for its final search
  // (the same result; its cell and local searches are not made again).
  void keep(const Candidate& k) {
    if (search_ && options_.final.neighbourMargin == options_.screen.neighbourMargin)
      kept_.push_back({k.p, std::move(search_)});
    // Each holds its cell and sums (up to some megabytes on a long series):
    // the latest few serve, and an older one is only built again.
    if (kept_.size() > keptSearches) kept_.erase(kept_.begin());
  }
  // The final search of a candidate (its cell from screened() when it was the
  // last screened, or from keep()).
  WorstCovariance final(const Candidate& k, const Candidate* lastScreened) {
    const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const auto& e) { return e.first == k.p; });
    if (found != kept_.end()) {
      search_ = std::move(found->second);
      kept_.erase(found);
    } else if (lastScreened != &k || !search_ || options_.final.neighbourMargin != options_.screen.neighbourMargin) {
      search_ = std::make_unique<WorstSearch>(k.p, fisher_, time_, series_, options_.final.neighbourMargin, shape_);
    }
    return search_->worst(options_.final);
  }

 private:
  const Matrix& fisher_;
  double time_;
  const PhaseSeries& series_;
  const ExactDesignOptions& options_;
  ScreenMemo* memo_;
  GridShape shape_;
  std::vector<VertexPattern> patterns_;  // without a memo
  double required_;
  std::unique_ptr<WorstSearch> search_;
  std::vector<std::pair<Matrix, std::unique_ptr<WorstSearch>>> kept_;  // by generator
};

// The scan of C' from c down to `lowest`, in steps.
std::vector<double> scanOf(double c, double lowest, const ExactDesignOptions& options) {
  std::vector<double> scan;
  for (int k = 0;; ++k) {
    const double cp = c - k * options.step;
    if (cp < lowest - 1e-12) break;
    scan.push_back(cp);
  }
  return scan;
}

void finish(ExactDesign& d, const Candidate& chosen) {
  d.effectiveCovariance = chosen.c;
  d.generator = chosen.p;
  d.determinant = chosen.det;
  d.saving = 1 - d.metricDeterminant / d.determinant;
}

}  // namespace

namespace {

// det P of an n x n generator in extended; std::invalid_argument unless n is 2 to 6.
Extended determinantOf(const Matrix& p) {
  const auto of = [&](auto n) {
    constexpr std::size_t N = decltype(n)::value;
    return voronoi::determinant(voronoi::widen<N>(p));
  };
  return voronoi::byDimension(matrixOrder(p), of);
}

}  // namespace

double absDeterminant(const Matrix& p) { return toDouble(std::fabs(determinantOf(p))); }

bool sparsestFirst(const DesignCandidate& a, const DesignCandidate& b) {
  return a.det != b.det ? a.det > b.det : a.c > b.c;
}

std::vector<DesignCandidate> fineBelow(const DesignCandidate& winner, double lowest, double step,
                                       const GridConstruction& construct) {
  std::vector<DesignCandidate> fine;
  for (int k = 1; k < 10; ++k) {
    const double cp = winner.c - k * step / 10;
    if (cp < lowest) break;
    Matrix p = construct(cp);
    const double det = absDeterminant(p);
    if (det > winner.det) fine.push_back({cp, std::move(p), det});
  }
  std::stable_sort(fine.begin(), fine.end(), sparsestFirst);
  return fine;
}

double exactDensity(double c, const Matrix& generator, const Matrix& coordinates) {
  constexpr Extended pi2 = 9.869604401089358618834490999876151135L;
  const Extended loss = 1 - ext(c);
  const std::uint32_t n = matrixOrder(generator);
  if (n == 4) {
    Extended inverseRoot = 1;  // det L⁻¹ = 1/√det F
    for (int i = 0; i < 4; ++i) inverseRoot *= ext(coordinates[5 * i]);
    return toDouble(pi2 / 2 * loss * loss * std::fabs(inverseRoot / voronoi::determinant(voronoi::widen(generator))));
  }
  if (coordinates.size() != generator.size())
    throw std::invalid_argument("Density: the generator and the search coordinates differ in order");
  Extended inverseRoot = 1;
  for (std::uint32_t i = 0; i < n; ++i) inverseRoot *= ext(coordinates[(n + 1) * i]);
  Extended ball = unitBallVolume(n);  // V_n·(1 - c)^(n/2)
  for (std::uint32_t i = 0; i < n / 2; ++i) ball *= loss;
  if (n % 2) ball *= std::sqrt(loss);
  return toDouble(ball * std::fabs(inverseRoot / determinantOf(generator)));
}

ScreenMemo::Record& ScreenMemo::at(const Matrix& p, double t) {
  if (p.size() > 36) throw std::invalid_argument("Screens: a generator of more than six dimensions");
  Key key{};  // the order, then the bits of p and t; zeros beyond
  key[0] = p.size();
  for (std::size_t i = 0; i < p.size(); ++i) key[1 + i] = std::bit_cast<std::uint64_t>(p[i]);
  key[1 + p.size()] = std::bit_cast<std::uint64_t>(t);
  if (kept_.size() >= capacity_ && !kept_.contains(key)) kept_.clear();
  return kept_[key];
}

const Matrix& ConstructionCache::operator()(double c) {
  const auto found = kept_.find(c);
  if (found != kept_.end()) return found->second;
  if (kept_.size() >= capacity_) kept_.clear();
  return kept_.emplace(c, build_(c)).first->second;
}

ExactDesign designExact(double c, const GridConstruction& construct, const Matrix& fisher, double initialTime,
                        const PhaseSeries& series, const ExactDesignOptions& options, ScreenMemo* memo,
                        const GridShape& shape) {
  ExactDesign d;
  const Candidate metric{c, construct(c), 0};
  d.metricDeterminant = absDeterminant(metric.p);
  const Candidate forC{c, metric.p, d.metricDeterminant};
  const double required = c + options.margin;
  Tests tests(fisher, initialTime, series, options, memo, shape);
  tests.require(required);
  // A covariance cannot exceed 1: the margin cannot be shown, and no scan is made.
  if (!(required < 1)) {
    d.worst = tests.final(forC, nullptr);
    finish(d, forC);
    return d;
  }

  std::vector<double> values = scanOf(c, std::max(0.0, 1 - options.span * (1 - c)), options);
  // Over a long observation the exact covariance can lie so far above the
  // Fisher one that the sparsest candidate of the span still passes the
  // screens: the scan then goes on down (the loss 1 - C' half as large again
  // each time) until its lowest candidate fails them or C' reaches 0, so that
  // no design is denser than the construction allows.
  while (values.back() > 0) {
    const double cp = values.back();
    Candidate k{cp, construct(cp), 0};
    k.det = absDeterminant(k.p);
    if (!tests.screened(k)) break;
    values = scanOf(c, std::max(0.0, 1 - options.extension * (1 - cp)), options);
  }
  const double lowest = values.back();
  d.lowestScanned = lowest;
  std::vector<Candidate> scan;
  for (std::size_t k = 0; k < values.size(); ++k) {
    Matrix p = k == 0 ? metric.p : construct(values[k]);
    const double det = absDeterminant(p);
    scan.push_back({values[k], std::move(p), det});
  }
  std::stable_sort(scan.begin(), scan.end(), sparsestFirst);
  // The sparsest candidate that passes the screens, then the sparsest of the
  // finer ones just below it (the step may have jumped over a narrow window
  // of sparser lattices); only that one gets the final search. Should the
  // final search reject it, the next ones are taken in the same order.
  for (const Candidate& k : scan) {
    if (!tests.screened(k)) continue;
    for (const Candidate& f : fineBelow(k, lowest, options.step, construct)) {
      if (!tests.screened(f)) continue;
      WorstCovariance w = tests.final(f, &f);
      if (w.worst < required) continue;
      d.worst = std::move(w);
      d.holds = true;
      finish(d, f);
      return d;
    }
    WorstCovariance w = tests.final(k, nullptr);
    if (w.worst < required) continue;
    d.worst = std::move(w);
    d.holds = true;
    finish(d, k);
    return d;
  }
  d.worst = tests.final(forC, nullptr);
  finish(d, forC);
  return d;
}

ExactDesign designExactThin(double c, const GridConstruction& thin, const GridConstruction& standard,
                            const std::function<double(double)>& sparsestThin, const Matrix& fisher,
                            double initialTime, const PhaseSeries& series, const ExactDesignOptions& options,
                            ScreenMemo* memo, const GridShape& shape) {
  ExactDesign s = designExact(c, standard, fisher, initialTime, series, options, memo, shape);
  const Candidate forC{c, thin(c), 0};
  const double metricDet = absDeterminant(forC.p);
  const double required = c + options.margin;
  Tests tests(fisher, initialTime, series, options, memo, shape);
  tests.require(required);
  // The standard design, or the thin grid for C itself when the standard one
  // holds nothing and the thin one for C is sparser; savings against thin(C).
  const auto standardWins = [&] {
    ExactDesign d = std::move(s);
    if (!d.holds && metricDet > d.determinant) {
      d.worst = tests.final({c, forC.p, metricDet}, nullptr);
      d.metricDeterminant = metricDet;
      finish(d, {c, forC.p, metricDet});
      return d;
    }
    d.metricDeterminant = metricDet;
    d.saving = 1 - metricDet / d.determinant;
    d.standardLattice = true;
    return d;
  };
  if (!(required < 1)) return standardWins();

  // Thin candidates that can be sparser than the standard design, densest
  // (largest C') first. Holding falls with C' while the thin lattice's
  // density changes slowly, so the lowest C' that passes the screens is
  // bracketed by bisection instead of testing each.
  const std::vector<double> values = scanOf(c, s.lowestScanned, options);
  const double lowest = values.back();
  std::vector<double> open;
  for (double cp : values)
    if (sparsestThin(cp) > s.determinant) open.push_back(cp);
  std::vector<Candidate> held;  // screened and passing
  const auto probe = [&](double cp) {
    Candidate k{cp, thin(cp), 0};
    k.det = absDeterminant(k.p);
    // One not sparser than the standard design is passed over; holding is
    // only known to be at least as likely further down then.
    if (k.det <= s.determinant) return true;
    const bool pass = tests.screened(k);
    if (pass) {
      tests.keep(k);
      held.push_back(std::move(k));
    }
    return pass;
  };
  // Indices [0, good) hold as far as known, [bad, size) do not.
  std::vector<char> probed(open.size(), 0);
  const auto probeAt = [&](std::size_t i) {
    probed[i] = 1;
    return probe(open[i]);
  };
  std::size_t good = 0, bad = open.size();
  while (good < bad) {
    const std::size_t mid = good + (bad - good) / 2;
    if (probeAt(mid)) good = mid + 1;
    else bad = mid;
  }
  // Holding is not strictly monotone in C': the neighbours of the boundary
  // are tested too.
  for (std::size_t i = good >= 3 ? good - 3 : 0; i < std::min(open.size(), good + 3); ++i)
    if (!probed[i]) probeAt(i);
  // The finer candidates just below the sparsest passing one and below the lowest
  // C' taken as holding (which may itself be no sparser than the standard
  // design while the finer ones below it are).
  std::stable_sort(held.begin(), held.end(), sparsestFirst);
  std::vector<Candidate> anchors(held.begin(), held.begin() + std::min<std::ptrdiff_t>(1, std::ssize(held)));
  // The scan value just above the first failing one (or the last one).
  std::optional<double> boundary;
  if (good == open.size()) {
    if (good > 0) boundary = open[good - 1];
  } else {
    const auto at = std::find(values.begin(), values.end(), open[good]);
    if (at != values.begin()) boundary = *(at - 1);
  }
  if (boundary && !std::any_of(held.begin(), held.end(), [&](const Candidate& k) { return k.c == *boundary; }))
    anchors.push_back({*boundary, Matrix(), s.determinant});
  for (const Candidate& k : anchors) {
    const Candidate floor{k.c, Matrix(), std::max(k.det, s.determinant)};
    for (const Candidate& f : fineBelow(floor, lowest, options.step, thin))
      if (tests.screened(f)) {
        tests.keep(f);
        held.push_back(f);
      }
  }
  std::stable_sort(held.begin(), held.end(), sparsestFirst);
  for (const Candidate& k : held) {
    WorstCovariance w = tests.final(k, nullptr);
    if (w.worst < required) continue;
    ExactDesign d;
    d.metricDeterminant = metricDet;
    d.worst = std::move(w);
    d.holds = true;
    finish(d, k);
    return d;
  }
  return standardWins();
}

RunLattices runLattices(std::uint32_t n, std::uint32_t k, double tolerance, LatticeKind kind,
                        std::uint32_t dimension) {
  return {ConstructionCache([=](double c) { return latticeGeneratorIn(dimension, c, n, k, tolerance, kind); }),
          ConstructionCache(
              [=](double c) { return latticeGeneratorIn(dimension, c, n, k, tolerance, LatticeKind::standard); }),
          kind == LatticeKind::thin, ScreenMemo(), dimension};
}

GridConstruction searchConstruction(ConstructionCache& lattice, const Matrix& coordinates, double tolerance) {
  return [&lattice, &coordinates, tolerance](double cPrime) {
    const std::vector<double> v = searchGeneratorIn(lattice(cPrime), 0, coordinates, cPrime, tolerance, 0);
    return Matrix(v.begin() + 1, v.end());
  };
}

ExactDesign designForRun(double c, double initialTime, const Matrix& coordinates, const Matrix& fisher,
                         const PhaseSeries& series, RunLattices& lattices, double tolerance,
                         const ExactDesignOptions& options, const GridShape& shape) {
  const GridConstruction run = searchConstruction(lattices.run, coordinates, tolerance);
  if (!lattices.thin) return designExact(c, run, fisher, initialTime, series, options, &lattices.screens, shape);
  const GridConstruction standard = searchConstruction(lattices.standard, coordinates, tolerance);
  // No lattice with a vector of row 0's length covers with radius 1 at a
  // density below thinDensityBound (in four dimensions; below 1 in any): the
  // most |det| a thin lattice can have.
  const auto sparsest = [&](double cPrime) {
    const Matrix& g = lattices.standard(cPrime);
    if (lattices.dimension != 4)
      return absDeterminant(standard(cPrime)) * densityOfGeneratorIn(g) * (1 + 1e-9);
    const double row0 = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2] + g[3] * g[3]);
    return absDeterminant(standard(cPrime)) * densityOfGenerator(g) / thinDensityBound(row0) * (1 + 1e-9);
  };
  return designExactThin(c, run, standard, sparsest, fisher, initialTime, series, options, &lattices.screens,
                         shape);
}

}  // namespace covergrid
