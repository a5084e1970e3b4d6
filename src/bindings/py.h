// A thin RAII layer over the CPython C API: owned references, one-time cells,
// argument matching with the interpreter's own error texts, conversions of
// str, int, sequences and dicts, class objects with native values, and the
// guard that turns C++ failures into Python exceptions at every entry.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvolin::bindings {

// ---------------------------------------------------------------------------
// Failures

// Thrown when the interpreter's error indicator has been set; the entry
// guard returns the interpreter's error value. Deliberately not derived from
// std::exception so that it can never be mistaken for a fault.
struct PythonError {};

// Throws PythonError, making sure an error is set (SystemError otherwise).
[[noreturn]] void throw_python_error();
// Sets `type` with `message` (UTF-8) and throws PythonError.
[[noreturn]] void raise(PyObject* type, std::string_view message);

// An internal invariant failure. It captures the stack where it is made, so
// that the report can show where the fault happened even though the guard
// that reports it sits further up.
class Fault : public std::exception {
 public:
  explicit Fault(std::string message);
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  std::span<void* const> frames() const { return {frames_, static_cast<std::size_t>(depth_)}; }

 private:
  std::string message_;
  void* frames_[64];
  int depth_ = 0;
};

[[noreturn]] void fault(std::string message);

// Writes the fault report to standard error and sets the fault exception.
// Never throws; aborts the process if even that fails.
void raise_fault(std::string_view message, std::span<void* const> frames) noexcept;

// The fault exception class (derived from BaseException, not in any module).
PyObject* fault_exception_type();

// ---------------------------------------------------------------------------
// Threads the interpreter ends. Once it is finalising, CPython 3.12 ends any
// other thread that takes the lock back, in PyEval_RestoreThread or where
// Python code switches threads, with pthread_exit: a forced unwind of the
// thread's stack. This layer's frames cannot be unwound then: their
// destructors assume the lock, and a noexcept frame ends the process. So the
// thread is parked for good instead, as CPython 3.14 does with such threads:
// nothing on its stack runs again, and the process ends around it.

namespace detail {
[[noreturn]] void park_ended_thread() noexcept;

// Parks the thread when its scope is left by an unwind rather than past
// done(). A cleanup, not a catch: catching the forced unwind while another
// exception is being handled would end the process.
class ParkOnUnwind {
 public:
  ParkOnUnwind() noexcept = default;
  ~ParkOnUnwind() {
    if (!done_) park_ended_thread();
  }
  void done() noexcept { done_ = true; }
  ParkOnUnwind(const ParkOnUnwind&) = delete;
  ParkOnUnwind& operator=(const ParkOnUnwind&) = delete;

 private:
  bool done_ = false;
};

// Parks the thread when its scope is left by an unwind that no C++ throw
// started, which can only be the thread being ended; C++ exceptions pass.
// The entry guard's backstop, for a call into the interpreter that was not
// made through call_interpreter.
class ParkOnForcedUnwind {
 public:
  ParkOnForcedUnwind() noexcept = default;
  ~ParkOnForcedUnwind() {
    if (!done_ && std::uncaught_exceptions() == thrown_) park_ended_thread();
  }
  void done() noexcept { done_ = true; }
  ParkOnForcedUnwind(const ParkOnForcedUnwind&) = delete;
  ParkOnForcedUnwind& operator=(const ParkOnForcedUnwind&) = delete;

 private:
  // Exceptions already in flight when the scope began: an entry may run
  // inside a destructor that another exception's unwind runs.
  int thrown_ = std::uncaught_exceptions();
  bool done_ = false;
};
}  // namespace detail

// Calls `call`, a call into the interpreter that may take the lock back, and
// returns its result. Every such call belongs in here: one that retakes the
// lock itself, one that runs Python code (a user's method, an iterator, an
// __index__, a key's __eq__), and one that may free an object of the user's,
// which runs its __del__ or closes a generator it holds: dropping a last
// reference, clearing a pending error (clear_error) or setting one over it.
// The interpreter throws no C++ exception, so the only unwind out of it is
// the thread being ended, which parks the thread.
template <class F>
decltype(auto) call_interpreter(F&& call) {
  detail::ParkOnUnwind park;
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    call();
    park.done();
  } else {
    decltype(auto) result = call();
    park.done();
    return result;
  }
}

