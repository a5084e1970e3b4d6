#include "bindings/py_generator.h"

namespace tarvolin::bindings {

namespace {

// The native value of the class. The members go into the tables below.
struct GeneratorValue {};

using PyCypherGenerator = Instance<GeneratorValue>;

PyObject* generator_new(PyTypeObject*, PyObject*, PyObject*) {
  return guard([]() -> Ref { raise(PyExc_NotImplementedError, "CypherGenerator cannot be constructed yet"); });
}

PyMethodDef generator_methods[] = {
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot generator_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(generator_new)},
    {Py_tp_methods, generator_methods},
    {0, nullptr},
};

OnceCell generator_cell;

}  // namespace

PyTypeObject* cypher_generator_class() {
  static const ClassDef def{"builtins.CypherGenerator", "CypherGenerator(schema, seed=None)\n--\n\n",
                            sizeof(PyCypherGenerator), dealloc<GeneratorValue>, generator_slots, true};
  return class_object(generator_cell, def);
}

}  // namespace tarvolin::bindings
