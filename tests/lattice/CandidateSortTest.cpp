#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "lattice/CandidateSort.h"

namespace covergrid {
namespace {

// An entry to sort: a key with many ties, tagged with its original position so
// that the order of equal keys is visible.
struct Tagged {
  int key;
  int tag;
};
bool byKey(const Tagged& a, const Tagged& b) { return a.key < b.key; }

std::vector<Tagged> tagged(const std::vector<int>& keys) {
  std::vector<Tagged> v;
  for (std::size_t i = 0; i < keys.size(); ++i) v.push_back({keys[i], static_cast<int>(i)});
  return v;
}

std::vector<int> tags(const std::vector<Tagged>& v) {
  std::vector<int> t;
  for (const auto& e : v) t.push_back(e.tag);
  return t;
}

// Key lists of many shapes, sizes around the partition threshold and well
// beyond, key ranges from all-equal to all-distinct.
std::vector<std::vector<int>> keyLists() {
  std::vector<std::vector<int>> lists;
  std::mt19937 rng(2024);
  std::vector<int> sizes;
  for (int n = 0; n <= 70; ++n) sizes.push_back(n);
  for (int n : {100, 127, 128, 129, 255, 256, 1000, 1023, 4096, 10000, 65537}) sizes.push_back(n);
  for (int n : sizes)
    for (int range : {1, 2, 3, 7, 50, 1000000}) {
      std::uniform_int_distribution<int> key(0, range - 1);
      std::vector<int> random(n), sorted, reversed, organ(n), saw(n);
      for (int& k : random) k = key(rng);
      sorted = random;
      std::stable_sort(sorted.begin(), sorted.end());
      reversed.assign(sorted.rbegin(), sorted.rend());
      for (int i = 0; i < n; ++i) organ[i] = std::min(i, n - 1 - i) % range;
      for (int i = 0; i < n; ++i) saw[i] = i % (range + 16);
      for (auto* l : {&random, &sorted, &reversed, &organ, &saw}) lists.push_back(*l);
    }
  return lists;
}

// McIlroy's adversary: values are fixed lazily, as the sort compares, so that
// every pivot is nearly the smallest of its part (pivotHigh: the largest).
// Each fixed value is shared by `ties` consecutive fixings; seed varies the
// order in which the entries are laid out. The keys returned make any sort
// with the same comparisons degrade the same way.
std::vector<int> adversaryKeys(int n, int ties, bool pivotHigh = false, unsigned seed = 0) {
  // Not yet fixed ("gas") compares above every fixed value, or below it.
  const int gas = pivotHigh ? -1 : n;
  std::vector<int> value(n, gas);
  int fixed = 0, candidate = 0;
  auto less = [&](int x, int y) {
    if (value[x] == gas && value[y] == gas)
      value[x == candidate ? x : y] = pivotHigh ? (n - 1 - fixed++) / ties : fixed++ / ties;
    if (value[x] == gas)
      candidate = x;
    else if (value[y] == gas)
      candidate = y;
    return value[x] < value[y];
  };
  std::vector<int> items(n);
  std::iota(items.begin(), items.end(), 0);
  if (seed != 0) std::shuffle(items.begin(), items.end(), std::mt19937(seed));
  const std::vector<int> layout = items;
  if (pivotHigh)
    firstAfterSort(items.begin(), items.end(), less);
  else
    candidateSort(items.begin(), items.end(), less);
  std::vector<int> keys(n);
  for (int i = 0; i < n; ++i) keys[i] = value[layout[i]];
  return keys;
}

// The lists of keyLists and adversarial lists of both kinds, with and without
// ties. High pivots drive the chain of left parts into the heap sort; merging
// the low keys, which that heap sort orders, gives it many ties to decide.
std::vector<std::vector<int>> withAdversarialLists(std::vector<std::vector<int>> lists) {
  for (int n : {17, 33, 100, 1000, 5000, 20000})
    for (int ties : {1, 2, 3, 5, 20})
      for (unsigned seed : {0u, 1u, 2u, 3u}) {
        lists.push_back(adversaryKeys(n, ties, false, seed));
        lists.push_back(adversaryKeys(n, ties, true, seed));
      }
  for (int n : {100, 1000, 5000})
    for (unsigned seed : {0u, 1u, 2u})
      for (int cutPercent : {30, 50, 90})
        for (int merge : {2, 10, 100}) {
          std::vector<int> keys = adversaryKeys(n, 1, true, seed);
          for (int& k : keys)
            if (k < n * cutPercent / 100) k /= merge;
          lists.push_back(keys);
        }
  return lists;
}

TEST(CandidateSort, SortsAscendingAndKeepsEveryEntry) {
  for (const auto& keys : keyLists()) {
    std::vector<Tagged> v = tagged(keys);
    candidateSort(v.begin(), v.end(), byKey);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), byKey));
    std::vector<int> t = tags(v);
    std::sort(t.begin(), t.end());
    std::vector<int> all(keys.size());
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(t, all);
  }
}

TEST(CandidateSort, AdversarialListsReachTheHeapSort) {
  for (int n : {100, 1000, 5000})
    for (int ties : {1, 2}) {
      const std::vector<int> keys = adversaryKeys(n, ties);
      std::vector<Tagged> v = tagged(keys);
      SortTrace trace;
      candidateSort(v.begin(), v.end(), byKey, &trace);
      EXPECT_GT(trace.heapSorts, 0u) << n << " " << ties;
      EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), byKey));
    }
}

#ifdef __GLIBCXX__
// GNU libstdc++'s std::sort is the same algorithm; the orders of equal keys
// must come out the same, entry for entry.
TEST(CandidateSort, SameOrderAsTheGnuSortIncludingTies) {
  std::size_t heapSorts = 0;
  for (const auto& keys : withAdversarialLists(keyLists())) {
    std::vector<Tagged> ours = tagged(keys), gnu = ours;
    SortTrace trace;
    candidateSort(ours.begin(), ours.end(), byKey, &trace);
    std::sort(gnu.begin(), gnu.end(), byKey);
    heapSorts += trace.heapSorts;
    ASSERT_EQ(tags(ours), tags(gnu)) << "size " << keys.size();
  }
  EXPECT_GE(heapSorts, 150u);  // the fallback was compared too, not only partitions
}
#endif

// Only the first entry after the sort decides the lattice: the linear-time
// selection must find the very same entry among equal keys.
TEST(CandidateSort, FirstAfterSortIsTheSortsFirstEntry) {
  const auto lists = withAdversarialLists(keyLists());
  std::size_t chainHeapSorts = 0;
  for (const auto& keys : lists) {
    std::vector<Tagged> sorted = tagged(keys), selected = sorted;
    candidateSort(sorted.begin(), sorted.end(), byKey);
    SortTrace trace;
    const auto first = firstAfterSort(selected.begin(), selected.end(), byKey, &trace);
    chainHeapSorts += trace.heapSorts;
    if (keys.empty()) {
      EXPECT_EQ(first, selected.end());
      continue;
    }
    ASSERT_EQ(first->tag, sorted.front().tag) << "size " << keys.size();
  }
  // The heap sort at the end of the chain of left parts was taken, repeatedly.
  EXPECT_GE(chainHeapSorts, 80u);
}

}  // namespace
}  // namespace covergrid
