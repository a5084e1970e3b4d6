#include "bindings/py_parser.h"

namespace tarvolin::bindings {

namespace {

// The native value of QueryInfo. Its getters go into the table below.
struct QueryInfoValue {};

using PyQueryInfo = Instance<QueryInfoValue>;

PyGetSetDef query_info_getset[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot query_info_slots[] = {
    {Py_tp_getset, query_info_getset},
    {0, nullptr},
};

OnceCell query_info_cell;

PyObject* parse_query(PyObject*, PyObject* const*, Py_ssize_t, PyObject*) {
  return guard([]() -> Ref { raise(PyExc_NotImplementedError, "parse_query is not available yet"); });
}

PyMethodDef parse_query_method = {
    "parse_query",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_query)),
    METH_FASTCALL | METH_KEYWORDS,
    "parse_query(query)\n--\n\n"
    "Parse a Cypher query and return structural information without requiring a schema.\n\n"
    "Example::\n\n"
    "    info = parse_query(\"MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name\")\n"
    "    info.is_valid          # True\n"
    "    info.labels_used       # [\"Movie\", \"Person\"]\n"
    "    info.rel_types_used    # [\"ACTED_IN\"]\n"
    "    info.properties_used   # [\"name\"]\n",
};

}  // namespace

PyTypeObject* query_info_class() {
  static const ClassDef def{"builtins.QueryInfo", "Information extracted from a parsed query without a schema.",
                            sizeof(PyQueryInfo), dealloc<QueryInfoValue>, query_info_slots, false};
  return class_object(query_info_cell, def);
}

PyMethodDef* parse_query_def() { return &parse_query_method; }

}  // namespace tarvolin::bindings
