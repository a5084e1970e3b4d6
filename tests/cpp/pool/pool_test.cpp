#include "bindings/pool.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/replaced_new.h"

// Allocation that fails on cue, on the thread that asks for it only.
namespace {
thread_local bool t_refuse_allocation = false;
}  // namespace

void* test_allocate(std::size_t size) noexcept {
  return t_refuse_allocation ? nullptr : std::malloc(size == 0 ? 1 : size);
}

namespace tarvolin::bindings {
namespace {

TEST(PoolSettings, SizeFollowsTheSettingThenItsAlias) {
  struct Case {
    const char* num_threads;
    const char* legacy;
    std::size_t expected;
  };
  const Case cases[] = {
      {"3", nullptr, 3},     {"+5", "9", 5},       {"0", "7", 8},      {nullptr, nullptr, 8},
      {nullptr, "6", 6},     {nullptr, "0", 8},    {nullptr, "x", 8},  {"abc", "4", 4},
      {"-2", "4", 4},        {" 3", nullptr, 8},   {"3 ", "2", 2},     {"", "2", 2},
      {"99999999999999999999999", "2", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pool_size_from(c.num_threads, c.legacy, 8), c.expected)
        << (c.num_threads ? c.num_threads : "(unset)") << " / " << (c.legacy ? c.legacy : "(unset)");
  }
  EXPECT_EQ(pool_size_from(nullptr, nullptr, 0), 1u);
}

TEST(PoolSettings, SizeIsCappedByTheProcessors) {
  const char* huge[] = {"33", "4611686018427387904", "18446744073709551615"};
  for (const char* n : huge) {
    EXPECT_EQ(pool_size_from(n, nullptr, 8), 32u) << n;
    EXPECT_EQ(pool_size_from(nullptr, n, 8), 32u) << n;
  }
  EXPECT_EQ(pool_size_from("32", nullptr, 8), 32u);
  EXPECT_EQ(pool_size_from("9", nullptr, 1), 4u);
  EXPECT_EQ(pool_size_from("9", nullptr, 0), 4u);
}

// Over 2 MiB, or the larger default of a build whose frames need more.
TEST(PoolSettings, StackSizeIsAFloorOverTheDefault) {
  constexpr std::size_t kDefault = kDefaultWorkerStack;
  const std::string below = std::to_string(kDefault - 1);
  const std::string at = std::to_string(kDefault);
  const std::string above = "+" + std::to_string(kDefault + 1);
  const std::string four_times = std::to_string(4 * kDefault);
  struct Case {
    const char* min_stack;
    std::size_t expected;
  };
  const Case cases[] = {
      {nullptr, kDefault},          {"lots", kDefault},
      {"0", kDefault},              {"1", kDefault},
      {"16384", kDefault},          {"131072", kDefault},
      {below.c_str(), kDefault},    {at.c_str(), kDefault},
      {above.c_str(), kDefault + 1}, {four_times.c_str(), 4 * kDefault},
      {"1099511627776", 1099511627776u}, {"99999999999999999999999", kDefault},
  };
  EXPECT_GE(kDefault, std::size_t{2} << 20);
  for (const Case& c : cases) {
    EXPECT_EQ(stack_size_from(c.min_stack), c.expected) << (c.min_stack ? c.min_stack : "(unset)");
  }
}

// Thread creation that fails on cue: refuses stacks above `largest_stack`
// and every thread after the first `threads`; otherwise starts a real one.
struct StartScript {
  std::size_t threads = SIZE_MAX;
  std::size_t largest_stack = SIZE_MAX;
  std::vector<std::size_t> asked;  // the stack size of every attempt
  std::size_t started = 0;
};
StartScript* g_script = nullptr;

int scripted_start(std::size_t stack_size, void* (*body)(void*), void* arg) {
  g_script->asked.push_back(stack_size);
  if (stack_size > g_script->largest_stack || g_script->started == g_script->threads) return EAGAIN;
  ++g_script->started;
  return start_detached_thread(stack_size, body, arg);
}

// Every index exactly once, and the threads the pieces ran on.
std::set<std::thread::id> run_and_check(WorkerPool& pool, std::size_t count) {
  std::vector<int> hits(count, 0);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  pool.run(count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) ++hits[i];
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(hits[i], 1) << "at " << i;
  return threads;
}

TEST(PoolStart, StopsAtTheFirstFailureAndRunsWithTheWorkersItHas) {
  constexpr std::size_t kDefault = kDefaultWorkerStack;
  StartScript script;
  script.threads = 3;
  g_script = &script;
  WorkerPool pool(10, kDefault, scripted_start);
  EXPECT_EQ(pool.workers(), 3u);
  EXPECT_EQ(script.asked, std::vector<std::size_t>(4, kDefault));
  // Only workers ran pieces (which of the three took them is up to them).
  const auto threads = run_and_check(pool, 1000);
  EXPECT_LE(threads.size(), 3u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(PoolStart, WithoutAnyWorkerTheCallingThreadDoesTheWork) {
  StartScript script;
  script.threads = 0;
  g_script = &script;
  WorkerPool pool(4, std::size_t{1} << 40, scripted_start);
  EXPECT_EQ(pool.workers(), 0u);
  // The refused stack was retried once at the default size, then no more.
  EXPECT_EQ(script.asked, (std::vector<std::size_t>{std::size_t{1} << 40, kDefaultWorkerStack}));
  EXPECT_EQ(run_and_check(pool, 1000), std::set<std::thread::id>{std::this_thread::get_id()});
  EXPECT_EQ(pool.pieces(1000), 1u);
  EXPECT_EQ(run_and_check(pool, 0), std::set<std::thread::id>{});
}

TEST(PoolStart, ARefusedStackFallsBackToTheDefault) {
  constexpr std::size_t kDefault = kDefaultWorkerStack;
  constexpr std::size_t kLarge = 4 * kDefaultWorkerStack;
  struct Case {
    std::size_t largest_stack;
    std::size_t threads;
    std::vector<std::size_t> asked;
    std::size_t stack;
  };
  const Case cases[] = {
      // Refused from the start: every worker gets the default.
      {kDefault, SIZE_MAX, {kLarge, kDefault, kDefault, kDefault}, kDefault},
      // Accepted: every worker gets the size asked for.
      {SIZE_MAX, SIZE_MAX, {kLarge, kLarge, kLarge}, kLarge},
  };
  for (const Case& c : cases) {
    StartScript script;
    script.largest_stack = c.largest_stack;
    script.threads = c.threads;
    g_script = &script;
    WorkerPool pool(3, kLarge, scripted_start);
    EXPECT_EQ(pool.workers(), 3u);
    EXPECT_EQ(pool.stack_size(), c.stack);
    EXPECT_EQ(script.asked, c.asked);
    run_and_check(pool, 100);
  }
}

// Worker start-ups that fail on cue: the `fail_at`th worker makes its state
// and then reports failure, so its exit must free what it made (the
// sanitizer build's leak check sees it otherwise).
std::size_t g_prepared = 0;
std::size_t g_fail_at = 0;
bool scripted_prepare() {
  const bool made = prepare_worker_thread();
  return made && ++g_prepared != g_fail_at;
}

std::size_t threads_of_this_process() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// The failed worker exits on its own after reporting; waits for it to be gone
// (a wait, not a measure: the count is what the test checks).
std::size_t threads_once_settled(std::size_t expected) {
  for (int i = 0; i < 2000 && threads_of_this_process() != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return threads_of_this_process();
}

TEST(PoolStart, AWorkerThatCannotMakeItsStateEndsTheStartUpAndExits) {
  constexpr std::size_t kDefault = kDefaultWorkerStack;
  struct Case {
    std::size_t fail_at;
    std::size_t workers;
  };
  const Case cases[] = {{1, 0}, {2, 1}, {4, 3}};
  for (const Case& c : cases) {
    StartScript script;
    g_script = &script;
    g_prepared = 0;
    g_fail_at = c.fail_at;
    const std::size_t before = threads_of_this_process();
    WorkerPool pool(6, kDefault, scripted_start, scripted_prepare);
    EXPECT_EQ(pool.workers(), c.workers) << c.fail_at;
    // No worker is started after the one that failed, and that one is gone.
    EXPECT_EQ(script.started, c.fail_at) << c.fail_at;
    EXPECT_EQ(threads_once_settled(before + c.workers), before + c.workers) << c.fail_at;
    const auto threads = run_and_check(pool, 500);
    if (c.workers == 0) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    } else {
      EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    }
  }
}

TEST(Pool, QueueingAllocatesNothing) {
  // With every allocation on the calling thread refused, a batch is queued
  // whole or not at all: it must run to the end, each index once, since a
  // queue that allocates would fail part-way with pieces already taken.
  WorkerPool pool(8, kDefaultWorkerStack);
  ASSERT_EQ(pool.workers(), 8u);
  std::vector<int> hits(1000, 0);
  const std::function<void(std::size_t, std::size_t)> piece = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) ++hits[i];
  };
  bool threw = false;
  t_refuse_allocation = true;
  try {
    pool.run(hits.size(), piece);
    pool.run(hits.size(), piece);
  } catch (...) {
    threw = true;  // noted only: reporting allocates
  }
  t_refuse_allocation = false;
  ASSERT_FALSE(threw);
  for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i], 2) << "at " << i;
}

