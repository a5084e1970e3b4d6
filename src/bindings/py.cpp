/*
 * Turns Python and C++ failures into Python exceptions, matches call arguments against a
 * Signature, converts values between Python objects and native types, quotes text for display,
 * enforces borrow flags, and builds class objects from their definitions. A failure whose Python
 * error is already set travels as PythonError, a native one as Fault, and the report_* functions
 * turn caught C++ exceptions into a set Python error. Argument matching fills an array of borrowed
 * pointers, one per parameter, which the conversions such as as_str then read. References that
 * must be dropped later are queued by defer_release and dropped together by
 * drain_pending_releases.
 */
#include "bindings/py.h"

#include "bindings/thread_data.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace tarvolin::bindings {

// ---------------------------------------------------------------------------
// Failures

void throw_python_error() {
  // Makes sure an error is always set before PythonError propagates, so whatever catches it always
  // has an error to report.
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  throw PythonError{};
}

void raise(PyObject* type, std::string_view message) {
  PyObject* text = PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size()));
  // When the message text itself cannot be made, the error its creation set stays in place, and
  // PythonError is thrown all the same.
  if (text != nullptr) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  throw PythonError{};
}

void fault(std::string message) { throw Fault(std::move(message)); }

void clear_error() noexcept {
  call_interpreter([] { PyErr_Clear(); });
}

// ---------------------------------------------------------------------------
// Attachment and deferred releases

namespace detail {

void park_ended_thread() noexcept {
  // The thread holds nothing here: the interpreter ended it after giving up
  // the lock. pause() returns after each signal the thread handles.
  for (;;) ::pause();
}

[[gnu::tls_model("initial-exec")]] constinit thread_local int attach_depth = 0;
// Set by prepare_thread to whether the exception data could be made on this thread.
[[gnu::tls_model("initial-exec")]] constinit thread_local bool thread_prepared = false;

// The C++ runtime's exception data, made on the thread's first call rather
// than at its first throw (make_exception_data): before the call allocates
// anything, it takes what the process has to spare at rest.
bool prepare_thread() noexcept {
  thread_prepared = make_exception_data();
  return thread_prepared;
}
// Set after each queued object and cleared under the mutex when the queue is taken, so it can be
// tested without the lock; release order makes the queued pointer visible before the flag.
std::atomic<bool> releases_pending{false};

namespace {
std::mutex& pending_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<PyObject*>& pending_objects() {
  // Made on the heap and never deleted, so a late defer_release from another thread still finds
  // the vector after static destructors have run.
  static std::vector<PyObject*>* objects = new std::vector<PyObject*>();  // lives to the end
  return *objects;
}
}  // namespace

// Queues the reference to be dropped later by drain_pending_releases. The flag is raised only once
// the push has succeeded, under the same lock.
void defer_release(PyObject* object) noexcept {
  std::lock_guard<std::mutex> lock(pending_mutex());
  try {
    pending_objects().push_back(object);
  } catch (...) {
    // Leaking one reference beats touching the interpreter without its lock.
    return;
  }
  releases_pending.store(true, std::memory_order_release);
}

// Takes the whole queue under the lock but drops the references after it is let go, so a release
// that queues another object does not wait on this mutex; such an object goes into the fresh queue
// and raises the flag again.
void drain_pending_releases() noexcept {
  std::vector<PyObject*> objects;
  {
    std::lock_guard<std::mutex> lock(pending_mutex());
    objects.swap(pending_objects());
    releases_pending.store(false, std::memory_order_release);
  }
  for (PyObject* object : objects) release(object);
}

void release_last(PyObject* object) noexcept {
  call_interpreter([object] { Py_DECREF(object); });
}

// Setting the error would drop a pending one outside call_interpreter.
void report_bad_alloc() noexcept {
  clear_error();
  PyErr_NoMemory();
}

void report_fault(const Fault& f) noexcept { raise_fault(f.message(), f.frames()); }

void report_std_exception(const std::exception& error) noexcept {
  // The throwing frames are gone; the frames of the entry still say which
  // call failed.
  Fault here{std::string()};
  const char* what = nullptr;
  // A what() that throws is treated like one that returns null, and the fixed text is reported
  // instead.
  try {
    what = error.what();
  } catch (...) {
  }
  raise_fault(what != nullptr ? std::string_view(what) : std::string_view("unknown C++ exception"),
              here.frames());
}

void report_unknown_exception() noexcept {
  Fault here{std::string()};
  raise_fault("unknown C++ exception", here.frames());
}

void raise_dict_changed(bool size_changed) {
  PyErr_SetString(PyExc_RuntimeError, size_changed ? "dictionary changed size during iteration"
                                                   : "dictionary keys changed during iteration");
  throw PythonError{};
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Argument matching

namespace {

std::string call_name(const Signature& signature) {
  std::string name = signature.function;
  name += "()";
  return name;
}

[[noreturn]] void raise_type_error(const std::string& message) { raise(PyExc_TypeError, message); }

// Returns signature.count when no name matches, one past the last index, which match_keyword
// treats as an unknown keyword.
std::size_t find_parameter(const Signature& signature, PyObject* key) {
  for (std::size_t i = 0; i < signature.count; ++i) {
    if (PyUnicode_CompareWithASCIIString(key, signature.names[i]) == 0) return i;
  }
  return signature.count;
}

void match_keyword(const Signature& signature, PyObject* key, PyObject* value, PyObject** out) {
  if (!PyUnicode_Check(key)) raise_type_error(call_name(signature) + " keywords must be strings");
  std::size_t index = find_parameter(signature, key);
  if (index == signature.count) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", signature.function, key);
    throw PythonError{};
  }
  // A slot already filled means a positional argument or an earlier keyword took it. Example: f(1,
  // a=2) with 'a' first gives "f() got multiple values for argument 'a'".
  if (out[index] != nullptr) {
    std::string message = call_name(signature) + " got multiple values for argument '";
    message += signature.names[index];
    message += '\'';
    raise_type_error(message);
  }
  out[index] = value;
}

// Example: required 1, count 3, given 4 gives "f() takes from 1 to 3 positional arguments but 4
// were given"; with required equal to count 1 it says "takes 1 positional argument".
[[noreturn]] void raise_too_many(const Signature& signature, std::size_t given) {
  std::string message = call_name(signature) + " takes ";
  if (signature.required == signature.count) {
    message += std::to_string(signature.count);
    message += signature.count == 1 ? " positional argument" : " positional arguments";
  } else {
    message += "from " + std::to_string(signature.required) + " to " + std::to_string(signature.count) +
               " positional arguments";
  }
  message += " but " + std::to_string(given) + (given == 1 ? " was given" : " were given");
  raise_type_error(message);
}

// Only the first `required` slots must be filled; optional ones may stay null. Names are joined as
// the interpreter joins them: two as "'a' and 'b'", three as "'a', 'b', and 'c'".
void check_missing(const Signature& signature, PyObject** out) {
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (out[i] == nullptr) missing.push_back(signature.names[i]);
  }
  if (missing.empty()) return;
  std::string names;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) names += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
    names += '\'';
    names += missing[i];
    names += '\'';
  }
  std::string message = call_name(signature) + " missing " + std::to_string(missing.size()) +
                        (missing.size() == 1 ? " required positional argument: "
                                             : " required positional arguments: ") +
                        names;
  raise_type_error(message);
}

}  // namespace

