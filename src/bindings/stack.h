// Calls that recurse with the query's nesting need a certain stack; a caller
// whose thread has less left runs them on a thread that has enough.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "bindings/pool.h"

namespace tarvolin::bindings {

// The stack a validate or parse_query call may need below the caller's frame:
// the deepest query the parser accepts takes about 250 KB in an optimised
// build (EXISTS nested to the limit, the worst kind) and 1.4 MB with
// AddressSanitizer as GCC builds it (0.6 MB as Clang does), whose frames
// are larger. Half as much again (a third with the sanitizer) is kept for
// what those figures do not cover.
#if defined(__SANITIZE_ADDRESS__)
#define TARVOLIN_STACK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVOLIN_STACK_SANITIZED 1
#endif
#endif
#ifdef TARVOLIN_STACK_SANITIZED
inline constexpr bool kStackSanitized = true;
inline constexpr std::size_t kStackNeeded = 1792 * 1024;
#else
inline constexpr bool kStackSanitized = false;
inline constexpr std::size_t kStackNeeded = 384 * 1024;
#endif
#undef TARVOLIN_STACK_SANITIZED

namespace detail {

// The calling thread's usable stack, [low, high); both zero until looked up.
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};

// Trivially destructible and constant-initialised, so that no access ever
// allocates or registers anything (lazily allocated TLS fails under memory
// limits).
[[gnu::tls_model("initial-exec")]] extern constinit thread_local StackBounds stack_bounds;

// Looks the bounds up and caches them; false, caching nothing, when the
// system cannot tell (for the main thread it reads /proc).
bool find_stack_bounds() noexcept;

// Starts a joinable thread running `body(arg)` with a stack of `stack_size`
// bytes, as start_thread does; returns 0 or the error number of the failure.
using StartJoinable = int (*)(std::size_t stack_size, void* (*body)(void*), void* arg, pthread_t* thread);

}  // namespace detail

// The bytes of stack left below the current frame, or nullopt when unknown:
// the bounds cannot be found, or the frame is not on the thread's own stack
// (a coroutine's or a signal stack).
inline std::optional<std::size_t> stack_room() noexcept {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (detail::stack_bounds.high == 0 && !detail::find_stack_bounds()) return std::nullopt;
  const detail::StackBounds bounds = detail::stack_bounds;
  if (here <= bounds.low || here >= bounds.high) return std::nullopt;
  return here - bounds.low;
}

// Runs task() on a worker of `pool`, else (no workers) on a one-off thread
// with the default worker stack, started by `start` and joined; throws
// std::bad_alloc when that thread cannot be started. Exceptions from the task
// pass through unchanged.
void run_elsewhere(const std::function<void()>& task, WorkerPool& pool,
                   detail::StartJoinable start = start_thread);

// How many tasks run_elsewhere was given (each call of run_where_it_fits
// that did not run inline), for tests.
std::size_t calls_run_elsewhere() noexcept;

// Runs task() and returns its result: inline when the calling thread has
// kStackNeeded left, else elsewhere as run_elsewhere does with the process's
// pool. The task must not touch Python objects, since it may run on another
// thread.
template <class F, class R = std::invoke_result_t<F&>>
R run_where_it_fits(F&& task) {
  if (const std::optional<std::size_t> room = stack_room(); room && *room >= kStackNeeded) return task();
  if constexpr (std::is_void_v<R>) {
    run_elsewhere(std::function<void()>(std::ref(task)), WorkerPool::instance());
  } else {
    std::optional<R> result;
    run_elsewhere([&] { result.emplace(task()); }, WorkerPool::instance());
    return std::move(*result);
  }
}

}  // namespace tarvolin::bindings
