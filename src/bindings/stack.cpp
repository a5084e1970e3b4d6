#include "bindings/stack.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TARVOLIN_FIBER_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVOLIN_FIBER_ANNOTATIONS 1
#endif
#endif
#ifdef TARVOLIN_FIBER_ANNOTATIONS
#include <sanitizer/common_interface_defs.h>
#endif

namespace tarvolin::bindings {
namespace detail {

[[gnu::tls_model("initial-exec")]] constinit thread_local StackBounds stack_bounds{};

void find_stack_bounds(GetAttr lookup) noexcept {
  pthread_attr_t attr;
  if (const int error = (lookup != nullptr ? lookup : pthread_getattr_np)(pthread_self(), &attr); error != 0) {
    // For the main thread glibc reads /proc/self/maps, which may be missing
    // for good or, for want of memory or descriptors, only for now.
    if (error != ENOMEM && error != EMFILE && error != ENFILE && error != EAGAIN) stack_bounds = kUnknownStack;
    return;
  }
  void* address = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  const bool found = pthread_attr_getstack(&attr, &address, &size) == 0 &&
                     pthread_attr_getguardsize(&attr, &guard) == 0 && size > guard;
  pthread_attr_destroy(&attr);
  if (!found) {
    stack_bounds = kUnknownStack;
    return;
  }
  // The guard is counted out whether or not the size includes it: at worst
  // the room looks a few pages smaller than it is.
  const auto low = reinterpret_cast<std::uintptr_t>(address);
  stack_bounds = StackBounds{low + guard, low + size};
}

namespace {

// The sanitizer keeps the bounds of the stack it believes the thread runs on;
// it is told of each switch, both ways, or it would take the other stack's
// frames for overflows.
struct Fiber {
  void (*body)(void*);
  void* context;
  const void* caller_bottom = nullptr;
  std::size_t caller_size = 0;
};

void fiber_entry(void* arg) noexcept {
  auto* fiber = static_cast<Fiber*>(arg);
#ifdef TARVOLIN_FIBER_ANNOTATIONS
  __sanitizer_finish_switch_fiber(nullptr, &fiber->caller_bottom, &fiber->caller_size);
#endif
  fiber->body(fiber->context);
#ifdef TARVOLIN_FIBER_ANNOTATIONS
  // Null: this stack's frames are done with.
  __sanitizer_start_switch_fiber(nullptr, fiber->caller_bottom, fiber->caller_size);
#endif
}

// Runs `go(fiber)`, which switches to [low, top) and calls fiber_entry there.
template <class Go>
void switch_annotated(void (*body)(void*), void* context, std::uintptr_t low, std::uintptr_t top, Go&& go) {
  Fiber fiber{body, context};
#ifdef TARVOLIN_FIBER_ANNOTATIONS
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, reinterpret_cast<const void*>(low), top - low);
#else
  (void)low;
  (void)top;
#endif
  go(&fiber);
#ifdef TARVOLIN_FIBER_ANNOTATIONS
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
}

}  // namespace
}  // namespace detail
}  // namespace tarvolin::bindings

#if defined(__x86_64__) && defined(__ELF__)
// tarvolin_call_on_stack(context, body, top): saves the stack pointer in the
// frame pointer, which body preserves, moves it to `top` (16-byte aligned,
// so that body starts aligned after the call), calls body(context) and moves
// it back. The unwind rules follow the frame pointer, so a backtrace taken on
// the new stack runs on into the caller's frames.
#if defined(__CET__) && (__CET__ & 1)
#define TARVOLIN_ENDBR "endbr64\n"
#else
#define TARVOLIN_ENDBR ""
#endif
asm(R"(
    .text
    .p2align 4
    .globl tarvolin_call_on_stack
    .hidden tarvolin_call_on_stack
    .type tarvolin_call_on_stack, @function
tarvolin_call_on_stack:
    .cfi_startproc
)" TARVOLIN_ENDBR R"(
    pushq %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset %rbp, 0
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rdx, %rsp
    callq *%rsi
    movq %rbp, %rsp
    .cfi_def_cfa_register %rsp
    popq %rbp
    .cfi_adjust_cfa_offset -8
    .cfi_restore %rbp
    retq
    .cfi_endproc
    .size tarvolin_call_on_stack, .-tarvolin_call_on_stack
)");
#undef TARVOLIN_ENDBR
extern "C" void tarvolin_call_on_stack(void* context, void (*body)(void*) noexcept, std::uintptr_t top);

namespace tarvolin::bindings::detail {
namespace {
void switch_by_call_x86_64(void (*body)(void*), void* context, std::uintptr_t low, std::uintptr_t top) {
  switch_annotated(body, context, low, top, [&](Fiber* fiber) { tarvolin_call_on_stack(fiber, fiber_entry, top); });
}
}  // namespace
const SwitchStack switch_by_call = switch_by_call_x86_64;
constexpr SwitchStack kBuildsSwitch = switch_by_call_x86_64;
}  // namespace tarvolin::bindings::detail
#else
namespace tarvolin::bindings::detail {
const SwitchStack switch_by_call = nullptr;
constexpr SwitchStack kBuildsSwitch = switch_by_ucontext;
}  // namespace tarvolin::bindings::detail
#endif

