#include "bindings/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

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

TEST(PoolSettings, StackSizeDefaultsToTwoMebibytes) {
  EXPECT_EQ(stack_size_from(nullptr), 2u * 1024 * 1024);
  EXPECT_EQ(stack_size_from("8388608"), 8388608u);
  EXPECT_EQ(stack_size_from("lots"), 2u * 1024 * 1024);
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
