#pragma once
// The check, made before a run writes anything, that no two of its result
// files share a name: a later file would replace an earlier one silently.
//
// It does not form every name. A grid name depends on the covariance only
// through the covariance text ("%C") and on the time only through the time
// text ("%I"), so grid names repeat exactly when two covariance texts or two
// time texts repeat, or when the pattern leaves out the field that varies;
// each sweep's texts are walked once. Then the kinds of file are compared
// with one another (grid, Fisher, table).
#include <cstdint>
#include <optional>
#include <string>

#include "config/Settings.h"

namespace covergrid {

// The first repeat among the names of the files that the run of these
// settings writes, as the message "File name repeats: <name> (<why>)", where
// <why> is "covariances <a> and <b>", "initial times <a> and <b>" (values in
// shortest round-trip form), "grid file and Fisher file, initial time <t>",
// "grid file and table" or "Fisher file and table"; nothing when the names
// are distinct. The run is the table run when SetDataLength is not 0 (one
// file, so never a repeat) and the grid run otherwise, its table named with
// dataLength (the sample count N) for "%D". Only the kinds of file the Save
// switches ask for count. Throws the sweeps' errors (Sweep.h) for a sweep that
// cannot advance or has a start or end that is not finite, as the run would.
// tolerance: the widening of the sweep ends (the DoC tolerance, 1e-12).
std::optional<std::string> repeatedFileName(const GridSettings& s, std::uint32_t dataLength,
                                            double tolerance = 1e-12);

// Throws std::runtime_error with repeatedFileName's message when there is one.
void checkDistinctNames(const GridSettings& s, std::uint32_t dataLength, double tolerance = 1e-12);

}  // namespace covergrid
