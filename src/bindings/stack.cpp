#include "bindings/stack.h"

#include <atomic>
#include <exception>
#include <new>

namespace tarvolin::bindings {
namespace detail {

[[gnu::tls_model("initial-exec")]] constinit thread_local StackBounds stack_bounds{};

bool find_stack_bounds() noexcept {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* address = nullptr;
  std::size_t size = 0;
  std::size_t guard = 0;
  const bool found = pthread_attr_getstack(&attr, &address, &size) == 0 &&
                     pthread_attr_getguardsize(&attr, &guard) == 0 && size > guard;
  pthread_attr_destroy(&attr);
  if (!found) return false;
  // The guard is counted out whether or not the size includes it: at worst
  // the room looks a few pages smaller than it is.
  const auto low = reinterpret_cast<std::uintptr_t>(address);
  stack_bounds = StackBounds{low + guard, low + size};
  return true;
}

}  // namespace detail

namespace {

std::atomic<std::size_t> run_elsewhere_count{0};

struct OneOff {
  const std::function<void()>* task;
  std::exception_ptr failure;
};

void* one_off_main(void* arg) {
  auto* job = static_cast<OneOff*>(arg);
  try {
    (*job->task)();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void run_elsewhere(const std::function<void()>& task, WorkerPool& pool, detail::StartJoinable start) {
  run_elsewhere_count.fetch_add(1, std::memory_order_relaxed);
  if (pool.run_on_worker(task)) return;
  OneOff job{&task, nullptr};
  pthread_t thread;
  if (start(kDefaultWorkerStack, one_off_main, &job, &thread) != 0) throw std::bad_alloc();
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
}

std::size_t calls_run_elsewhere() noexcept { return run_elsewhere_count.load(std::memory_order_relaxed); }

}  // namespace tarvolin::bindings
