#include "bindings/pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>

namespace tarvolin::bindings {
namespace {

// A decimal number with an optional leading '+', nothing else around it.
std::optional<std::size_t> parse_count(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view s(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::size_t logical_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// One batch: its pieces count down a latch that the calling thread waits on.
struct Job {
  const std::function<void(std::size_t, std::size_t)>* piece;
  std::mutex mutex;
  std::condition_variable done;
  std::size_t remaining = 0;
  std::exception_ptr failure;
};

struct Task {
  Job* job;
  std::size_t begin;
  std::size_t end;
};

}  // namespace

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Task> tasks;
};

namespace {

void finish(Job& job, std::exception_ptr failure) {
  std::lock_guard<std::mutex> lock(job.mutex);
  if (failure && !job.failure) job.failure = failure;
  if (--job.remaining == 0) job.done.notify_all();
}

void* worker_main(void* arg) {
  auto* shared = static_cast<WorkerPool::Shared*>(arg);
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->ready.wait(lock, [&] { return !shared->tasks.empty(); });
      task = shared->tasks.front();
      shared->tasks.pop_front();
    }
    std::exception_ptr failure;
    try {
      (*task.job->piece)(task.begin, task.end);
    } catch (...) {
      failure = std::current_exception();
    }
    finish(*task.job, failure);
  }
  return nullptr;
}

std::atomic<WorkerPool*> g_pool{nullptr};
// Guards creation; held across fork so the child sees a consistent state.
std::mutex* g_create = new std::mutex;

void before_fork() { g_create->lock(); }
void after_fork_parent() { g_create->unlock(); }
void after_fork_child() {
  // The workers did not survive the fork: forget the old pool (its memory is
  // left as it is, since its mutexes may be held by threads that are gone).
  g_pool.store(nullptr, std::memory_order_relaxed);
  g_create = new std::mutex;
}

}  // namespace

std::size_t pool_size_from(const char* num_threads, const char* legacy, std::size_t processors) {
  if (processors == 0) processors = 1;
  std::size_t asked = processors;
  if (auto n = parse_count(num_threads)) {
    if (*n > 0) asked = *n;
  } else if (auto alias = parse_count(legacy); alias && *alias > 0) {
    asked = *alias;
  }
  return std::min(asked, kMaxWorkersPerProcessor * processors);
}

// A floor, not an exact size: a smaller value (0 included) would leave the
// workers too little stack for the deepest query the parser accepts.
std::size_t stack_size_from(const char* min_stack) {
  auto n = parse_count(min_stack);
  return n && *n > kDefaultWorkerStack ? *n : kDefaultWorkerStack;
}

int start_detached_thread(std::size_t stack_size, void* (*body)(void*), void* arg) {
  pthread_attr_t attr;
  if (int error = pthread_attr_init(&attr)) return error;
  int error = pthread_attr_setstacksize(&attr, stack_size);
  if (error == 0) error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (error == 0) error = pthread_create(&thread, &attr, body, arg);
  pthread_attr_destroy(&attr);
  return error;
}

WorkerPool::WorkerPool(std::size_t workers, std::size_t stack_size, StartThread start)
    : stack_size_(stack_size), shared_(new Shared) {
  while (workers_ < workers) {
    if (start(stack_size_, worker_main, shared_) == 0) {
      ++workers_;
    } else if (stack_size_ != kDefaultWorkerStack) {
      // The system refused the stack size asked for (too large for its
      // memory or limits): this worker and the rest get the default one.
      stack_size_ = kDefaultWorkerStack;
    } else {
      break;  // the pool runs with the workers it has
    }
  }
  if (workers_ == 0) {
    delete shared_;  // no worker holds it, and run() will not need it
    shared_ = nullptr;
  }
}

WorkerPool& WorkerPool::instance() {
  if (WorkerPool* pool = g_pool.load(std::memory_order_acquire)) return *pool;
  static std::once_flag atfork_once;
  std::call_once(atfork_once, [] { pthread_atfork(before_fork, after_fork_parent, after_fork_child); });
  std::lock_guard<std::mutex> lock(*g_create);
  if (WorkerPool* pool = g_pool.load(std::memory_order_acquire)) return *pool;
  std::size_t workers = pool_size_from(std::getenv("TARVOLIN_NUM_THREADS"), std::getenv("TARVOLIN_THREADS"),
                                       logical_processors());
  auto* pool = new WorkerPool(workers, stack_size_from(std::getenv("TARVOLIN_MIN_STACK")));
  g_pool.store(pool, std::memory_order_release);
  return *pool;
}

std::size_t WorkerPool::pieces(std::size_t count) const {
  if (count < 2 || workers_ == 0) return count == 0 ? 0 : 1;
  // A few pieces per worker even out queries of very different lengths while
  // each piece stays a contiguous range validated in index order.
  return std::min(workers_ * 4, count);
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t, std::size_t)>& piece) {
  const std::size_t pieces = this->pieces(count);
  if (pieces <= 1) {
    if (pieces == 1) piece(0, count);
    return;
  }
  Job job;
  job.piece = &piece;
  job.remaining = pieces;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < pieces; ++i) {
      std::size_t end = begin + count / pieces + (i < count % pieces ? 1 : 0);
      shared_->tasks.push_back(Task{&job, begin, end});
      begin = end;
    }
  }
  shared_->ready.notify_all();
  std::unique_lock<std::mutex> lock(job.mutex);
  job.done.wait(lock, [&] { return job.remaining == 0; });
  if (job.failure) std::rethrow_exception(job.failure);
}

bool WorkerPool::run_on_worker(const std::function<void()>& task) {
  if (workers_ == 0) return false;
  // One piece of one item on the batch queue.
  const std::function<void(std::size_t, std::size_t)> piece = [&task](std::size_t, std::size_t) { task(); };
  Job job;
  job.piece = &piece;
  job.remaining = 1;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->tasks.push_back(Task{&job, 0, 1});
  }
  shared_->ready.notify_one();
  std::unique_lock<std::mutex> lock(job.mutex);
  job.done.wait(lock, [&] { return job.remaining == 0; });
  if (job.failure) std::rethrow_exception(job.failure);
  return true;
}

}  // namespace tarvolin::bindings
