// Fault reports: the message on standard error, a hint on the first fault of
// the process, or the backtrace when TARVOLIN_BACKTRACE asks for it; then
// the fault exception, which derives from BaseException so that handlers for
// Exception let it through.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bindings/py.h"

namespace tarvolin::bindings {

Fault::Fault(std::string message) : message_(std::move(message)) {
  // Captures the stack where the Fault is made; backtrace returns the number of frames stored, and
  // a negative value is clamped to zero so depth_ is always a usable frame count.
  depth_ = ::backtrace(frames_, static_cast<int>(std::size(frames_)));
  if (depth_ < 0) depth_ = 0;
}

namespace {

enum class BacktraceMode { Off, Short, Full };

BacktraceMode backtrace_mode() {
  // Read once per process: "1" selects the short trace, "full" every frame, and anything else, or
  // an unset variable, prints none.
  static const BacktraceMode mode = [] {
    const char* value = std::getenv("TARVOLIN_BACKTRACE");
    if (value == nullptr) return BacktraceMode::Off;
    if (std::strcmp(value, "1") == 0) return BacktraceMode::Short;
    if (std::strcmp(value, "full") == 0) return BacktraceMode::Full;
    return BacktraceMode::Off;
  }();
  return mode;
}

// Atomic so that, across threads, exactly one report prints the hint: exchange returns false only
// to the first caller.
std::atomic<bool> hint_given{false};

[[noreturn]] void abort_at_boundary() noexcept {
  // Called when reporting itself throws; aborts rather than let a C++ exception cross into the
  // interpreter.
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::fflush(stderr);
  std::abort();
}

// The image that holds this library's code: the short backtrace keeps to it.
const void* own_image() {
  static const void* base = [] {
    Dl_info info{};
    // dladdr on this function's own address gives the base of the loaded object that holds this
    // code; on failure the base is null and the short trace no longer stops at other images.
    if (dladdr(reinterpret_cast<void*>(&own_image), &info) == 0) return static_cast<const void*>(nullptr);
    return static_cast<const void*>(info.dli_fbase);
  }();
  return base;
}

void print_frame(std::FILE* out, int number, void* address) {
  Dl_info info{};
  const bool known = dladdr(address, &info) != 0;
  const char* symbol = known ? info.dli_sname : nullptr;
  char* demangled = nullptr;
  if (symbol != nullptr) {
    int status = 0;
    demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    // A nonzero status means demangling failed, so the raw symbol name is used instead.
    if (status != 0) demangled = nullptr;
  }
  const char* name = demangled != nullptr ? demangled : (symbol != nullptr ? symbol : "<unknown>");
  if (symbol != nullptr) {
    std::fprintf(out, "  %3d: %s+0x%zx\n", number, name,
                 static_cast<std::size_t>(static_cast<const char*>(address) -
                                          static_cast<const char*>(info.dli_saddr)));
  } else {
    std::fprintf(out, "  %3d: %s\n", number, name);
  }
  if (known && info.dli_fname != nullptr) {
    std::fprintf(out, "             at %s+0x%zx\n", info.dli_fname,
                 static_cast<std::size_t>(static_cast<const char*>(address) -
                                          static_cast<const char*>(info.dli_fbase)));
  } else {
    std::fprintf(out, "             at %p\n", address);
  }
  // __cxa_demangle returns a malloc'd buffer; freeing nullptr when demangling was skipped does
  // nothing.
  std::free(demangled);
}

void print_backtrace(std::FILE* out, std::span<void* const> frames, BacktraceMode mode) {
  std::fputs("stack backtrace:\n", out);
  if (mode == BacktraceMode::Full) {
    for (std::size_t i = 0; i < frames.size(); ++i) print_frame(out, static_cast<int>(i), frames[i]);
    return;
  }
  // Leave out the frame that captured the stack, and stop where the
  // interpreter's frames begin.
  int number = 0;
  // Index 0 is the frame that captured the stack, so numbering starts at 0 from the next frame.
  for (std::size_t i = 1; i < frames.size(); ++i) {
    Dl_info info{};
    // The first frame resolved to another image ends the trace; frames dladdr cannot resolve are
    // still printed.
    if (dladdr(frames[i], &info) != 0 && own_image() != nullptr && info.dli_fbase != own_image()) break;
    print_frame(out, number++, frames[i]);
  }
  std::fputs("note: TARVOLIN_BACKTRACE=full shows every frame.\n", out);
}

void write_report(std::string_view message, std::span<void* const> frames) {
  std::FILE* out = stderr;
  std::fputs("tarvolin: internal fault: ", out);
  std::fwrite(message.data(), 1, message.size(), out);
  std::fputc('\n', out);
  const BacktraceMode mode = backtrace_mode();
  if (mode != BacktraceMode::Off) {
    print_backtrace(out, frames, mode);
  } else if (!hint_given.exchange(true)) {
    std::fputs("note: set the environment variable TARVOLIN_BACKTRACE=1 to print a backtrace of a fault.\n",
               out);
  }
  std::fflush(out);
}

OnceCell fault_cell;

}  // namespace

PyObject* fault_exception_type() {
  // Created on first use and cached in fault_cell, so every fault raises the same type object.
  return fault_cell.get_or_init([] {
    return Ref::steal(PyErr_NewExceptionWithDoc(
        "tarvolin_runtime.FaultException",
        "An internal invariant of tarvolin failed.\n\n"
        "It derives from BaseException so that handlers for Exception do not\n"
        "catch it; the report on standard error says what failed.",
        PyExc_BaseException, nullptr));
  });
}

void raise_fault(std::string_view message, std::span<void* const> frames) noexcept {
  // Any C++ exception from writing the report or building the Python objects ends in abort, since
  // this function is noexcept and sits at the interpreter boundary.
  try {
    write_report(message, frames);
    // The fault's exception replaces a pending error, and dropping that one
    // may run Python code.
    clear_error();
    PyObject* type = fault_exception_type();
    Ref text = new_str(message);
    PyErr_SetObject(type, text.get());
  } catch (...) {
    abort_at_boundary();
  }
}

}  // namespace tarvolin::bindings
