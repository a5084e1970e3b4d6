// The C++ runtime's per-thread data is made only with memory for it: before
// a thread first uses it, a block is allocated for each loaded image whose
// thread-local block the thread does not have yet, so that glibc, which
// allocates those blocks on first use and ends the process when it cannot,
// finds them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <thread>

#include "bindings/thread_data.h"
#include "failing_allocator.h"

namespace tarvolin::test {
namespace {

// The test's image (tests/fixtures/tls_image.c), loaded once: every other
// image of this program has its thread-local data in each thread's static
// block, which glibc makes with the thread.
using ImageData = char* (*)();
ImageData image_data() {
  static const ImageData data = [] {
    void* handle = dlopen(TARVOLIN_TLS_IMAGE, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return ImageData{};
    return reinterpret_cast<ImageData>(dlsym(handle, "tls_image_data"));
  }();
  return data;
}

// How many allocations make_exception_data makes on the calling thread.
std::size_t probed() {
  alloc::arm(0);
  EXPECT_TRUE(bindings::make_exception_data());
  return alloc::disarm();
}

TEST(ThreadData, ProbesTheImagesWhoseBlockTheThreadLacks) {
  const ImageData data = image_data();
  ASSERT_NE(data, nullptr) << dlerror();
  std::thread([&] {
    EXPECT_EQ(probed(), 1u) << "the test's image alone";
    EXPECT_NE(data(), nullptr);  // glibc allocates the block here
    EXPECT_EQ(probed(), 0u) << "every image's block is there";
  }).join();
}

// With any of the probe's allocations failing, nothing is made and the answer
// is false, so that the caller can refuse the call instead of the loader
// ending the process.
TEST(ThreadData, IsMadeOnlyWithMemoryForIt) {
  ASSERT_NE(image_data(), nullptr) << dlerror();
  std::size_t probes = 0;
  std::thread([&] { probes = probed(); }).join();
  EXPECT_GE(probes, 1u);
  for (std::size_t fail_at = 1; fail_at <= probes; ++fail_at) {
    std::thread([&] {
      alloc::arm(fail_at);
      const bool made = bindings::make_exception_data();
      const std::size_t allocations = alloc::disarm();
      EXPECT_FALSE(made) << fail_at;
      EXPECT_EQ(allocations, fail_at) << "nothing after the failed probe";
      EXPECT_TRUE(bindings::make_exception_data());
    }).join();
  }
}

}  // namespace
}  // namespace tarvolin::test
