#pragma once
// The search family of a grid: all-sky (frequency, spin-downs, the two sky
// series Y and X) or directed (frequency and spin-downs only), with 1 to 3
// spin-downs. All-sky with one spin-down is the four-dimensional grid whose
// every number the runs have always written.
#include <string>

namespace covergrid {

struct GridShape {
  bool directed = false;
  int spindowns = 1;
  // Parameters of the grid: 1 + s directed (2..4), 3 + s all-sky (4..6).
  int dimension() const { return 1 + spindowns + (directed ? 0 : 2); }
  // The classic all-sky grid with one spin-down.
  bool classic() const { return !directed && spindowns == 1; }
  // "all-sky" or "directed", for messages.
  std::string familyName() const { return directed ? "directed" : "all-sky"; }
  bool operator==(const GridShape&) const = default;
};

// "<family>, <s> spin-down(s), <n> parameters", e.g. "directed, 2 spin-downs, 3 parameters".
inline std::string familyText(const GridShape& shape) {
  return shape.familyName() + ", " + std::to_string(shape.spindowns) +
         (shape.spindowns == 1 ? " spin-down, " : " spin-downs, ") + std::to_string(shape.dimension()) +
         " parameters";
}

}  // namespace covergrid
