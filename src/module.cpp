// The module _tarvolin: made once per process (single-phase initialisation),
// with the six classes and the function parse_query, each listed in __all__.
#include <atomic>
#include <cstdint>

#include "bindings/py.h"
#include "bindings/py_generator.h"
#include "bindings/py_parser.h"
#include "bindings/py_schema.h"
#include "bindings/py_validator.h"

namespace tarvolin::bindings {
namespace {

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_tarvolin",
    "",       // the module's docstring is the empty text
    0,        // no per-module state
    nullptr,  // no module-level method table: parse_query is added bound
    nullptr, nullptr, nullptr, nullptr,
};

// The interpreter that first imported the module; -1 until then. Only that
// interpreter may use the module, since its objects are process-wide.
std::atomic<std::int64_t> owner_interpreter{-1};

OnceCell module_cell;

// Appends `name` to the module's __all__ (made on the first addition) and
// sets the attribute.
void add(PyObject* module, const char* name, PyObject* value) {
  Ref all;
  if (PyObject* found = PyObject_GetAttrString(module, "__all__")) {
    all = Ref::steal(found);
  } else {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_python_error();
    clear_error();
    all = new_list(0);
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw_python_error();
  }
  if (!PyList_Check(all.get())) raise_cast_error(all.get(), "list");
  Ref text = new_str(name);
  if (PyList_Append(all.get(), text.get()) < 0) {
    clear_error();
    fault(std::string("could not append __name__ to __all__: ") + name);
  }
  if (PyObject_SetAttr(module, text.get(), value) < 0) throw_python_error();
}

void init_module(PyObject* module) {
  add(module, "Schema", reinterpret_cast<PyObject*>(schema_class()));
  add(module, "Tarvolin", reinterpret_cast<PyObject*>(tarvolin_class()));
  add(module, "ValidationResult", reinterpret_cast<PyObject*>(validation_result_class()));
  add(module, "ValidationDiagnostic", reinterpret_cast<PyObject*>(validation_diagnostic_class()));
  add(module, "CypherGenerator", reinterpret_cast<PyObject*>(cypher_generator_class()));
  add(module, "QueryInfo", reinterpret_cast<PyObject*>(query_info_class()));

  // The function reports "_tarvolin" as its module whatever package the
  // interpreter loads the library into.
  Ref module_name = new_str("_tarvolin");
  Ref function = Ref::steal(PyCFunction_NewEx(parse_query_def(), module, module_name.get()));
  Ref name = Ref::steal(PyObject_GetAttrString(function.get(), "__name__"));
  add(module, std::string(as_str(name.get())).c_str(), function.get());
}

PyObject* initialise() {
  return guard([] {
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1 && PyErr_Occurred()) throw_python_error();
    std::int64_t expected = -1;
    if (!owner_interpreter.compare_exchange_strong(expected, id) && expected != id) {
      raise(PyExc_ImportError,
            "tarvolin modules do not yet support subinterpreters, see README.md#limitations");
    }
    PyObject* module = module_cell.get_or_init([] {
      Ref made = Ref::steal(PyModule_Create2(&module_def, 1013));
      init_module(made.get());
      return made;
    });
    return Ref::borrow(module);
  });
}

}  // namespace
}  // namespace tarvolin::bindings

PyMODINIT_FUNC PyInit__tarvolin() { return tarvolin::bindings::initialise(); }
