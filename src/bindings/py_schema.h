// The Python class Schema: one native schema per instance, built in full
// before the instance exists and never changed afterwards.
#pragma once

#include "bindings/py.h"
#include "schema/schema.h"

namespace tarvolin::bindings {

using PySchema = Instance<schema::Schema>;

// The class object, created on first use.
PyTypeObject* schema_class();

// The schema held by `value`, or TypeError "'{type}' object cannot be cast
// as 'Schema'" (wrap the call in convert_arg for the argument prefix).
const schema::Schema& as_schema(PyObject* value);

// A new Schema instance owning `value`.
Ref wrap_schema(schema::Schema value);

}  // namespace tarvolin::bindings
