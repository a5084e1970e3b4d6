/*
 * Exposes a CypherGenerator native value as a Python class with a constructor taking a schema and
 * an optional seed, methods that produce one query or a batch, a static list of supported types,
 * and a repr. Every entry runs inside guard and matches its arguments with the interpreter's error
 * texts. Arguments are converted before the instance is borrowed, and the instance is borrowed
 * exclusively while it generates. Generator errors become ValueError, and the class object is made
 * once per process through a OnceCell.
 */
#include "bindings/py_generator.h"

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bindings/py_schema.h"
#include "generator/generator.h"

namespace tarvolin::bindings {

// raise throws PythonError, so the entry guard returns null with the ValueError set.
void to_value_error(error::CypherError error) { raise(PyExc_ValueError, error.display()); }

namespace {

using generator::CypherGenerator;
using PyCypherGenerator = Instance<CypherGenerator>;

PyCypherGenerator& self_generator(PyObject* self) { return *instance_of<CypherGenerator>(self); }

// The query text of one generate call, or the call's error raised.
std::string take_query(generator::GenerateResult&& result) {
  // An error result raises and does not return, so the get below only ever sees the string
  // alternative.
  if (auto* failed = std::get_if<error::CypherError>(&result)) to_value_error(std::move(*failed));
  return std::move(std::get<std::string>(result));
}

PyObject* generator_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    static constexpr const char* names[] = {"schema", "seed"};
    // Only schema is required; a seed not given is left null by match_tuple.
    static constexpr Signature signature{"CypherGenerator.__new__", names, 2, 1};
    PyObject* given[2];
    match_tuple(signature, args, kwargs, given);
    // The generator keeps its own copy; the caller's schema stays shared.
    schema::Schema copy = convert_arg("schema", [&] { return as_schema(given[0]); });
    std::optional<std::uint64_t> seed;
    // Passing None is the same as leaving seed out; a negative seed raises OverflowError, with the
    // prefix "argument 'seed': ".
    if (given[1] != nullptr && given[1] != Py_None) {
      seed = convert_arg("seed", [&] { return as_u64(given[1]); });
    }
    return wrap(type, CypherGenerator(std::move(copy), seed));
  });
}

// Arguments are converted before the instance is borrowed: converting an
// integer may run the caller's __index__, which must not meet a borrowed
// generator.

PyObject* generator_generate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] {
    static constexpr const char* names[] = {"query_type"};
    static constexpr Signature signature{"CypherGenerator.generate", names, 1, 1};
    // The view lives as long as the argument, which the caller holds for the whole call.
    const std::string_view query_type = str_arg(signature, args, nargs, kwnames);
    PyCypherGenerator& instance = self_generator(self);
    // A conflicting borrow of the same instance, such as a reentrant call, raises RuntimeError
    // here.
    ExclusiveBorrow borrow(instance.borrow);
    return new_str(take_query(instance.value.generate(query_type)));
  });
}

PyObject* generator_generate_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames) {
  return guard([&] {
    static constexpr const char* names[] = {"query_type", "n"};
    // Both parameters are required, by position or by keyword.
    static constexpr Signature signature{"CypherGenerator.generate_batch", names, 2, 2};
    PyObject* given[2];
    match_vector(signature, args, nargs, kwnames, given);
    const std::string_view query_type = convert_arg("query_type", [&] { return as_str(given[0]); });
    const std::size_t n = convert_arg("n", [&] { return as_size(given[1]); });
    PyCypherGenerator& instance = self_generator(self);
    ExclusiveBorrow borrow(instance.borrow);
    // A count of zero returns an empty list without making any draw.
    if (n == 0) return new_list(0);
    // The result list is reserved before the first draw, so a count that
    // cannot be held fails with MemoryError and leaves the state as it was.
    if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::bad_alloc();
    Ref list = new_list(n);
    // Any failure drops the whole batch, draws included, so a failed call
    // never shifts the sequence a seeded generator gives next.
    const generator::RandomState before = instance.value.random_state();
    try {
      for (std::size_t i = 0; i < n; ++i) {
        // Each slot is filled as its query is made; if a call fails, the Ref drops the partly
        // filled list.
        list_put(list.get(), i, new_str(take_query(instance.value.generate(query_type))));
      }
    } catch (...) {
      // For example, with n = 3 and a failure on the second query, the first query's draws are
      // undone too, so the next call sees the same sequence as if this call had never run.
      instance.value.set_random_state(before);
      throw;
    }
    return list;
  });
}

PyObject* generator_supported_types(PyObject*, PyObject*) {
  // The list is built afresh from generator::QUERY_TYPES on each call.
  return guard([] { return new_str_list(generator::QUERY_TYPES); });
}

PyObject* generator_repr(PyObject* self) {
  return guard([&] {
    // The text does not depend on the value; the borrow only refuses to run while an exclusive
    // borrow is held.
    SharedBorrow borrow(self_generator(self).borrow);
    return new_str("CypherGenerator()");
  });
}

// Each docstring begins with a signature line, then "--" and a blank line, which the interpreter
// reads as the text signature.
PyMethodDef generator_methods[] = {
    {"generate", as_cfunction(generator_generate), kFast, "generate($self, query_type)\n--\n\n"},
    {"generate_batch", as_cfunction(generator_generate_batch), kFast,
     "generate_batch($self, query_type, n)\n--\n\n"
     "Generate *n* queries of the given type in a single call.\n\n"
     "Equivalent to calling :meth:`generate` *n* times, but without the\n"
     "per-call Python overhead.\n\n"
     "Parameters\n"
     "----------\n"
     "query_type : str\n"
     "    One of the types returned by :meth:`supported_types`.\n"
     "n : int\n"
     "    Number of queries to generate.\n\n"
     "Returns\n"
     "-------\n"
     "list[str]\n"
     "    Generated Cypher query strings.\n\n"
     "Raises\n"
     "------\n"
     "ValueError\n"
     "    If *query_type* is not supported.\n"},
    {"supported_types", as_cfunction(generator_supported_types), METH_NOARGS | METH_STATIC,
     "supported_types()\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot generator_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(generator_new)},
    {Py_tp_repr, reinterpret_cast<void*>(generator_repr)},
    {Py_tp_methods, generator_methods},
    {0, nullptr},
};

OnceCell generator_cell;

}  // namespace

PyTypeObject* cypher_generator_class() {
  // constructible is true, so calling the class from Python reaches generator_new through
  // Py_tp_new.
  static const ClassDef def{"builtins.CypherGenerator", "CypherGenerator(schema, seed=None)\n--\n\n",
                            sizeof(PyCypherGenerator), dealloc<CypherGenerator>, generator_slots, true};
  return class_object(generator_cell, def);
}

}  // namespace tarvolin::bindings
