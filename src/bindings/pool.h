// The process-wide pool of worker threads that runs batch validation.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "bindings/thread_data.h"
#include "bindings/work_stack.h"

namespace tarvolin::bindings {

// Starts one detached thread running `body(arg)` with a stack of
// `stack_size` bytes; returns 0 or the error number of the failure.
using StartThread = int (*)(std::size_t stack_size, void* (*body)(void*), void* arg);

// The system's way: a detached pthread with that stack size.
int start_detached_thread(std::size_t stack_size, void* (*body)(void*), void* arg);

// Makes a new worker's own state on the worker before it takes any work;
// returns false when it cannot, having freed what it made.
using PrepareThread = bool (*)();

class WorkerPool {
 public:
  // The pool of this process, created on first use with the size and stack
  // size read once from the environment (TARVOLIN_NUM_THREADS, its legacy
  // alias TARVOLIN_THREADS, TARVOLIN_MIN_STACK). A forked child starts anew.
  static WorkerPool& instance();

  // Starts up to `workers` threads with `start`, one after the other, each
  // running `prepare` and reporting before the next starts. A stack size the
  // system refuses, or that an address-space limit leaves no room for, gives
  // way to the default one. The first failure at the default size, the first
  // worker whose `prepare` fails (which then exits), or an address-space
  // limit that would leave the rest of the process less than a worker's
  // malloc arena ends the start-up, and the pool keeps the workers it has
  // (none at worst: then the calling thread does all the work). The workers
  // live until the process ends, whatever becomes of this object.
  WorkerPool(std::size_t workers, std::size_t stack_size, StartThread start = start_detached_thread,
             PrepareThread prepare = prepare_worker_thread);

  std::size_t workers() const { return workers_; }
  // The stack size the workers were started with last.
  std::size_t stack_size() const { return stack_size_; }

  // Runs `piece(begin, end)` over contiguous ranges covering [0, count) on the
  // workers and waits for all of them. Fewer than two items, or a pool
  // without workers, run on the calling thread. The first exception thrown by
  // a piece is rethrown here once every piece has finished.
  void run(std::size_t count, const std::function<void(std::size_t, std::size_t)>& piece);
  // How many pieces run() divides `count` items into.
  std::size_t pieces(std::size_t count) const;

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  struct Shared;
  struct Job;

 private:
  // Queues `job` whole and waits until all its pieces have run.
  void run_job(Job& job);

  std::size_t workers_ = 0;
  std::size_t stack_size_;
  Shared* shared_;  // never freed while a worker holds it: workers live until the process ends
};

// The settings' rules, exposed for tests of the environment handling.
std::size_t pool_size_from(const char* num_threads, const char* legacy, std::size_t processors);
std::size_t stack_size_from(const char* min_stack);

// The stack of a worker when the setting asks for no more: what the deepest
// query the parser accepts needs, with room to spare.
inline constexpr std::size_t kDefaultWorkerStack = kWorkStackSize;
// Validation is bound by the processors, so workers beyond them only cost
// memory and maps; this many per processor still allows a deliberate
// oversubscription and keeps any setting within what a process can start.
inline constexpr std::size_t kMaxWorkersPerProcessor = 4;

}  // namespace tarvolin::bindings
