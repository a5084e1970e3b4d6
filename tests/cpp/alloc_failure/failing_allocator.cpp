/*
 * Counts every allocation made through the replaced operator new forms and the wrapped malloc,
 * calloc and realloc, and fails the one whose ordinal since the last arm equals the armed target.
 * Every path calls fails_now, which bumps one shared counter before comparing, so a failed
 * allocation is counted too. The nothrow forms and the C wrappers report failure as null, and the
 * other new forms throw std::bad_alloc. Every operator delete releases with free, which matches
 * blocks from malloc or posix_memalign.
 */
#include "failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The C allocation functions behind their link-time wrappers (--wrap).
extern "C" {
void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* p, std::size_t size);
}

namespace tarvolin::test::alloc {
namespace {

std::atomic<std::size_t> g_count{0};
// Zero disarms: fails_now only ever compares counts from 1 upward, so 0 never matches.
std::atomic<std::size_t> g_fail_at{0};

// Whether this allocation is the one to fail.
bool fails_now() {
  // With the target at 3, the first two calls see 1 and 2 and pass, the third sees 3 and fails,
  // and later calls see 4 onward, so one arm fails at most one allocation.
  const std::size_t n = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
  return n == g_fail_at.load(std::memory_order_relaxed);
}

void* allocate(std::size_t size, std::size_t align) noexcept {
  if (fails_now()) return nullptr;
  // Zero becomes one so that an empty request yields a real block; a null from malloc(0) would
  // read as a failure and throw.
  if (size == 0) size = 1;
  // malloc already gives max_align_t alignment; larger alignments go to posix_memalign, whose
  // nonzero result on failure becomes null.
  if (align <= alignof(std::max_align_t)) return __real_malloc(size);
  void* p = nullptr;
  return posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void* allocate_or_throw(std::size_t size, std::size_t align) {
  void* p = allocate(size, align);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// The target is cleared before the count is zeroed and set last, so no allocation compares the new
// target against the old count.
void arm(std::size_t fail_at) {
  g_fail_at.store(0, std::memory_order_relaxed);
  g_count.store(0, std::memory_order_relaxed);
  g_fail_at.store(fail_at, std::memory_order_seq_cst);
}

// The count includes the failed allocation, so a run armed at 3 that stops right after the failure
// reports 3.
std::size_t disarm() {
  g_fail_at.store(0, std::memory_order_seq_cst);
  return g_count.load(std::memory_order_relaxed);
}

}  // namespace tarvolin::test::alloc

// A failing call returns null and, for realloc, leaves the block as it was.
extern "C" {
void* __wrap_malloc(std::size_t size) {
  return tarvolin::test::alloc::fails_now() ? nullptr : __real_malloc(size);
}
void* __wrap_calloc(std::size_t count, std::size_t size) {
  return tarvolin::test::alloc::fails_now() ? nullptr : __real_calloc(count, size);
}
void* __wrap_realloc(void* p, std::size_t size) {
  return tarvolin::test::alloc::fails_now() ? nullptr : __real_realloc(p, size);
}
}

namespace alloc = tarvolin::test::alloc;
constexpr std::size_t kPlain = alignof(std::max_align_t);

void* operator new(std::size_t size) { return alloc::allocate_or_throw(size, kPlain); }
void* operator new[](std::size_t size) { return alloc::allocate_or_throw(size, kPlain); }
void* operator new(std::size_t size, std::align_val_t align) {
  return alloc::allocate_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return alloc::allocate_or_throw(size, static_cast<std::size_t>(align));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return alloc::allocate(size, kPlain);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return alloc::allocate(size, kPlain);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return alloc::allocate(size, static_cast<std::size_t>(align));
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return alloc::allocate(size, static_cast<std::size_t>(align));
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