TEST(Pool, KeepsTheDivisionIntoPieces) {
  // Piece i of n over `count` items: count / n items, one more for the
  // first count % n of them, in index order.
  WorkerPool pool(3, kDefaultWorkerStack);
  ASSERT_EQ(pool.workers(), 3u);
  for (std::size_t count : {2u, 11u, 12u, 13u, 1001u}) {
    std::mutex mutex;
    std::set<std::pair<std::size_t, std::size_t>> ranges;
    pool.run(count, [&](std::size_t b, std::size_t e) {
      std::lock_guard<std::mutex> lock(mutex);
      ranges.emplace(b, e);
    });
    const std::size_t n = pool.pieces(count);
    EXPECT_EQ(n, std::min<std::size_t>(12, count));
    std::set<std::pair<std::size_t, std::size_t>> expected;
    for (std::size_t i = 0, begin = 0; i < n; ++i) {
      const std::size_t end = begin + count / n + (i < count % n ? 1 : 0);
      expected.emplace(begin, end);
      begin = end;
    }
    EXPECT_EQ(ranges, expected) << count;
  }
}

TEST(Pool, CoversEveryIndexOnceInContiguousRanges) {
  WorkerPool& pool = WorkerPool::instance();
  EXPECT_GE(pool.workers(), 1u);
  for (std::size_t count : {0u, 1u, 2u, 3u, 17u, 1000u}) {
    std::vector<int> hits(count, 0);
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    pool.run(count, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) ++hits[i];
      std::lock_guard<std::mutex> lock(mutex);
      ranges.emplace_back(begin, end);
    });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i], 1) << count << " at " << i;
    for (auto [b, e] : ranges) EXPECT_LT(b, e);
    EXPECT_EQ(ranges.size(), pool.pieces(count)) << count;
  }
}

