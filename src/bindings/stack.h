// Calls that recurse with the query's nesting need a certain stack; a caller
// whose thread has less left runs them on a stack of the module's own, on
// the same thread: it keeps its malloc arena, its C++ runtime data and its
// hold on the interpreter lock, and waits for nobody.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "bindings/work_stack.h"

namespace tarvolin::bindings {
namespace detail {

// The stack the calling thread runs on, [low, high): its own, or one of the
// module's while a call runs there. Both zero until looked up; {0, 1} when
// the system cannot tell, so that no frame falls inside.
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
};
inline constexpr StackBounds kUnknownStack{0, 1};

// Trivially destructible and constant-initialised, so that no access ever
// allocates or registers anything (lazily allocated TLS fails under memory
// limits).
[[gnu::tls_model("initial-exec")]] extern constinit thread_local StackBounds stack_bounds;

// Looks the bounds up and caches them. A lookup the system cannot answer is
// cached as kUnknownStack (without /proc the main thread's bounds cannot be
// read, and asking again would cost every call as much), unless it failed for
// want of memory or descriptors, which may pass. `lookup` is
// pthread_getattr_np's form, for tests.
using GetAttr = int (*)(pthread_t thread, pthread_attr_t* attr);
void find_stack_bounds(GetAttr lookup = nullptr) noexcept;

// Calls body(context) with the stack pointer at `top`, on this thread, and
// returns when it returns; body must not throw. `low` is the stack's lowest
// usable byte, for the sanitizer's bookkeeping.
using SwitchStack = void (*)(void (*body)(void*), void* context, std::uintptr_t low, std::uintptr_t top);
// By a call with the stack pointer set (x86-64 only; null elsewhere), and by
// ucontext (anywhere glibc runs).
extern const SwitchStack switch_by_call;
void switch_by_ucontext(void (*body)(void*), void* context, std::uintptr_t low, std::uintptr_t top);

}  // namespace detail

// Maps `bytes` of fresh stack memory with an inaccessible guard page below;
// returns the lowest usable byte, or null when the system refuses.
using MapStack = void* (*)(std::size_t bytes);
void* map_stack(std::size_t bytes) noexcept;
// Unmaps what map_stack mapped, guard included.
void unmap_stack(void* low, std::size_t bytes) noexcept;

// The module's own stacks, of kWorkStackSize each: each mapped once, on first
// need, and kept for reuse on a free list, since a call that needs one holds
// it only while it runs.
class OwnStacks {
 public:
  // `map` must give what unmap_stack takes back; `how` null: the build's way.
  explicit OwnStacks(MapStack map = map_stack, detail::SwitchStack how = nullptr);
  // Unmaps the stacks; none may be in use.
  ~OwnStacks();

  // The process's, which outlives every call and survives fork.
  static OwnStacks& instance();

  // Runs body(context) on one of the stacks, on the calling thread; while it
  // runs, the thread's stack bounds are that stack's. An exception body
  // throws is caught there and rethrown here. Throws std::bad_alloc, with
  // nothing changed, when no stack is free and none can be mapped.
  void run(void (*body)(void*), void* context);

  // How many stacks were mapped, and how many calls ran on one.
  std::size_t mapped() const noexcept;
  std::size_t calls() const noexcept;

  OwnStacks(const OwnStacks&) = delete;
  OwnStacks& operator=(const OwnStacks&) = delete;

  struct Stack;

 private:
  Stack* take();
  void give_back(Stack* stack) noexcept;

  MapStack map_;
  detail::SwitchStack switch_;
  mutable std::mutex mutex_;
  Stack* free_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t calls_ = 0;

  friend struct OwnStacksFork;
};

// The bytes of stack left below the current frame, or nullopt when unknown:
// the bounds cannot be found, or the frame is not on the thread's own stack
// (a coroutine's or a signal stack).
inline std::optional<std::size_t> stack_room() noexcept {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (detail::stack_bounds.high == 0) detail::find_stack_bounds();
  const detail::StackBounds bounds = detail::stack_bounds;
  if (here <= bounds.low || here >= bounds.high) return std::nullopt;
  return here - bounds.low;
}

// Runs task() and returns its result: inline when the calling thread has
// kStackNeeded left, else on one of `stacks` (the process's when null), still
// on this thread. Exceptions pass through unchanged; std::bad_alloc when no
// stack can be had.
template <class F, class R = std::invoke_result_t<F&>>
R run_where_it_fits(F&& task, OwnStacks* stacks = nullptr) {
  if (const std::optional<std::size_t> room = stack_room(); room && *room >= kStackNeeded) return task();
  OwnStacks& own = stacks != nullptr ? *stacks : OwnStacks::instance();
  if constexpr (std::is_void_v<R>) {
    auto call = [&] { task(); };
    own.run([](void* context) { (*static_cast<decltype(call)*>(context))(); }, &call);
  } else {
    std::optional<R> result;
    auto call = [&] { result.emplace(task()); };
    own.run([](void* context) { (*static_cast<decltype(call)*>(context))(); }, &call);
    return std::move(*result);
  }
}

}  // namespace tarvolin::bindings