// Keywords are matched before the positional count is checked, as the
// interpreter does for Python functions, so the first error reported is the
// one the interpreter would report.
void match_vector(const Signature& signature, PyObject* const* args, Py_ssize_t nargsf,
                  PyObject* kwnames, PyObject** out) {
  // PyVectorcall_NARGS strips the offset flag from nargsf. The keyword values follow the
  // positional ones in `args`, so keyword k is read at index given + k.
  const std::size_t given = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  // Surplus positional arguments are not copied into `out`; they are only counted, and the check
  // after the keywords reports them.
  for (std::size_t i = 0; i < signature.count; ++i) out[i] = i < given ? args[i] : nullptr;
  if (kwnames != nullptr) {
    const Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
      match_keyword(signature, PyTuple_GET_ITEM(kwnames, k), args[given + static_cast<std::size_t>(k)], out);
    }
  }
  if (given > signature.count) raise_too_many(signature, given);
  check_missing(signature, out);
}

void match_tuple(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** out) {
  const std::size_t given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  for (std::size_t i = 0; i < signature.count; ++i) {
    out[i] = i < given ? PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i)) : nullptr;
  }
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // The interpreter made this dict for the call; nothing else holds it.
    while (PyDict_Next(kwargs, &position, &key, &value)) match_keyword(signature, key, value, out);
  }
  if (given > signature.count) raise_too_many(signature, given);
  check_missing(signature, out);
}

// The signature has a single parameter, so `value` is the whole output array.
std::string_view str_arg(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  PyObject* value = nullptr;
  match_vector(signature, args, nargs, kwnames, &value);
  return convert_arg(signature.names[0], [&] { return as_str(value); });
}

