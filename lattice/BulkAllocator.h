#pragma once
// Allocator for large lists that are filled once from front to back, such as
// the lattice candidates near C = 1 (tens of MB). On Linux it asks for
// transparent huge pages: filling the list then costs one page fault per 2 MB
// instead of one per 4 KB, which on some machines is most of the run time.
// Elsewhere, and for small lists, it is the plain allocator.
#include <cstddef>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace covergrid {

template <class T>
struct BulkAllocator {
  using value_type = T;
  static constexpr std::size_t hugePage = std::size_t{2} << 20;

  BulkAllocator() = default;
  template <class U>
  BulkAllocator(const BulkAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < hugePage) return static_cast<T*>(::operator new(bytes));
    void* p = ::operator new(bytes, std::align_val_t{hugePage});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(p, bytes, MADV_HUGEPAGE);  // a hint: refused or not, the memory is usable
#endif
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < hugePage)
      ::operator delete(p);
    else
      ::operator delete(p, std::align_val_t{hugePage});
  }

  template <class U>
  bool operator==(const BulkAllocator<U>&) const { return true; }
};

}  // namespace covergrid
