// Replaces a test program's global operator new and delete with ones that
// take their memory from `test_allocate`, which the one file of the program
// that includes this header defines (to count allocations, or refuse them).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

void* test_allocate(std::size_t size) noexcept;

// Not inlined, so that the compiler does not pair malloc with delete or free
// with new (GCC warns of a mismatch at -Os).
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* p = test_allocate(size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return test_allocate(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