// Only a TypeError is rewritten, as "argument 'name': <its text>". The exception is taken out of
// the error state before str() runs on it, so the __str__ call starts with no error set.
void prefix_type_error(const char* name) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* raised = PyErr_GetRaisedException();
  PyObject* text = call_interpreter([raised] { return PyObject_Str(raised); });
  detail::release(raised);
  if (text == nullptr) return;  // that error is now set instead
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text);
  detail::release(text);  // a __str__ may return a str subclass of the user's
}

// ---------------------------------------------------------------------------
// Conversions from Python

std::string type_name(PyObject* value) {
  // Falls back to the type's tp_name when the name cannot be had, and to "?" when the name cannot
  // be read as UTF-8; either failure's error is cleared.
  PyObject* name = PyType_GetName(Py_TYPE(value));
  if (name == nullptr) {
    clear_error();
    return Py_TYPE(value)->tp_name;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name, &size);
  std::string out = text != nullptr ? std::string(text, static_cast<std::size_t>(size)) : std::string("?");
  if (text == nullptr) clear_error();
  detail::release(name);  // a class's __name__ may be a str subclass
  return out;
}

// Example: an int given where a str is needed raises TypeError "'int' object cannot be cast as
// 'str'".
void raise_cast_error(PyObject* value, std::string_view required) {
  std::string message = "'";
  message += type_name(value);
  message += "' object cannot be cast as '";
  message += required;
  message += '\'';
  raise_type_error(message);
}

// A str given where a list of str is expected names "list[str]", so it is not mistaken for a
// sequence of characters; any other object names "Sequence".
void raise_str_list_error(PyObject* value) {
  raise_cast_error(value, PyUnicode_Check(value) ? "list[str]" : "Sequence");
}

// The view points into the str's own cached UTF-8 buffer and stays valid only while the object is
// alive. A str holding lone surrogates cannot be encoded and raises.
std::string_view as_str(PyObject* value) {
  if (!PyUnicode_Check(value)) raise_cast_error(value, "str");
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) throw_python_error();
  return {text, static_cast<std::size_t>(size)};
}

PyObject* as_dict(PyObject* value) {
  if (!PyDict_Check(value)) raise_cast_error(value, "dict");
  return value;
}

// Accepts any object with __index__. PyLong_AsUnsignedLongLong returns -1 both for a failure and
// for a real value, so only a set error marks a failure; negative or too large values raise
// OverflowError.
std::uint64_t as_u64(PyObject* value) {
  Ref index = Ref::steal(call_interpreter([value] { return PyNumber_Index(value); }));
  unsigned long long result = PyLong_AsUnsignedLongLong(index.get());
  if (result == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_python_error();
  return result;
}

std::size_t as_size(PyObject* value) {
  Ref index = Ref::steal(call_interpreter([value] { return PyNumber_Index(value); }));
  std::size_t result = PyLong_AsSize_t(index.get());
  if (result == static_cast<std::size_t>(-1) && PyErr_Occurred()) throw_python_error();
  return result;
}

// An exact tuple is used as it is and an exact list is copied to a tuple, so the held text views
// stay valid however the list is changed later. Any other sequence is walked item by item, each
// item appended to a new list that keeps it alive.
StrItems::StrItems(PyObject* sequence) {
  if (PyTuple_CheckExact(sequence)) {
    items_ = Ref::borrow(sequence);
  } else if (PyList_CheckExact(sequence)) {
    items_ = Ref::steal(PyList_AsTuple(sequence));
  }
  if (items_) {
    // Only a list's or tuple's own size is trusted: another sequence's length
    // is the caller's code, which may fail or claim any number.
    texts_.reserve(static_cast<std::size_t>(PyTuple_GET_SIZE(items_.get())));
    for_each_str(items_.get(), [&](std::string_view text) { texts_.push_back(text); });
    return;
  }
  items_ = new_list(0);
  for_each_str_item(sequence, [&](PyObject* item, std::string_view text) {
    if (PyList_Append(items_.get(), item) < 0) throw_python_error();
    texts_.push_back(text);
  });
}

// ---------------------------------------------------------------------------
// Conversions to Python

Ref new_str(std::string_view text) {
  return Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

Ref new_int(std::uint64_t value) { return Ref::steal(PyLong_FromUnsignedLongLong(value)); }

Ref new_list(std::size_t size) { return Ref::steal(PyList_New(static_cast<Py_ssize_t>(size))); }

Ref new_tuple(std::initializer_list<Ref> items) {
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  for (const Ref& item : items) {
    // PyTuple_SET_ITEM takes over the reference it is given while the initializer list's items are
    // const, so each Ref is copied and the copy's reference handed to the slot.
    PyTuple_SET_ITEM(tuple.get(), i++, Ref(item).release());
  }
  return tuple;
}

Ref new_dict() { return Ref::steal(PyDict_New()); }

void dict_set(PyObject* dict, std::string_view key, const Ref& value) {
  Ref name = new_str(key);
  // PyDict_SetItem takes its own references to key and value, so both Refs still drop theirs.
  if (PyDict_SetItem(dict, name.get(), value.get()) < 0) throw_python_error();
}

// ---------------------------------------------------------------------------
// Text representations

namespace {

bool shown_escaped(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return c != ' ';
    default:
      return false;
  }
}

void append_code_escape(std::string& out, UChar32 c) {
  char buffer[16];
  int length = std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
  out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    const std::uint8_t byte = bytes[i];
    if (byte >= 0x20 && byte < 0x7f) {
      if (byte == '"' || byte == '\\') out += '\\';
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    // ICU's decoder counts in 32 bits: give it one character's window, so a
    // text of 2 GiB or more is read to its end.
    const std::size_t start = i;
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(U8_MAX_LENGTH, length - start));
    std::int32_t step = 0;
    UChar32 c = 0;
    // For ill-formed bytes U8_NEXT yields a negative c and still advances `step` by at least one
    // byte, so the loop always moves on.
    U8_NEXT(bytes + start, step, window, c);
    i = start + static_cast<std::size_t>(step);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0) {
          append_code_escape(out, 0xfffd);  // not UTF-8; cannot come from a str
        } else if (shown_escaped(c)) {
          append_code_escape(out, c);
        } else {
          out.append(text.data() + start, static_cast<std::size_t>(i - start));
        }
    }
  }
  out += '"';
}

