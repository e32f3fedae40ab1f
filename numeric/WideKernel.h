#pragma once
// Loops over arrays of doubles built twice where the compiler can, for AVX2
// and for the baseline, the one the processor takes chosen at load time. A
// kernel so marked must do the same operations element by element in the
// same order in both (no fused multiply-add: contraction is off), so that
// both give the same bits; the wider one only does four elements at a time.
//
// Code whose wider steps need other types than the baseline's (short
// vectors of four doubles in place of two) is built twice by hand instead:
// the AVX2 build marked COVERGRID_AVX2_KERNEL, taken where avx2Processor().
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define COVERGRID_WIDE_KERNEL __attribute__((target_clones("avx2", "default")))
#define COVERGRID_AVX2_KERNEL __attribute__((target("avx2")))
inline bool avx2Processor() {
  // Initialised here too: a static initialiser may ask before libgcc's own.
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}
#else
#define COVERGRID_WIDE_KERNEL
#define COVERGRID_AVX2_KERNEL
inline bool avx2Processor() { return false; }
#endif
