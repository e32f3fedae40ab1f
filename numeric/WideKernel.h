#pragma once
// Loops over arrays of doubles built twice where the compiler can, for AVX2
// and for the baseline, the one the processor takes chosen at load time. A
// kernel so marked must do the same operations element by element in the
// same order in both (no fused multiply-add: contraction is off), so that
// both give the same bits; the wider one only does four elements at a time.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define COVERGRID_WIDE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define COVERGRID_WIDE_KERNEL
#endif