// Drops the pending error, if any: it may be the user's own exception, and
// freeing it may run Python code.
void clear_error() noexcept;

// ---------------------------------------------------------------------------
// Attachment: which threads hold the interpreter lock as far as this layer
// knows. A reference dropped by a thread that is not attached is queued and
// released by the next thread that attaches.

namespace detail {
// In static TLS and constant-initialised, so that no thread ever allocates it
// lazily (which glibc cannot fail but by aborting) and other files read it
// without a TLS wrapper call.
[[gnu::tls_model("initial-exec")]] extern constinit thread_local int attach_depth;
[[gnu::tls_model("initial-exec")]] extern constinit thread_local bool thread_prepared;
// Makes what the thread needs before the module may throw on it; false when
// memory is short (nothing may throw then).
bool prepare_thread() noexcept;
extern std::atomic<bool> releases_pending;
void drain_pending_releases() noexcept;
void defer_release(PyObject* object) noexcept;

// Drops a reference with the lock held. Freeing an object may run Python code
// (a __del__, a generator's close), so the last reference goes out of line.
void release_last(PyObject* object) noexcept;
inline void release(PyObject* object) noexcept {
  if (Py_REFCNT(object) == 1) {
    release_last(object);
  } else {
    Py_DECREF(object);
  }
}
}  // namespace detail

// Marks the calling thread as holding the interpreter lock for its scope.
class Attached {
 public:
  Attached() noexcept {
    if (detail::attach_depth++ == 0 && detail::releases_pending.load(std::memory_order_acquire)) {
      detail::drain_pending_releases();
    }
  }
  ~Attached() { --detail::attach_depth; }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
};

// Releases the interpreter lock for its scope. Nothing in the scope may touch
// a Python object.
class LockReleased {
 public:
  LockReleased() noexcept : depth_(detail::attach_depth), state_(PyEval_SaveThread()) {
    detail::attach_depth = 0;
  }
  ~LockReleased() {
    call_interpreter([this] { PyEval_RestoreThread(state_); });
    detail::attach_depth = depth_;
  }
  LockReleased(const LockReleased&) = delete;
  LockReleased& operator=(const LockReleased&) = delete;

 private:
  int depth_;
  PyThreadState* state_;
};

// Runs `work` with the interpreter lock released; exceptions pass through
// after the lock is taken back.
template <class F>
decltype(auto) without_lock(F&& work) {
  LockReleased released;
  return std::forward<F>(work)();
}

// ---------------------------------------------------------------------------
// Owned references

