#pragma once
// Replaces the global operator new and delete to count the calling thread's allocations while
// `g_counting` is set, to show that a call allocates nothing (or only what it returns). Include it
// in exactly one source of a binary: the replacements are definitions.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace pelmor::testing {

inline thread_local bool g_counting = false;
inline thread_local std::size_t g_allocations = 0;

inline void* counted_allocation(std::size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

// The allocations of the calling thread from its construction on.
class CountedAllocations {
 public:
  CountedAllocations() {
    g_allocations = 0;
    g_counting = true;
  }
  ~CountedAllocations() { g_counting = false; }
  CountedAllocations(const CountedAllocations&) = delete;
  CountedAllocations& operator=(const CountedAllocations&) = delete;

  std::size_t count() const { return g_allocations; }
};

}  // namespace pelmor::testing

void* operator new(std::size_t size) { return pelmor::testing::counted_allocation(size); }
void* operator new[](std::size_t size) { return pelmor::testing::counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