namespace tarvolin::bindings {
namespace detail {
namespace {

// makecontext passes int arguments only: the pointer goes in two halves.
void ucontext_entry(unsigned high, unsigned low) {
  const auto address = (static_cast<std::uintptr_t>(high) << 32) | low;
  fiber_entry(reinterpret_cast<Fiber*>(address));
}

}  // namespace

void switch_by_ucontext(void (*body)(void*), void* context, std::uintptr_t low, std::uintptr_t top) {
  switch_annotated(body, context, low, top, [&](Fiber* fiber) {
    ucontext_t caller;
    ucontext_t callee;
    // Neither fails on a valid context (glibc's only error is an invalid
    // argument); a null link would end the thread at the entry's return.
    getcontext(&callee);
    callee.uc_stack.ss_sp = reinterpret_cast<void*>(low);
    callee.uc_stack.ss_size = top - low;
    callee.uc_link = &caller;
    const auto address = reinterpret_cast<std::uintptr_t>(fiber);
    using Entry = void (*)();
    makecontext(&callee, reinterpret_cast<Entry>(reinterpret_cast<void (*)(unsigned, unsigned)>(ucontext_entry)),
                2, static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xffffffffu));
    swapcontext(&caller, &callee);
  });
}

}  // namespace detail

// ---------------------------------------------------------------------------
// The stacks

namespace {

std::size_t page_size() noexcept {
  static const std::size_t size = [] {
    const long got = ::sysconf(_SC_PAGESIZE);
    return got > 0 ? static_cast<std::size_t>(got) : std::size_t{4096};
  }();
  return size;
}

}  // namespace

// Lives at the top of its own mapping; the usable stack ends below it.
struct OwnStacks::Stack {
  Stack* next;
  std::uintptr_t low;
};

void* map_stack(std::size_t bytes) noexcept {
  const std::size_t guard = page_size();
  void* mapping =
      ::mmap(nullptr, guard + bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  if (::mprotect(mapping, guard, PROT_NONE) != 0) {
    ::munmap(mapping, guard + bytes);
    return nullptr;
  }
  return static_cast<char*>(mapping) + guard;
}

void unmap_stack(void* low, std::size_t bytes) noexcept {
  const std::size_t guard = page_size();
  ::munmap(static_cast<char*>(low) - guard, guard + bytes);
}

OwnStacks::OwnStacks(MapStack map, detail::SwitchStack how)
    : map_(map),
      switch_(how != nullptr ? how : detail::kBuildsSwitch) {}

OwnStacks::~OwnStacks() {
  while (Stack* stack = free_) {
    free_ = stack->next;
    unmap_stack(reinterpret_cast<void*>(stack->low), kWorkStackSize);
  }
}

namespace {
OwnStacks* g_own_stacks = nullptr;
}  // namespace

// Held across fork, so that the child finds the free list whole; a stack
// another thread held then is lost to the child, which has this thread only.
struct OwnStacksFork {
  static void before() { g_own_stacks->mutex_.lock(); }
  static void after() { g_own_stacks->mutex_.unlock(); }
};

OwnStacks& OwnStacks::instance() {
  static OwnStacks* const stacks = [] {
    g_own_stacks = new OwnStacks;  // lives to the end: calls may run while the process exits
    pthread_atfork(OwnStacksFork::before, OwnStacksFork::after, OwnStacksFork::after);
    return g_own_stacks;
  }();
  return *stacks;
}

OwnStacks::Stack* OwnStacks::take() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Stack* stack = free_) {
      free_ = stack->next;
      ++calls_;
      return stack;
    }
  }
  // Mapped outside the lock, since the system may take its time.
  void* low = map_(kWorkStackSize);
  if (low == nullptr) throw std::bad_alloc();
  auto* stack = reinterpret_cast<Stack*>(static_cast<char*>(low) + kWorkStackSize - sizeof(Stack));
  stack->next = nullptr;
  stack->low = reinterpret_cast<std::uintptr_t>(low);
  std::lock_guard<std::mutex> lock(mutex_);
  ++mapped_;
  ++calls_;
  return stack;
}

void OwnStacks::give_back(Stack* stack) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  stack->next = free_;
  free_ = stack;
}

namespace {

struct Call {
  void (*body)(void*);
  void* context;
  std::exception_ptr failure;
};

// On the module's stack: nothing may unwind past this frame. Only native
// work runs here, never a call that may take the interpreter lock back, so
// the interpreter never ends the thread (a forced unwind) on this stack.
void run_call(void* arg) {
  auto* call = static_cast<Call*>(arg);
  try {
    call->body(call->context);
  } catch (...) {
    call->failure = std::current_exception();
  }
}

}  // namespace

void OwnStacks::run(void (*body)(void*), void* context) {
  Stack* stack = take();
  // The frames above the record keep 16-byte alignment.
  const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(stack) & ~std::uintptr_t{15};
  const detail::StackBounds caller = detail::stack_bounds;
  detail::stack_bounds = detail::StackBounds{stack->low, top};
  Call call{body, context, nullptr};
  switch_(run_call, &call, stack->low, top);
  detail::stack_bounds = caller;
  give_back(stack);
  if (call.failure) std::rethrow_exception(call.failure);
}

std::size_t OwnStacks::mapped() const noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  return mapped_;
}

std::size_t OwnStacks::calls() const noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

}  // namespace tarvolin::bindings