// ---------------------------------------------------------------------------
// Borrow flags

SharedBorrow::SharedBorrow(BorrowFlag& flag) : flag_(flag) {
  // A count of shared holders, with -1 for an exclusive one. When the exchange fails, `state` is
  // reloaded and checked again, so an exclusive borrow taken meanwhile raises instead of being
  // counted past.
  std::intptr_t state = flag_.state.load(std::memory_order_relaxed);
  do {
    if (state < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
  } while (!flag_.state.compare_exchange_weak(state, state + 1, std::memory_order_acquire));
}

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& flag) : flag_(flag) {
  std::intptr_t expected = 0;
  // Succeeds only from 0: any shared holder or another exclusive holder makes the exchange fail.
  if (!flag_.state.compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
    raise(PyExc_RuntimeError, "Already borrowed");
  }
}

// ---------------------------------------------------------------------------
// Class objects

PyTypeObject* class_object(OnceCell& cell, const ClassDef& def) {
  PyObject* type = cell.get_or_init([&] {
    std::vector<PyType_Slot> slots;
    // Copies the definition's slots up to their zero terminator (a null list gives none), then
    // adds dealloc, the doc when it is not empty, and a new terminator.
    for (const PyType_Slot* slot = def.slots; slot != nullptr && slot->slot != 0; ++slot) slots.push_back(*slot);
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)});
    if (def.doc != nullptr && def.doc[0] != '\0') slots.push_back({Py_tp_doc, const_cast<char*>(def.doc)});
    slots.push_back({0, nullptr});
    // Immutable, as the interpreter's own classes are: a replaced __new__
    // (or any other class attribute) could make instances whose native value
    // was never built.
    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    // Such a class cannot be called from Python to make instances.
    if (!def.constructible) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    PyType_Spec spec{def.name, def.basicsize, 0, flags, slots.data()};
    PyObject* made = PyType_FromSpec(&spec);
    // The error from PyType_FromSpec becomes the cause of a RuntimeError naming the class without
    // its module path, e.g. "pkg.mod.Result" gives "Result".
    if (made == nullptr) {
      const char* dot = std::strrchr(def.name, '.');
      PyObject* cause = PyErr_GetRaisedException();
      PyErr_Format(PyExc_RuntimeError, "An error occurred while initializing class %s",
                   dot != nullptr ? dot + 1 : def.name);
      PyObject* error = PyErr_GetRaisedException();
      PyException_SetCause(error, cause);
      PyErr_SetRaisedException(error);
    }
    return Ref::steal(made);
  });
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace tarvolin::bindings
