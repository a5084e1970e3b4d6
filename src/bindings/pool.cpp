#include "bindings/pool.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

}  // namespace

// One batch, queued whole: workers take its pieces one at a time by
// index, and the one that takes the last unlinks it, so the queue never points
// at a job whose caller may have returned. Lives on the caller's stack, and
// queueing it allocates nothing.
struct WorkerPool::Job {
  void (*call)(const void* context, std::size_t begin, std::size_t end);
  const void* context;
  std::size_t count;
  std::size_t pieces;
  std::size_t next = 0;  // the next piece to hand out, under Shared::mutex
  Job* later = nullptr;  // the job queued after this one, under Shared::mutex
  // Each finished piece counts `remaining` down; the caller waits for zero.
  std::mutex mutex;
  std::condition_variable done;
  std::size_t remaining;
  std::exception_ptr failure;

  Job(void (*call_)(const void*, std::size_t, std::size_t), const void* context_, std::size_t count_,
      std::size_t pieces_)
      : call(call_), context(context_), count(count_), pieces(pieces_), remaining(pieces_) {}

  // Piece `index` of `pieces` contiguous ranges over [0, count), the first
  // count % pieces of them one item longer.
  std::size_t begin_of(std::size_t index) const {
    return index * (count / pieces) + std::min(index, count % pieces);
  }
  std::size_t end_of(std::size_t index) const { return index + 1 == pieces ? count : begin_of(index + 1); }
};

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable ready;  // a job was queued
  Job* first = nullptr;           // the jobs with pieces left to hand out, oldest first
  Job* last = nullptr;
  // How the worker being started fared with its own state.
  enum class Start { pending, ready, failed } start = Start::pending;
  std::condition_variable started;
  PrepareThread prepare;

  explicit Shared(PrepareThread prepare_) : prepare(prepare_) {}
};

namespace {

void finish(WorkerPool::Job& job, std::exception_ptr failure) {
  std::lock_guard<std::mutex> lock(job.mutex);
  if (failure && !job.failure) job.failure = failure;
  if (--job.remaining == 0) job.done.notify_all();
}

void* worker_main(void* arg) {
  auto* shared = static_cast<WorkerPool::Shared*>(arg);
  const bool prepared = shared->prepare();
  {
    // Notified under the lock: once the starter wakes, this thread has done
    // with the report (a pool without workers frees `shared`).
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->start = prepared ? WorkerPool::Shared::Start::ready : WorkerPool::Shared::Start::failed;
    shared->started.notify_all();
  }
  if (!prepared) return nullptr;  // the thread's exit frees what it made
  for (;;) {
    WorkerPool::Job* job;
    std::size_t index;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->ready.wait(lock, [&] { return shared->first != nullptr; });
      job = shared->first;
      index = job->next++;
      if (job->next == job->pieces) {
        shared->first = job->later;
        if (shared->first == nullptr) shared->last = nullptr;
      }
    }
    std::exception_ptr failure;
    try {
      job->call(job->context, job->begin_of(index), job->end_of(index));
    } catch (...) {
      failure = std::current_exception();
    }
    finish(*job, failure);
  }
  return nullptr;
}

// The address space glibc reserves for a new arena's heap on 64-bit systems;
// it first maps twice as much to align it.
constexpr std::uint64_t kArenaHeap = std::uint64_t{64} << 20;

// The address space the process maps now, from /proc without allocating;
// nullopt when it cannot be read.
std::optional<std::uint64_t> mapped_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[128];
  const ssize_t got = ::read(fd, text, sizeof text);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  std::uint64_t pages = 0;
  auto [end, ec] = std::from_chars(text, text + got, pages);
  if (ec != std::errc() || end == text) return std::nullopt;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Under an address-space limit, a worker (its stack and its arena) is worth
// starting only while as much again as its arena stays for the rest of the
// process, the caller making a batch's results: otherwise the batch would
// fail for lack of memory that a serial loop has, and a worker fewer costs
// only speed. Checked before the thread starts, since glibc keeps the stack
// of a thread that has ended mapped for the next one.
bool room_for_a_worker(std::size_t stack_size) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
  const auto mapped = mapped_bytes();
  if (!mapped) return true;  // the worker's own check of its arena still holds
  return limit.rlim_cur >= *mapped && limit.rlim_cur - *mapped >= stack_size + 2 * kArenaHeap;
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

WorkerPool::WorkerPool(std::size_t workers, std::size_t stack_size, StartThread start, PrepareThread prepare)
    : stack_size_(stack_size), shared_(new Shared(prepare)) {
  while (workers_ < workers) {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->start = Shared::Start::pending;
    }
    if (room_for_a_worker(stack_size_) && start(stack_size_, worker_main, shared_) == 0) {
      std::unique_lock<std::mutex> lock(shared_->mutex);
      shared_->started.wait(lock, [&] { return shared_->start != Shared::Start::pending; });
      // A worker that could not make its own state has exited: the system is
      // short of memory as surely as when it refuses a thread.
      if (shared_->start == Shared::Start::failed) break;
      ++workers_;
    } else if (stack_size_ != kDefaultWorkerStack) {
      // The system refused the stack size asked for, or its limit leaves
      // no room for it: this worker and the rest get the default one.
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
  Job job(
      [](const void* context, std::size_t begin, std::size_t end) {
        (*static_cast<const std::function<void(std::size_t, std::size_t)>*>(context))(begin, end);
      },
      &piece, count, pieces);
  run_job(job);
}

void WorkerPool::run_job(Job& job) {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    (shared_->last ? shared_->last->later : shared_->first) = &job;
    shared_->last = &job;
  }
  shared_->ready.notify_all();
  std::unique_lock<std::mutex> lock(job.mutex);
  job.done.wait(lock, [&] { return job.remaining == 0; });
  if (job.failure) std::rethrow_exception(job.failure);
}

}  // namespace tarvolin::bindings
