#include "bindings/thread_data.h"

#include "parser/grammar.h"

#include <link.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <exception>

namespace tarvolin::bindings {
namespace {

// glibc's request for an image's thread-local block: the segment's size, and
// as much again as its alignment where malloc's own does not cover it, to
// align the block by hand.
std::size_t block_request(const ElfW(Phdr)& segment) {
  const std::size_t align = segment.p_align;
  const bool malloc_aligns = (align & (align - 1)) == 0 && align <= alignof(std::max_align_t);
  return malloc_aligns ? segment.p_memsz : segment.p_memsz + align;
}

// The blocks held, each holding the address of the one held before, so that
// any number of images is probed without storage of the probe's own.
struct Held {
  void* last = nullptr;
  bool failed = false;
};

int hold_block(dl_phdr_info* info, std::size_t, void* arg) {
  auto& held = *static_cast<Held*>(arg);
  // glibc fills in the data of an image with thread-local storage only where
  // this thread has its block: a static one, or one allocated before.
  if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data != nullptr) return 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_TLS || segment.p_memsz == 0) continue;
    void* block = std::malloc(block_request(segment));
    if (block == nullptr) {
      held.failed = true;
      return 1;  // stops the walk
    }
    if (malloc_usable_size(block) < sizeof(void*)) {
      // Too small to hold the link (never so with glibc's own malloc): it
      // still leaves one block of its size behind.
      std::free(block);
    } else {
      *static_cast<void**>(block) = held.last;
      held.last = block;
    }
  }
  return 0;
}

// A small block is this large only when malloc mapped it on its own, which
// glibc does for a thread that could not get an arena (under an address-space
// limit, when the arena's heap cannot be reserved); such a thread tries again
// for one, and maps and unmaps, on every allocation.
constexpr std::size_t kMappedOnItsOwn = 1024;

}  // namespace

bool make_exception_data() noexcept {
  // All are held at once, so that images asking for the same size each find
  // a block; each freed block is kept by the thread's cache for the next
  // request of its size, which is glibc's when it allocates the data.
  Held held;
  dl_iterate_phdr(hold_block, &held);
  while (void* block = held.last) {
    held.last = *static_cast<void**>(block);
    std::free(block);
  }
  if (held.failed) return false;
  // The call is declared pure: the volatile keeps the compiler from
  // dropping it.
  [[maybe_unused]] volatile int in_flight = std::uncaught_exceptions();
  return true;
}

bool prepare_worker_thread() {
  // The thread's first allocation: glibc gives the thread an arena here, or
  // leaves it without one.
  void* probe = std::malloc(1);
  if (probe == nullptr) return false;
  const std::size_t usable = malloc_usable_size(probe);
  std::free(probe);
  if (usable >= kMappedOnItsOwn) return false;
  // Made now, from the arena, rather than at the first throw.
  return make_exception_data() && parser::prepare_thread_storage();
}

}  // namespace tarvolin::bindings
