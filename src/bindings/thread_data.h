// What a thread needs before the module may throw or allocate much on it: the
// C++ runtime's per-thread data on every calling thread, and on a batch
// worker its own malloc arena and the parser's working storage too.
#pragma once

namespace tarvolin::bindings {

// Makes the C++ runtime's per-thread exception data for the calling thread
// now; false, having touched nothing of it, when there is no memory for it.
// The runtime comes with the module, so that data is dynamic TLS, which
// glibc allocates on the thread's first use (most often a first throw, a
// std::bad_alloc with memory all but gone) and ends the process when it
// cannot. So just before, a block is allocated for each loaded image whose
// thread-local block this thread does not have yet, of the size glibc asks
// for it, and all are freed: the thread's cache hands them back to glibc.
bool make_exception_data() noexcept;

// A new worker's own state: a malloc arena of the thread's own (a thread left
// without one maps and unmaps every block it allocates), the C++ runtime's
// thread-local data, and the parser's working storage. False when it cannot
// be had; what was made is freed with the thread.
bool prepare_worker_thread();

}  // namespace tarvolin::bindings
