// Loaded with LD_PRELOAD: once armed with n, counts the process's
// allocations and fails the n-th one (none when n is 0), as malloc does when
// memory has run out. While recording, it also notes each allocation's
// thread, size and caller, and whether the dynamic loader made it. Armed
// with a thread instead, it fails that thread's n-th allocation, or ends the
// thread at its next one.
// Passes through to glibc's own entry points rather than to what dlsym
// finds, since dlsym allocates.
#define _GNU_SOURCE
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_bool armed;
static atomic_size_t count;
static atomic_size_t fail_at;

// The dynamic loader's code, [low, high). It allocates a thread's dynamic
// thread-local data on first use and ends the process when that fails,
// which nothing in the process can catch or prevent, so its allocations
// are neither failed nor counted.
static uintptr_t loader_low;
static uintptr_t loader_high;

static int find_loader(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  const uintptr_t base = *(const uintptr_t*)data;
  uintptr_t low = UINTPTR_MAX;
  uintptr_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + segment->p_vaddr;
    if (start < low) low = start;
    if (start + segment->p_memsz > high) high = start + segment->p_memsz;
  }
  if (base < low || base >= high) return 0;
  loader_low = low;
  loader_high = high;
  return 1;
}

// AT_BASE is where the kernel mapped the program's interpreter.
__attribute__((constructor)) static void locate_loader(void) {
  uintptr_t base = (uintptr_t)getauxval(AT_BASE);
  if (base != 0) dl_iterate_phdr(find_loader, &base);
}

static bool from_loader(const void* caller) {
  const uintptr_t from = (uintptr_t)caller;
  return from >= loader_low && from < loader_high;
}

// What recording notes: every successful allocation, up to a fixed number of
// them (so that noting allocates nothing); the rest are only counted.
struct allocation {
  uintptr_t thread;  // the system's id, which a later thread does not reuse at once
  size_t size;
  uintptr_t caller;
  int from_loader;
};
#define RECORDED_MOST 8192
static struct allocation recorded[RECORDED_MOST];
static atomic_bool recording;
static atomic_size_t recorded_count;

static void* noted(const void* caller, size_t size, void* block) {
  if (block == NULL || !atomic_load_explicit(&recording, memory_order_acquire)) return block;
  const size_t at = atomic_fetch_add_explicit(&recorded_count, 1, memory_order_relaxed);
  if (at < RECORDED_MOST) {
    recorded[at] = (struct allocation){(uintptr_t)gettid(), size, (uintptr_t)caller, from_loader(caller)};
  }
  return block;
}

void failing_malloc_record(int on) {
  if (on) atomic_store(&recorded_count, 0);
  atomic_store(&recording, on != 0);
}

// The allocations noted since recording began, at most RECORDED_MOST of
// them in `out`; returns how many there were.
size_t failing_malloc_recorded(struct allocation* out, size_t most) {
  const size_t count = atomic_load(&recorded_count);
  for (size_t i = 0; i < count && i < most && i < RECORDED_MOST; ++i) out[i] = recorded[i];
  return count;
}

// The thread whose allocation fails when `failing_countdown` reaches 0, and
// the thread to end at its next allocation with what it gives up first (the
// system's ids, 0 for none).
static atomic_int failing_thread;
static atomic_size_t failing_countdown;
static atomic_int ending;
static void* (*ending_releases)(void);

// Fails the n-th allocation of thread `tid` from now.
void failing_malloc_fail_on(int tid, size_t n) {
  atomic_store(&failing_countdown, n);
  atomic_store(&failing_thread, tid);
}

// Ends thread `tid` at its next allocation the way the interpreter ends a
// thread at exit: `release` gives up what the thread holds (the interpreter
// lock, with PyEval_SaveThread), then pthread_exit unwinds its stack.
void failing_malloc_end_thread(int tid, void* (*release)(void)) {
  ending_releases = release;
  atomic_store(&ending, tid);
}

// Ends the calling thread now, in the same way; called from Python code
// through ctypes.PyDLL, which keeps the lock for the call.
void failing_malloc_end_this_thread(void* (*release)(void)) {
  release();
  pthread_exit(NULL);
}

// Whether `slot` names the calling thread.
static bool names_this_thread(atomic_int* slot, const void* caller) {
  const int tid = atomic_load_explicit(slot, memory_order_acquire);
  return tid != 0 && tid == gettid() && !from_loader(caller);
}

static bool fails_now(const void* caller) {
  if (names_this_thread(&ending, caller)) {
    atomic_store(&ending, 0);
    failing_malloc_end_this_thread(ending_releases);
  }
  if (names_this_thread(&failing_thread, caller) && atomic_fetch_sub(&failing_countdown, 1) == 1) {
    atomic_store(&failing_thread, 0);
    errno = ENOMEM;
    return true;
  }
  if (!atomic_load_explicit(&armed, memory_order_acquire)) return false;
  if (from_loader(caller)) return false;
  const size_t n = atomic_fetch_add_explicit(&count, 1, memory_order_relaxed) + 1;
  if (n != atomic_load_explicit(&fail_at, memory_order_relaxed)) return false;
  errno = ENOMEM;
  return true;
}

void failing_malloc_arm(size_t n) {
  atomic_store(&armed, false);
  atomic_store(&count, 0);
  atomic_store(&fail_at, n);
  atomic_store(&armed, true);
}

// Stops failing; returns how many allocations there were since arming.
size_t failing_malloc_disarm(void) {
  atomic_store(&armed, false);
  return atomic_load(&count);
}

// Whether the loader was found: without it, a thread's first use of dynamic
// thread-local data could be failed and end the process.
int failing_malloc_loader_found(void) { return loader_high != 0; }

void* malloc(size_t size) {
  const void* caller = __builtin_return_address(0);
  if (fails_now(caller)) return NULL;
  return noted(caller, size, __libc_malloc(size));
}

void* calloc(size_t count_, size_t size) {
  const void* caller = __builtin_return_address(0);
  if (fails_now(caller)) return NULL;
  return noted(caller, count_ * size, __libc_calloc(count_, size));
}

// A failure leaves the block as it was. Shrinking to nothing frees the block
// and allocates nothing, so it is not counted.
void* realloc(void* block, size_t size) {
  if ((block == NULL || size != 0) && fails_now(__builtin_return_address(0))) return NULL;
  return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
  if (fails_now(__builtin_return_address(0))) return NULL;
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    errno = EINVAL;
    return NULL;
  }
  if (fails_now(__builtin_return_address(0))) return NULL;
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  // Reports through its result alone, errno as it was.
  const int saved = errno;
  if (fails_now(__builtin_return_address(0))) {
    errno = saved;
    return ENOMEM;
  }
  void* block = __libc_memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *out = block;
  return 0;
}