class Ref {
 public:
  Ref() noexcept = default;
  // Takes over a new reference; a null one means the interpreter failed.
  static Ref steal(PyObject* object) {
    if (object == nullptr) throw_python_error();
    return Ref(object);
  }
  // Takes a new reference to a borrowed object.
  static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }
  Ref(const Ref& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { reset(); }

  PyObject* get() const noexcept { return object_; }
  // Hands the reference to the caller.
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  void reset() noexcept {
    if (PyObject* object = std::exchange(object_, nullptr)) {
      if (detail::attach_depth > 0) {
        detail::release(object);
      } else {
        detail::defer_release(object);
      }
    }
  }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

// ---------------------------------------------------------------------------
// The entry guard: every function the interpreter calls runs its body inside
// one. PythonError returns the error value; std::bad_alloc raises
// MemoryError; a Fault or any other C++ exception is a fault. A thread that
// cannot be prepared for throwing gets MemoryError before anything runs. A
// thread the interpreter ends is parked, never reported.

namespace detail {
void report_unknown_exception() noexcept;
void report_bad_alloc() noexcept;
void report_fault(const Fault& fault) noexcept;
void report_std_exception(const std::exception& error) noexcept;
}  // namespace detail

template <class R, class F>
R guard_with(R error_value, F&& body) noexcept {
  if (!detail::thread_prepared && !detail::prepare_thread()) {
    detail::report_bad_alloc();
    return error_value;
  }
  Attached attached;
  try {
    // The backstop: parking here, and not in a catch, keeps a forced unwind
    // away from the handlers below. Catching it would end the process when
    // this entry runs inside another's handler, and reporting it would touch
    // the interpreter without the lock.
    detail::ParkOnForcedUnwind park;
    R result = std::forward<F>(body)();
    park.done();
    return result;
  } catch (const PythonError&) {
  } catch (const std::bad_alloc&) {
    detail::report_bad_alloc();
  } catch (const Fault& f) {
    detail::report_fault(f);
  } catch (const std::exception& e) {
    detail::report_std_exception(e);
  } catch (...) {
    // Never the interpreter ending the thread: that parks it where the lock
    // is taken back (call_interpreter), before any frame here unwinds, or
    // else above, before the unwind reaches this handler.
    detail::report_unknown_exception();
  }
  return error_value;
}

// For bodies that return a Ref (a new reference for the interpreter).
template <class F>
PyObject* guard(F&& body) noexcept {
  return guard_with<PyObject*>(nullptr, [&]() -> PyObject* { return std::forward<F>(body)().release(); });
}

// ---------------------------------------------------------------------------
// One-time cells. A thread that finds the cell being filled by another waits
// with the interpreter lock released, so the filling thread can use it.

class OnceCell {
 public:
  // Returns the value, filling the cell with `make()` (a new reference,
  // kept for the rest of the process) on first use.
  template <class F>
  PyObject* get_or_init(F&& make) {
    if (PyObject* value = value_.load(std::memory_order_acquire)) return value;
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!lock.try_lock()) {
      LockReleased released;
      lock.lock();
    }
    if (PyObject* value = value_.load(std::memory_order_acquire)) return value;
    Ref made = std::forward<F>(make)();
    PyObject* value = made.release();
    value_.store(value, std::memory_order_release);
    return value;
  }
  PyObject* get() const noexcept { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<PyObject*> value_{nullptr};
  std::mutex mutex_;
};

// ---------------------------------------------------------------------------
// Argument matching, with the texts the interpreter uses for Python functions
// and the qualified name: "Schema.merge() missing 1 required positional
// argument: 'other'". Parameters may be passed by position or keyword; the
// first `required` are required. Matched arguments are borrowed references,
// null for an optional parameter not given.

struct Signature {
  const char* function;  // qualified name without "()", e.g. "Schema.merge"
  const char* const* names;
  std::size_t count;
  std::size_t required;
};

// The vector calling convention with keyword names (methods, functions).
void match_vector(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                  PyObject* kwnames, PyObject** out);
// A tuple and a dict (constructors).
void match_tuple(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** out);

// Runs one argument's conversion; a TypeError it raises gets the prefix
// "argument '{name}': ". Other errors pass unchanged.
void prefix_type_error(const char* name);
template <class F>
decltype(auto) convert_arg(const char* name, F&& convert) {
  try {
    return std::forward<F>(convert)();
  } catch (const PythonError&) {
    prefix_type_error(name);
    throw;
  }
}

// The text of a call's one parameter, a str, by the vector convention. The
// view lives as long as the argument.
std::string_view str_arg(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames);

// ---------------------------------------------------------------------------
// Conversions from Python. A failed cast raises TypeError
// "'{type of value}' object cannot be cast as '{type required}'".

[[noreturn]] void raise_cast_error(PyObject* value, std::string_view required);
std::string type_name(PyObject* value);

// UTF-8 text of a str (subclasses too). The view lives as long as the object.
// A str that cannot be encoded raises UnicodeEncodeError.
std::string_view as_str(PyObject* value);
// The object itself when it is a dict or a dict subclass.
PyObject* as_dict(PyObject* value);
// Unsigned integers by the index protocol; negative or too large values raise
// the interpreter's OverflowError, non-integers its TypeError.
std::uint64_t as_u64(PyObject* value);
std::size_t as_size(PyObject* value);

// Calls `each(item, std::string_view)` for every item of a sequence of str:
// any object that passes the sequence check except a str. The item is
// borrowed and the view lives as long as it; both only for the call.
template <class F>
void for_each_str_item(PyObject* sequence, F&& each);
// The same with the text alone.
template <class F>
void for_each_str(PyObject* sequence, F&& each) {
  for_each_str_item(sequence, [&](PyObject*, std::string_view text) { each(text); });
}

// The texts of a sequence of str, as for_each_str reads them, in place: a
// strong reference to every item keeps each text valid whatever becomes of
// the sequence, also while the interpreter lock is released. Destroy it with
// the lock held.
class StrItems {
 public:
  explicit StrItems(PyObject* sequence);
  const std::vector<std::string_view>& texts() const { return texts_; }

 private:
  Ref items_;  // a tuple or list holding every item
  std::vector<std::string_view> texts_;
};

// Walks a dict in its insertion order, holding strong references to each key
// and value while `each(key, value)` runs (it may run user code). A dict
// changed meanwhile stops the walk with the interpreter's RuntimeError.
template <class F>
void for_each_item(PyObject* dict, F&& each);

// ---------------------------------------------------------------------------
// Conversions to Python (new references).

Ref new_str(std::string_view text);
inline Ref new_bool(bool value) { return Ref::borrow(value ? Py_True : Py_False); }
inline Ref new_none() { return Ref::borrow(Py_None); }
Ref new_int(std::uint64_t value);
Ref new_list(std::size_t size);
// Steals `item` into a new list's slot.
inline void list_put(PyObject* list, std::size_t index, Ref item) {
  PyList_SET_ITEM(list, static_cast<Py_ssize_t>(index), item.release());
}
template <class Range>
Ref new_str_list(const Range& texts) {
  Ref list = new_list(std::size(texts));
  std::size_t i = 0;
  for (const auto& text : texts) list_put(list.get(), i++, new_str(std::string_view(text)));
  return list;
}
Ref new_tuple(std::initializer_list<Ref> items);
Ref new_dict();
// Sets dict[key] = value, the key an ASCII or UTF-8 text.
void dict_set(PyObject* dict, std::string_view key, const Ref& value);

// ---------------------------------------------------------------------------
// Text representations: a text in double quotes with a backslash before " and
// \, tab, carriage return, line feed and NUL as \t \r \n \0, and other
// control characters, grapheme-extending marks and characters that are not
// printable as \u{...} in lower-case hexadecimal.

void append_quoted(std::string& out, std::string_view text);
// "[" the quoted texts separated by ", " "]".
template <class Range>
void append_quoted_list(std::string& out, const Range& texts) {
  out += '[';
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, std::string_view(text));
  }
  out += ']';
}

