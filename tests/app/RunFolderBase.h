#pragma once
// The run folder the program-level tests start from: short wave-shaped series
// and settings giving one covariance, one initial time and all three kinds of
// file. Lines 2-5 of every grid.ini are the paths (RunFolder); these follow.
#include <cmath>
#include <string>
#include <vector>

#include "ephemeris/EphemerisFixture.h"

namespace covergrid::test {

inline constexpr std::size_t samples = 64;

inline std::vector<double> wave(double period, double amplitude) {
  return records(samples, [=](std::size_t i) { return amplitude * std::cos(i / period); },
                 [=](std::size_t i) { return amplitude * std::sin(i / period); });
}

inline const std::string base =
    "CovarianceMin=0.5\nCovarianceMax=0.5\nCovarianceStep=0.05\nInitialTimeMin=0\n"
    "InitialTimeMax=0\nInitialTimeStep=1\nNfftExpLength=10\nFilePatternGrid=grid_%C_%I.txt\n"
    "FilePatternFM=fisher_%I.txt\nFilePatternDoC=table.txt\nSaveFisherMatrix=True\n"
    "SaveDensityOfCovering=True\n";

}  // namespace covergrid::test
