// The Python class CypherGenerator: random queries drawn from a schema.
#pragma once

#include "bindings/py.h"

namespace tarvolin::bindings {

// The class object, created on first use.
PyTypeObject* cypher_generator_class();

}  // namespace tarvolin::bindings