TEST(Pool, SmallBatchRunsOnTheCallingThread) {
  std::thread::id seen;
  WorkerPool::instance().run(1, [&](std::size_t, std::size_t) { seen = std::this_thread::get_id(); });
  EXPECT_EQ(seen, std::this_thread::get_id());
}

TEST(Pool, FailureWaitsForTheOtherPiecesAndSurfacesInTheCaller) {
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> failed_share{0};
  EXPECT_THROW(WorkerPool::instance().run(64,
                                          [&](std::size_t begin, std::size_t end) {
                                            if (begin == 0) {
                                              failed_share = end;
                                              throw std::runtime_error("fault");
                                            }
                                            std::this_thread::yield();
                                            done += end - begin;
                                          }),
               std::runtime_error);
  // Every other piece had finished by the time the failure surfaced.
  EXPECT_EQ(done.load() + failed_share.load(), 64u);
  // The pool stays usable after a failed batch.
  std::atomic<std::size_t> total{0};
  WorkerPool::instance().run(100, [&](std::size_t b, std::size_t e) { total += e - b; });
  EXPECT_EQ(total.load(), 100u);
}

TEST(Pool, ConcurrentBatchesShareThePool) {
  std::vector<std::thread> callers;
  std::atomic<std::size_t> total{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int r = 0; r < 20; ++r) {
        WorkerPool::instance().run(50, [&](std::size_t b, std::size_t e) { total += e - b; });
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(total.load(), 4u * 20 * 50);
}

}  // namespace
}  // namespace tarvolin::bindings
