// Schema-free query analysis: the function parse_query and the read-only
// class QueryInfo it returns.
#pragma once

#include "bindings/py.h"

namespace tarvolin::bindings {

// The class object, created on first use.
PyTypeObject* query_info_class();

// The static definition of the module function parse_query.
PyMethodDef* parse_query_def();

}  // namespace tarvolin::bindings
