// The Python classes of validation: Tarvolin (the validator), and the
// read-only ValidationResult and ValidationDiagnostic it hands out.
#pragma once

#include "bindings/py.h"

namespace tarvolin::bindings {

// The class objects, created on first use.
PyTypeObject* tarvolin_class();
PyTypeObject* validation_result_class();
PyTypeObject* validation_diagnostic_class();

}  // namespace tarvolin::bindings