// ---------------------------------------------------------------------------
// Borrow flags: methods borrow their instance shared or exclusively for the
// call; a conflicting borrow raises RuntimeError.

class BorrowFlag {
 public:
  std::atomic<std::intptr_t> state{0};  // > 0 shared borrows, -1 exclusive
};

class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag);
  ~SharedBorrow() { flag_.state.fetch_sub(1, std::memory_order_release); }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;

 private:
  BorrowFlag& flag_;
};

class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag);
  ~ExclusiveBorrow() { flag_.state.store(0, std::memory_order_release); }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  BorrowFlag& flag_;
};

// ---------------------------------------------------------------------------
// Class objects and instances. Every class derives from object, has no
// instance dictionary or weak references, cannot be subclassed, is immutable
// (its attributes cannot be set or deleted) and is named "builtins.{name}".

// The native layout of an instance: the object header, the borrow flag and
// the one native value the instance owns.
template <class T>
struct Instance {
  PyObject_HEAD
  BorrowFlag borrow;
  T value;
};

template <class T>
Instance<T>* instance_of(PyObject* self) {
  return reinterpret_cast<Instance<T>*>(self);
}

// The deallocation routine: destroys the native value and frees the instance.
template <class T>
void dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  std::destroy_at(&instance_of<T>(self)->value);
  type->tp_free(self);
  Py_DECREF(type);
}

// A new instance of `type` owning `value`.
template <class T>
Ref wrap(PyTypeObject* type, T&& value) {
  Ref object = Ref::steal(type->tp_alloc(type, 0));
  Instance<T>* instance = instance_of<T>(object.get());
  new (&instance->borrow) BorrowFlag();
  new (&instance->value) T(std::forward<T>(value));
  return object;
}

