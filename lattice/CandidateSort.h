#pragma once
// The candidate sort: this system's own introsort, so that the choice among
// candidates of equal excess, and every other order of entries with equal
// keys that a result follows (the simplex of a local search, the starts of
// the worst search, a cell's relevant vectors and vertices), does not depend
// on the standard library that builds the program. It is the algorithm GNU
// libstdc++ uses for std::sort, step for step (same pivots, same swaps, same
// moves), and must stay so: the entry it leaves first decides the lattice
// generator.
//
//   - parts of more than 16 entries are partitioned around the median of their
//     second, middle and last entries, moved to the front; the right part is
//     sorted by recursion, the left part by the loop;
//   - a part reached after 2*floor(log2 n) levels of partitioning is heap
//     sorted instead;
//   - a final insertion sort: the first 16 entries on their own, then each
//     later entry moved left past the strictly greater ones.
//
// firstAfterSort finds the entry this sort leaves first without sorting.
//
// less(a, b) must be a strict weak order; it is the only operation applied to
// entries besides moves and swaps. The iterators are random access.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

namespace covergrid {

// Counts of the introsort's branches, for tests that must reach them.
struct SortTrace {
  std::size_t partitions = 0;
  std::size_t heapSorts = 0;
};

namespace sortdetail {

inline constexpr std::ptrdiff_t threshold = 16;

template <class It, class Less>
void moveMedianToFirst(It result, It a, It b, It c, Less& less) {
  if (less(*a, *b)) {
    if (less(*b, *c))
      std::iter_swap(result, b);
    else if (less(*a, *c))
      std::iter_swap(result, c);
    else
      std::iter_swap(result, a);
  } else if (less(*a, *c)) {
    std::iter_swap(result, a);
  } else if (less(*b, *c)) {
    std::iter_swap(result, c);
  } else {
    std::iter_swap(result, b);
  }
}

// Hoare partition of [first, last) around *pivot, which lies outside the
// range and bounds both scans (no index checks needed).
template <class It, class Less>
It unguardedPartition(It first, It last, It pivot, Less& less) {
  for (;;) {
    while (less(*first, *pivot)) ++first;
    --last;
    while (less(*pivot, *last)) --last;
    if (!(first < last)) return first;
    std::iter_swap(first, last);
    ++first;
  }
}

// Moves the median of the second, middle and last entries to the front and
// partitions the rest around it. Returns the cut: entries before it are not
// greater than the pivot, entries from it on are not less.
template <class It, class Less>
It partitionAroundPivot(It first, It last, Less& less) {
  const It mid = first + (last - first) / 2;
  moveMedianToFirst(first, first + 1, mid, last - 1, less);
  return unguardedPartition(first + 1, last, first, less);
}

// --- heap sort (binary max-heap rooted at first) ---

template <class It, class Value, class Less>
void pushHeap(It first, std::ptrdiff_t hole, std::ptrdiff_t top, Value value, Less& less) {
  std::ptrdiff_t parent = (hole - 1) / 2;
  while (hole > top && less(*(first + parent), value)) {
    *(first + hole) = std::move(*(first + parent));
    hole = parent;
    parent = (hole - 1) / 2;
  }
  *(first + hole) = std::move(value);
}

template <class It, class Value, class Less>
void adjustHeap(It first, std::ptrdiff_t hole, std::ptrdiff_t len, Value value, Less& less) {
  const std::ptrdiff_t top = hole;
  std::ptrdiff_t child = hole;
  while (child < (len - 1) / 2) {
    child = 2 * (child + 1);
    if (less(*(first + child), *(first + (child - 1)))) --child;
    *(first + hole) = std::move(*(first + child));
    hole = child;
  }
  if ((len & 1) == 0 && child == (len - 2) / 2) {
    child = 2 * (child + 1);
    *(first + hole) = std::move(*(first + (child - 1)));
    hole = child - 1;
  }
  pushHeap(first, hole, top, std::move(value), less);
}

template <class It, class Less>
void makeHeap(It first, It last, Less& less) {
  const std::ptrdiff_t len = last - first;
  if (len < 2) return;
  for (std::ptrdiff_t parent = (len - 2) / 2;; --parent) {
    auto value = std::move(*(first + parent));
    adjustHeap(first, parent, len, std::move(value), less);
    if (parent == 0) return;
  }
}

template <class It, class Less>
void sortHeap(It first, It last, Less& less) {
  while (last - first > 1) {
    --last;
    auto value = std::move(*last);
    *last = std::move(*first);
    adjustHeap(first, std::ptrdiff_t{0}, last - first, std::move(value), less);
  }
}

template <class It, class Less>
void heapSort(It first, It last, Less& less) {
  makeHeap(first, last, less);
  sortHeap(first, last, less);
}

// --- insertion sort ---

// Moves *last left past the strictly greater entries; some entry to its left
// must not be greater than it.
template <class It, class Less>
void unguardedLinearInsert(It last, Less& less) {
  auto value = std::move(*last);
  It next = last;
  --next;
  while (less(value, *next)) {
    *last = std::move(*next);
    last = next;
    --next;
  }
  *last = std::move(value);
}

template <class It, class Less>
void insertionSort(It first, It last, Less& less) {
  if (first == last) return;
  for (It i = first + 1; i != last; ++i) {
    if (less(*i, *first)) {
      auto value = std::move(*i);
      std::move_backward(first, i, i + 1);
      *first = std::move(value);
    } else {
      unguardedLinearInsert(i, less);
    }
  }
}

template <class It, class Less>
void finalInsertionSort(It first, It last, Less& less) {
  if (last - first > threshold) {
    insertionSort(first, first + threshold, less);
    for (It i = first + threshold; i != last; ++i) unguardedLinearInsert(i, less);
  } else {
    insertionSort(first, last, less);
  }
}

template <class It, class Less>
void introsortLoop(It first, It last, std::ptrdiff_t depthLimit, Less& less, SortTrace* trace) {
  while (last - first > threshold) {
    if (depthLimit == 0) {
      if (trace) ++trace->heapSorts;
      heapSort(first, last, less);
      return;
    }
    --depthLimit;
    if (trace) ++trace->partitions;
    const It cut = partitionAroundPivot(first, last, less);
    introsortLoop(cut, last, depthLimit, less, trace);
    last = cut;
  }
}

// floor(log2 n) for n > 0.
inline std::ptrdiff_t floorLog2(std::ptrdiff_t n) {
  std::ptrdiff_t k = 0;
  while (n > 1) {
    n >>= 1;
    ++k;
  }
  return k;
}

}  // namespace sortdetail

// Sorts [first, last) ascending by less, exactly as described above.
template <class It, class Less>
void candidateSort(It first, It last, Less less, SortTrace* trace = nullptr) {
  if (first == last) return;
  sortdetail::introsortLoop(first, last, 2 * sortdetail::floorLog2(last - first), less, trace);
  sortdetail::finalInsertionSort(first, last, less);
}

// The entry that candidateSort would leave first, in about 2n comparisons
// instead of n log n; last when the range is empty. The range is rearranged.
//
// No entry crosses a cut: entries left of it are not greater than the pivot,
// those right of it not less, and the insertion sorts move an entry only past
// strictly greater ones. So the first entry is decided within the chain of
// left parts: partition the left part, skip the right one, until a part of at
// most 16 entries remains or the depth limit calls for the heap sort. A heap-
// sorted part is finished as the full sort would, and its first entry stays
// first. A short part is left as it is by the loop; the final insertion sort,
// which is stable, then brings its leftmost least entry to the front, and no
// later entry passes it.
template <class It, class Less>
It firstAfterSort(It first, It last, Less less, SortTrace* trace = nullptr) {
  if (first == last) return last;
  std::ptrdiff_t depthLimit = 2 * sortdetail::floorLog2(last - first);
  while (last - first > sortdetail::threshold) {
    if (depthLimit == 0) {
      if (trace) ++trace->heapSorts;
      sortdetail::heapSort(first, last, less);
      return first;
    }
    --depthLimit;
    if (trace) ++trace->partitions;
    last = sortdetail::partitionAroundPivot(first, last, less);
  }
  It least = first;
  for (It i = first + 1; i != last; ++i)
    if (less(*i, *least)) least = i;
  return least;
}

}  // namespace covergrid
