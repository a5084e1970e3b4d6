// The process-wide pool of worker threads that runs batch validation.
#pragma once

#include <cstddef>
#include <functional>

namespace tarvolin::bindings {

class WorkerPool {
 public:
  // The pool of this process, created on first use with the size and stack
  // size read once from the environment (TARVOLIN_NUM_THREADS, its legacy
  // alias TARVOLIN_THREADS, TARVOLIN_MIN_STACK). A forked child starts anew.
  static WorkerPool& instance();

  std::size_t workers() const { return workers_; }
  std::size_t stack_size() const { return stack_size_; }

  // Runs `piece(begin, end)` over contiguous ranges covering [0, count) on the
  // workers and waits for all of them. Fewer than two items run on the calling
  // thread. The first exception thrown by a piece is rethrown here once every
  // piece has finished.
  void run(std::size_t count, const std::function<void(std::size_t, std::size_t)>& piece);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  struct Shared;

 private:
  WorkerPool(std::size_t workers, std::size_t stack_size);

  std::size_t workers_;
  std::size_t stack_size_;
  Shared* shared_;  // never freed: workers live until the process ends
};

// The settings' rules, exposed for tests of the environment handling.
std::size_t pool_size_from(const char* num_threads, const char* legacy, std::size_t processors);
std::size_t stack_size_from(const char* min_stack);

}  // namespace tarvolin::bindings
