#pragma once
// A broken property ends the fuzzing run as a crash, so libFuzzer keeps the input.
#include <cstdlib>

inline void require(bool ok) {
  if (!ok) std::abort();
}
