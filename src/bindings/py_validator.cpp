#include "bindings/py_validator.h"

namespace tarvolin::bindings {

namespace {

// The native values of the three classes. Each class's members go into its
// method and getter tables below.
struct ValidatorValue {};
struct ResultValue {};
struct DiagnosticValue {};

using PyTarvolin = Instance<ValidatorValue>;
using PyValidationResult = Instance<ResultValue>;
using PyValidationDiagnostic = Instance<DiagnosticValue>;

// ---------------------------------------------------------------------------
// Tarvolin

PyObject* tarvolin_new(PyTypeObject*, PyObject*, PyObject*) {
  return guard([]() -> Ref { raise(PyExc_NotImplementedError, "Tarvolin cannot be constructed yet"); });
}

PyMethodDef tarvolin_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef tarvolin_getset[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot tarvolin_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(tarvolin_new)},
    {Py_tp_methods, tarvolin_methods},
    {Py_tp_getset, tarvolin_getset},
    {0, nullptr},
};

OnceCell tarvolin_cell;

// ---------------------------------------------------------------------------
// ValidationResult

PyMethodDef result_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef result_getset[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot result_slots[] = {
    {Py_tp_methods, result_methods},
    {Py_tp_getset, result_getset},
    {0, nullptr},
};

OnceCell result_cell;

// ---------------------------------------------------------------------------
// ValidationDiagnostic

PyMethodDef diagnostic_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef diagnostic_getset[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot diagnostic_slots[] = {
    {Py_tp_methods, diagnostic_methods},
    {Py_tp_getset, diagnostic_getset},
    {0, nullptr},
};

OnceCell diagnostic_cell;

}  // namespace

PyTypeObject* tarvolin_class() {
  static const ClassDef def{"builtins.Tarvolin", "Tarvolin(schema)\n--\n\n", sizeof(PyTarvolin),
                            dealloc<ValidatorValue>, tarvolin_slots, true};
  return class_object(tarvolin_cell, def);
}

PyTypeObject* validation_result_class() {
  static const ClassDef def{"builtins.ValidationResult", nullptr, sizeof(PyValidationResult),
                            dealloc<ResultValue>, result_slots, false};
  return class_object(result_cell, def);
}

PyTypeObject* validation_diagnostic_class() {
  static const ClassDef def{"builtins.ValidationDiagnostic", nullptr, sizeof(PyValidationDiagnostic),
                            dealloc<DiagnosticValue>, diagnostic_slots, false};
  return class_object(diagnostic_cell, def);
}

}  // namespace tarvolin::bindings