// A new instance of `type` followed in the same allocation by `extra` bytes,
// owning the value `make(bytes)` returns, which may point to them. Every
// instance of such a type must be made here, since the interpreter would
// allocate too little.
template <class T, class F>
Ref wrap_with_trailing(PyTypeObject* type, std::size_t extra, F&& make) {
  void* memory = PyObject_Malloc(sizeof(Instance<T>) + extra);
  if (memory == nullptr) {
    PyErr_NoMemory();
    throw_python_error();
  }
  auto* instance = static_cast<Instance<T>*>(memory);
  T value = [&] {
    try {
      return std::forward<F>(make)(reinterpret_cast<char*>(instance + 1));
    } catch (...) {
      PyObject_Free(memory);
      throw;
    }
  }();
  Ref object = Ref::steal(PyObject_Init(static_cast<PyObject*>(memory), type));
  new (&instance->borrow) BorrowFlag();
  new (&instance->value) T(std::move(value));
  return object;
}

// `value` when it is an instance of `type`, else TypeError
// "'{type of value}' object cannot be cast as '{required}'".
template <class T>
Instance<T>& as_instance(PyObject* value, PyTypeObject* type, std::string_view required) {
  if (!PyObject_TypeCheck(value, type)) raise_cast_error(value, required);
  return *instance_of<T>(value);
}

// Runs a member's body with the instance borrowed shared for the call; the
// body gets the native value and returns a Ref.
template <class T, class F>
PyObject* shared_member(PyObject* self, F&& body) noexcept {
  return guard([&] {
    Instance<T>* instance = instance_of<T>(self);
    SharedBorrow borrow(instance->borrow);
    return std::forward<F>(body)(std::as_const(instance->value));
  });
}

// Method table entries hold every function as a PyCFunction; the flags tell
// the interpreter its real calling convention.
template <class F>
constexpr PyCFunction as_cfunction(F* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Arguments as a vector with keyword names: by position or by keyword.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

struct ClassDef {
  const char* name;  // "builtins.Schema"
  const char* doc;   // null for none
  int basicsize;
  void (*dealloc)(PyObject*);
  PyType_Slot* slots;  // the special slots and tables, ended by {0, nullptr}
  bool constructible;  // false: instantiation from Python is refused
};

// Creates the class object once per process (a new reference is kept in
// `cell`) and returns it borrowed.
PyTypeObject* class_object(OnceCell& cell, const ClassDef& def);

// ---------------------------------------------------------------------------
// Template definitions

[[noreturn]] void raise_str_list_error(PyObject* value);

template <class F>
void for_each_str_item(PyObject* sequence, F&& each) {
  if (PyUnicode_Check(sequence) || !PySequence_Check(sequence)) raise_str_list_error(sequence);
  if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
    // Converting an item runs no user code, so the container cannot change.
    PyObject** items = PySequence_Fast_ITEMS(sequence);
    Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
    for (Py_ssize_t i = 0; i < size; ++i) each(items[i], as_str(items[i]));
    return;
  }
  // The sequence's own methods may be Python code.
  Ref iterator = Ref::steal(call_interpreter([&] { return PyObject_GetIter(sequence); }));
  while (PyObject* next = call_interpreter([&] { return PyIter_Next(iterator.get()); })) {
    Ref item = Ref::steal(next);
    each(item.get(), as_str(item.get()));
  }
  if (PyErr_Occurred()) throw_python_error();
}

namespace detail {
[[noreturn]] void raise_dict_changed(bool size_changed);
}

template <class F>
void for_each_item(PyObject* dict, F&& each) {
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  for (;;) {
    const Py_ssize_t at = position;
    if (!PyDict_Next(dict, &position, &key, &value)) break;
    Ref held_key = Ref::borrow(key);
    Ref held_value = Ref::borrow(value);
    each(held_key.get(), held_value.get());
    if (PyDict_GET_SIZE(dict) != size) detail::raise_dict_changed(true);
    Py_ssize_t again = at;
    PyObject* key_now = nullptr;
    PyObject* value_now = nullptr;
    if (!PyDict_Next(dict, &again, &key_now, &value_now) || key_now != held_key.get()) {
      detail::raise_dict_changed(false);
    }
  }
}

}  // namespace tarvolin::bindings
