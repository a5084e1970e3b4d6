// The Python class CypherGenerator: random queries drawn from a schema.
#pragma once

#include "bindings/py.h"
#include "error/error.h"

namespace tarvolin::bindings {

// The class object, created on first use.
PyTypeObject* cypher_generator_class();

// The one conversion of a library error into a Python exception: sets
// ValueError whose single argument is the error's display text
// ("Generator error: ..." and so on) and throws PythonError.
[[noreturn]] void to_value_error(error::CypherError error);

}  // namespace tarvolin::bindings
