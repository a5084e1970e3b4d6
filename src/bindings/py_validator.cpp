/*
 * Builds the Python classes Tarvolin, ValidationResult and ValidationDiagnostic on top of the
 * native validator. A Tarvolin is built from a Schema instance's value while that instance is
 * borrowed. validate runs one query and may move the work to the module's own stack;
 * validate_batch splits the queries into pool pieces that run without the interpreter lock. Every
 * result is packed into bytes that trail its own Python object, and each getter, to_dict, to_json,
 * bool, len and repr decodes what it needs from that block through a fresh PackedResult.
 * Diagnostics become separate DiagnosticRecord objects only when the diagnostics list is read.
 * Each class object is created once, through its OnceCell.
 */
#include "bindings/py_validator.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/packed_result.h"
#include "bindings/pool.h"
#include "bindings/py_schema.h"
#include "bindings/stack.h"
#include "diagnostics/diagnostics.h"
#include "schema/json.h"
#include "validator/validator.h"

namespace tarvolin::bindings {

namespace {

using diagnostics::Position;
using diagnostics::Suggestion;
using validator::ValidationResult;

// The flat record behind one ValidationDiagnostic. The code texts point into
// the constant code tables; everything else is the diagnostic's own copy.
struct DiagnosticRecord {
  std::string_view code;
  std::string_view code_name;
  std::string_view severity;
  std::string message;
  std::optional<Suggestion> suggestion;  // the three suggestion texts together
  std::optional<Position> position;      // line and column together

  // The message and the three suggestion texts are copied into owned strings. The record then
  // stays usable in its own Python object even after the result object is freed, whose block the
  // packed texts may point into.
  static DiagnosticRecord from_packed(const PackedDiagnostic& d) {
    std::optional<Suggestion> suggestion;
    // Without a suggestion the optional stays empty, so all three suggestion getters give None
    // together.
    if (d.has_suggestion) {
      suggestion = Suggestion{std::string(d.original), std::string(d.replacement), std::string(d.description)};
    }
    return DiagnosticRecord{diagnostics::code_text(d.code), diagnostics::code_name(d.code),
                            diagnostics::severity_text(d.severity), std::string(d.message), std::move(suggestion),
                            d.position};
  }
};

// A result object holds its result packed, in the object's own allocation.
struct ResultBlock {
  // Points at the trailing storage of the same Python object, so the block lives exactly as long
  // as the object. read() makes a new view on each call and decodes nothing ahead of time.
  const char* bytes;
  PackedResult read() const { return PackedResult(bytes); }
};

using PyTarvolin = Instance<validator::Tarvolin>;
using PyValidationResult = Instance<ResultBlock>;
using PyValidationDiagnostic = Instance<DiagnosticRecord>;
using List = PackedResult::List;

// None for an absent text, otherwise a new str with the text.
Ref optional_str(const std::optional<std::string_view>& text) { return text ? new_str(*text) : new_none(); }

// The results of one piece of a batch: the blocks of the queries from index
// `begin` on, one after the other in `bytes`, each ending where `ends` says.
struct PackedPiece {
  // Index of this piece's first query. Block k belongs to query begin + k, whatever order the
  // pieces finish in.
  std::size_t begin = 0;
  std::vector<char> bytes;
  // Offsets, not pointers, because resizing `bytes` may move it. Block k spans from ends[k-1] (0
  // for k = 0) to ends[k]. For example, ends {40, 95} gives blocks [0, 40) and [40, 95).
  std::vector<std::size_t> ends;
};

// A new ValidationResult object whose block of `size` bytes `fill(bytes)`
// writes.
template <class F>
Ref new_result(PyTypeObject* type, std::size_t size, F&& fill) {
  // The object is allocated with `size` extra bytes. fill must write all of them before the
  // ResultBlock records the pointer.
  return wrap_with_trailing<ResultBlock>(type, size, [&](char* bytes) {
    fill(bytes);
    return ResultBlock{bytes};
  });
}

Ref wrap_result(PyTypeObject* type, const ValidationResult& result) {
  // The block is sized by packed_size, so it must equal exactly what pack writes for the same
  // result.
  return new_result(type, packed_size(result), [&](char* bytes) { pack(result, bytes); });
}

Ref wrap_block(PyTypeObject* type, std::string_view block) {
  // Copies a block that a batch piece already packed, so no result is packed twice.
  return new_result(type, block.size(), [&](char* bytes) { std::memcpy(bytes, block.data(), block.size()); });
}

// ---------------------------------------------------------------------------
// Tarvolin

PyObject* tarvolin_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    static constexpr const char* names[] = {"schema"};
    static constexpr Signature signature{"Tarvolin.__new__", names, 1, 1};
    PyObject* given = nullptr;
    // Takes the single "schema" argument, given by position or by keyword.
    match_tuple(signature, args, kwargs, &given);
    // A value that is not a Schema raises TypeError, prefixed with the argument name by
    // convert_arg.
    PySchema& schema = convert_arg("schema", [&]() -> PySchema& {
      return as_instance<schema::Schema>(given, schema_class(), "Schema");
    });
    // The schema instance stays borrowed while the validator is constructed from its value.
    SharedBorrow borrow(schema.borrow);
    return wrap(type, validator::Tarvolin(schema.value));
  });
}

PyObject* tarvolin_schema(PyObject* self, void*) {
  // Each read wraps v.schema() in a new Schema object, so two reads give two distinct objects.
  return shared_member<validator::Tarvolin>(self, [](const validator::Tarvolin& v) { return wrap_schema(v.schema()); });
}

PyObject* tarvolin_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return shared_member<validator::Tarvolin>(self, [&](const validator::Tarvolin& v) {
    static constexpr const char* names[] = {"query"};
    static constexpr Signature signature{"Tarvolin.validate", names, 1, 1};
    const std::string_view query = str_arg(signature, args, nargs, kwnames);
    // The lock stays held as ever; the native work may move to a stack of
    // the module's own, on this thread, when this one's is too small for it.
    return wrap_result(validation_result_class(), run_where_it_fits([&] { return v.validate(query); }));
  });
}

PyObject* tarvolin_validate_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return shared_member<validator::Tarvolin>(self, [&](const validator::Tarvolin& v) {
    static constexpr const char* names[] = {"queries"};
    static constexpr Signature signature{"Tarvolin.validate_batch", names, 1, 1};
    PyObject* given = nullptr;
    match_vector(signature, args, nargs, kwnames, &given);
    // The texts stay in the str objects, which `queries` holds: the list may
    // change under another thread once the lock is released.
    const StrItems queries = convert_arg("queries", [&] { return StrItems(given); });
    // texts[i] is the i-th query, and its result goes to index i of the returned list.
    const std::vector<std::string_view>& texts = queries.texts();
    WorkerPool& pool = WorkerPool::instance();
    // Each piece packs its results into a buffer of its own and takes the
    // next entry here; nothing else is shared.
    std::vector<PackedPiece> pieces(pool.pieces(texts.size()));
    // Hands each finishing piece a distinct slot. Slots fill in finishing order, not query order.
    // Relaxed order is enough because `pieces` is read only after pool.run has returned.
    std::atomic<std::size_t> taken{0};
    without_lock([&] {
      // Nothing in here calls the interpreter: the workers only read the
      // texts of the held str objects, which never change. A piece's
      // exception comes back here once every piece has finished, and is
      // raised after the lock is taken back; the results so far are dropped
      // with `pieces`.
      const auto batch = [&](std::size_t begin, std::size_t end) {
        // Covers the queries [begin, end) one after another, in this piece's own buffer.
        PackedPiece piece{begin, {}, {}};
        piece.ends.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
          const ValidationResult result = v.validate(texts[i]);
          const std::size_t at = piece.bytes.size();
          // The buffer grows by exactly this result's packed size, and the result is packed in
          // place at the old end.
          piece.bytes.resize(at + packed_size(result));
          pack(result, piece.bytes.data() + at);
          // Records the end offset rather than a size, so that block boundaries can be recovered
          // by walking from 0.
          piece.ends.push_back(piece.bytes.size());
        }
        // Each call of batch must match one of the pieces counted above; an extra call would index
        // past the vector.
        pieces[taken.fetch_add(1, std::memory_order_relaxed)] = std::move(piece);
      };
      // A batch that is not divided (one query, or a pool without workers)
      // runs on the calling thread, so its stack must fit it too.
      if (pool.pieces(texts.size()) == 1) {
        run_where_it_fits([&] { pool.run(texts.size(), batch); });
      } else {
        pool.run(texts.size(), batch);
      }
    });
    // Every index from 0 to size - 1 is filled below, once for each query across all pieces.
    Ref list = new_list(texts.size());
    PyTypeObject* result_type = validation_result_class();
    for (const PackedPiece& piece : pieces) {
      std::size_t at = 0;
      for (std::size_t k = 0; k < piece.ends.size(); ++k) {
        // Block k starts where block k - 1 ended.
        const std::string_view block(piece.bytes.data() + at, piece.ends[k] - at);
        // Placed by query index, so the list keeps the order of `queries` even though `pieces` is
        // in finishing order.
        list_put(list.get(), piece.begin + k, wrap_block(result_type, block));
        at = piece.ends[k];
      }
    }
    return list;
  });
}

PyObject* tarvolin_repr(PyObject*) {
  // A constant text that shows nothing of the schema.
  return guard([] { return new_str("Tarvolin()"); });
}

PyMethodDef tarvolin_methods[] = {
    {"validate", as_cfunction(tarvolin_validate), kFast, "validate($self, query)\n--\n\n"},
    {"validate_batch", as_cfunction(tarvolin_validate_batch), kFast,
     "validate_batch($self, queries)\n--\n\n"
     "Validate multiple queries at once and return one ``ValidationResult`` per query.\n\n"
     "The queries are validated in parallel on a pool of worker threads, and the\n"
     "interpreter lock (the GIL) is released for the duration of the batch, so\n"
     "other Python threads, for example an asyncio event loop, are not blocked.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef tarvolin_getset[] = {
    {"schema", tarvolin_schema, nullptr, "The schema this validator was constructed with.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot tarvolin_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(tarvolin_new)},
    {Py_tp_repr, reinterpret_cast<void*>(tarvolin_repr)},
    {Py_tp_methods, tarvolin_methods},
    {Py_tp_getset, tarvolin_getset},
    {0, nullptr},
};

// Holds the Tarvolin class object once tarvolin_class first creates it.
OnceCell tarvolin_cell;

// ---------------------------------------------------------------------------
// ValidationDiagnostic

Ref diagnostic_to_dict(const DiagnosticRecord& d) {
  // When there is no suggestion, s is null and the three suggestion keys are all None. The two
  // position keys are likewise both None or both ints.
  const Suggestion* s = d.suggestion ? &*d.suggestion : nullptr;
  Ref out = new_dict();
  dict_set(out.get(), "code", new_str(d.code));
  dict_set(out.get(), "code_name", new_str(d.code_name));
  dict_set(out.get(), "severity", new_str(d.severity));
  dict_set(out.get(), "message", new_str(d.message));
  dict_set(out.get(), "suggestion_original", s ? new_str(s->original) : new_none());
  dict_set(out.get(), "suggestion_replacement", s ? new_str(s->replacement) : new_none());
  dict_set(out.get(), "suggestion_description", s ? new_str(s->description) : new_none());
  dict_set(out.get(), "position_line", d.position ? new_int(d.position->line) : new_none());
  dict_set(out.get(), "position_col", d.position ? new_int(d.position->column) : new_none());
  return out;
}

// A single getter body for each string_view field. It is instantiated below for code, code_name
// and severity.
template <std::string_view DiagnosticRecord::*Field>
PyObject* diagnostic_code_text(PyObject* self, void*) {
  return shared_member<DiagnosticRecord>(self, [](const DiagnosticRecord& d) { return new_str(d.*Field); });
}

PyObject* diagnostic_message(PyObject* self, void*) {
  return shared_member<DiagnosticRecord>(self, [](const DiagnosticRecord& d) { return new_str(d.message); });
}

// The three suggestion getters share this body. Each returns None when the record has no
// suggestion.
template <std::string Suggestion::*Field>
PyObject* diagnostic_suggestion(PyObject* self, void*) {
  return shared_member<DiagnosticRecord>(self, [](const DiagnosticRecord& d) {
    return d.suggestion ? new_str((*d.suggestion).*Field) : new_none();
  });
}

// The line and column getters share this body. Each returns None when there is no position.
template <std::uint32_t Position::*Field>
PyObject* diagnostic_position(PyObject* self, void*) {
  return shared_member<DiagnosticRecord>(self, [](const DiagnosticRecord& d) {
    return d.position ? new_int((*d.position).*Field) : new_none();
  });
}

PyObject* diagnostic_to_dict_method(PyObject* self, PyObject*) {
  return shared_member<DiagnosticRecord>(self, [](const DiagnosticRecord& d) { return diagnostic_to_dict(d); });
}

// The texts go in raw: a quote or a line break in a message shows as it is.
PyObject* diagnostic_repr(PyObject* self) {
  // Only the suggestion's replacement is shown; the original text, the description and the
  // position are left out.
  return shared_member<DiagnosticRecord>(self, [](const DiagnosticRecord& d) {
    std::string out = "ValidationDiagnostic(code='";
    out.append(d.code).append("', severity='").append(d.severity).append("', message='").append(d.message);
    if (d.suggestion) out.append("', suggestion='").append(d.suggestion->replacement);
    out += "')";
    return new_str(out);
  });
}

PyMethodDef diagnostic_methods[] = {
    {"to_dict", as_cfunction(diagnostic_to_dict_method), METH_NOARGS, "to_dict($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Every entry has a getter and no setter, so all attributes are read-only from Python.
PyGetSetDef diagnostic_getset[] = {
    {"code", diagnostic_code_text<&DiagnosticRecord::code>, nullptr, "Short error code (e.g. \"E201\").",
     nullptr},
    {"code_name", diagnostic_code_text<&DiagnosticRecord::code_name>, nullptr,
     "Human-readable code name (e.g. \"UnknownNodeLabel\").", nullptr},
    {"severity", diagnostic_code_text<&DiagnosticRecord::severity>, nullptr, "\"error\" or \"warning\".",
     nullptr},
    {"message", diagnostic_message, nullptr, "Full human-readable message.", nullptr},
    {"suggestion_original", diagnostic_suggestion<&Suggestion::original>, nullptr,
     "Original text fragment to replace, or None.", nullptr},
    {"suggestion_replacement", diagnostic_suggestion<&Suggestion::replacement>, nullptr,
     "Suggested replacement text, or None.", nullptr},
    {"suggestion_description", diagnostic_suggestion<&Suggestion::description>, nullptr,
     "Human-readable description of the suggestion, or None.", nullptr},
    {"position_line", diagnostic_position<&Position::line>, nullptr,
     "1-based line number (parse errors only), or None.", nullptr},
    {"position_col", diagnostic_position<&Position::column>, nullptr,
     "1-based column number (parse errors only), or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot diagnostic_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(diagnostic_repr)},
    {Py_tp_methods, diagnostic_methods},
    {Py_tp_getset, diagnostic_getset},
    {0, nullptr},
};

OnceCell diagnostic_cell;

// ---------------------------------------------------------------------------
// ValidationResult

Ref new_diagnostic_list(const PackedResult& r) {
  // Decodes every diagnostic on each call. Each read of `diagnostics` therefore builds a new list
  // of new objects.
  const std::vector<PackedDiagnostic> diagnostics = r.diagnostics();
  Ref list = new_list(diagnostics.size());
  PyTypeObject* type = validation_diagnostic_class();
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    list_put(list.get(), i, wrap(type, DiagnosticRecord::from_packed(diagnostics[i])));
  }
  return list;
}

// Uses the same keys as the attributes, but the diagnostics here become plain dicts rather than
// ValidationDiagnostic objects.
Ref result_to_dict(const PackedResult& r) {
  Ref out = new_dict();
  dict_set(out.get(), "is_valid", new_bool(r.is_valid()));
  dict_set(out.get(), "errors", new_str_list(r.texts(List::errors)));
  dict_set(out.get(), "syntax_errors", new_str_list(r.texts(List::syntax_errors)));
  dict_set(out.get(), "semantic_errors", new_str_list(r.texts(List::semantic_errors)));
  dict_set(out.get(), "warnings", new_str_list(r.texts(List::warnings)));
  dict_set(out.get(), "fixed_query", optional_str(r.fixed_query()));
  const std::vector<PackedDiagnostic> found = r.diagnostics();
  Ref diagnostics = new_list(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    list_put(diagnostics.get(), i, diagnostic_to_dict(DiagnosticRecord::from_packed(found[i])));
  }
  dict_set(out.get(), "diagnostics", diagnostics);
  return out;
}

// Commas go only between items; an empty vector gives "[]".
void write_str_array(std::string& out, const std::vector<std::string_view>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ',';
    schema::json::write_string(out, texts[i]);
  }
  out += ']';
}

// The members are written in ascending key order, as the writer's sorted
// objects give them, without building an object first.
void write_diagnostic(std::string& out, const PackedDiagnostic& d) {
  namespace json = schema::json;
  // Key order: code, code_name, message, position_col, position_line, severity, then the three
  // suggestion keys. Inserting a new key must keep this ascending order.
  out += "{\"code\":";
  json::write_string(out, diagnostics::code_text(d.code));
  out += ",\"code_name\":";
  json::write_string(out, diagnostics::code_name(d.code));
  out += ",\"message\":";
  json::write_string(out, d.message);
  // An absent position or suggestion leaves its keys out entirely, unlike to_dict, which gives
  // them as None.
  if (d.position) {
    out += ",\"position_col\":";
    json::write_uint(out, d.position->column);
    out += ",\"position_line\":";
    json::write_uint(out, d.position->line);
  }
  out += ",\"severity\":";
  json::write_string(out, diagnostics::severity_text(d.severity));
  if (d.has_suggestion) {
    out += ",\"suggestion_description\":";
    json::write_string(out, d.description);
    out += ",\"suggestion_original\":";
    json::write_string(out, d.original);
    out += ",\"suggestion_replacement\":";
    json::write_string(out, d.replacement);
  }
  out += '}';
}

std::string result_to_json(const PackedResult& r) {
  namespace json = schema::json;
  std::string out;
  out.reserve(160);
  // Top-level keys also go in ascending order: diagnostics, errors, fixed_query, is_valid,
  // semantic_errors, syntax_errors, warnings.
  out += "{\"diagnostics\":[";
  const std::vector<PackedDiagnostic> diagnostics = r.diagnostics();
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (i != 0) out += ',';
    write_diagnostic(out, diagnostics[i]);
  }
  out += "],\"errors\":";
  write_str_array(out, r.texts(List::errors));
  out += ",\"fixed_query\":";
  if (const auto fixed = r.fixed_query()) {
    json::write_string(out, *fixed);
  } else {
    // fixed_query is always present and becomes null when absent, unlike the optional members of a
    // diagnostic.
    json::write_null(out);
  }
  out += ",\"is_valid\":";
  json::write_bool(out, r.is_valid());
  out += ",\"semantic_errors\":";
  write_str_array(out, r.texts(List::semantic_errors));
  out += ",\"syntax_errors\":";
  write_str_array(out, r.texts(List::syntax_errors));
  out += ",\"warnings\":";
  write_str_array(out, r.texts(List::warnings));
  out += '}';
  return out;
}

// Runs a member's body on the instance's packed result.
template <class F>
PyObject* result_member(PyObject* self, F&& body) {
  // Each member call decodes only what its body asks for from the instance's block.
  return shared_member<ResultBlock>(self, [&](const ResultBlock& block) { return body(block.read()); });
}

PyObject* result_is_valid(PyObject* self, void*) {
  return result_member(self, [](const PackedResult& r) { return new_bool(r.is_valid()); });
}

template <List Which>
PyObject* result_str_list(PyObject* self, void*) {
  return result_member(self, [](const PackedResult& r) { return new_str_list(r.texts(Which)); });
}

PyObject* result_fixed_query(PyObject* self, void*) {
  return result_member(self, [](const PackedResult& r) { return optional_str(r.fixed_query()); });
}

PyObject* result_diagnostics(PyObject* self, void*) {
  return result_member(self, [](const PackedResult& r) { return new_diagnostic_list(r); });
}

PyObject* result_to_dict_method(PyObject* self, PyObject*) {
  return result_member(self, [](const PackedResult& r) { return result_to_dict(r); });
}

PyObject* result_to_json_method(PyObject* self, PyObject*) {
  return result_member(self, [](const PackedResult& r) { return new_str(result_to_json(r)); });
}

int result_bool(PyObject* self) {
  // If the body fails, -1 is returned, which the interpreter reads as an error.
  return guard_with<int>(-1, [&] {
    SharedBorrow borrow(instance_of<ResultBlock>(self)->borrow);
    // Truth follows is_valid, not the number of errors.
    return instance_of<ResultBlock>(self)->value.read().is_valid() ? 1 : 0;
  });
}

Py_ssize_t result_len(PyObject* self) {
  return guard_with<Py_ssize_t>(-1, [&] {
    SharedBorrow borrow(instance_of<ResultBlock>(self)->borrow);
    // Counts only the combined errors list; warnings and diagnostics do not add to the length.
    return static_cast<Py_ssize_t>(instance_of<ResultBlock>(self)->value.read().count(List::errors));
  });
}

PyObject* result_repr(PyObject* self) {
  return result_member(self, [](const PackedResult& r) {
    std::string out = "ValidationResult(is_valid=";
    // Written in lowercase, unlike Python's True and False.
    out += r.is_valid() ? "true" : "false";
    out += ", errors=";
    // Only the combined errors appear; the warnings and diagnostics are left out.
    append_quoted_list(out, r.texts(List::errors));
    out += ')';
    return new_str(out);
  });
}

PyMethodDef result_methods[] = {
    {"to_dict", as_cfunction(result_to_dict_method), METH_NOARGS,
     "to_dict($self)\n--\n\nReturn the result as a plain Python dict."},
    {"to_json", as_cfunction(result_to_json_method), METH_NOARGS,
     "to_json($self)\n--\n\nReturn the result as a compact JSON string."},
    {nullptr, nullptr, 0, nullptr},
};

// Like the other classes' tables, this one has getters only, so a result cannot be changed from
// Python.
PyGetSetDef result_getset[] = {
    {"is_valid", result_is_valid, nullptr, "", nullptr},
    {"errors", result_str_list<List::errors>, nullptr, "All errors (syntax + semantic) combined.",
     nullptr},
    {"syntax_errors", result_str_list<List::syntax_errors>, nullptr, "Parse/syntax errors only.",
     nullptr},
    {"semantic_errors", result_str_list<List::semantic_errors>, nullptr,
     "Schema-level semantic errors only.", nullptr},
    {"warnings", result_str_list<List::warnings>, nullptr,
     "Advisory warnings (not errors \u2014 query still runs, but may be slow or incorrect).", nullptr},
    {"fixed_query", result_fixed_query, nullptr, "Auto-corrected query when all errors are fixable, or None.",
     nullptr},
    {"diagnostics", result_diagnostics, nullptr,
     "Structured diagnostics with error codes, suggestions, and positions.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both slots are set. The interpreter consults nb_bool before sq_length, so bool(result) is
// is_valid even when len(result) is nonzero.
PyType_Slot result_slots[] = {
    {Py_nb_bool, reinterpret_cast<void*>(result_bool)},
    {Py_sq_length, reinterpret_cast<void*>(result_len)},
    {Py_tp_repr, reinterpret_cast<void*>(result_repr)},
    {Py_tp_methods, result_methods},
    {Py_tp_getset, result_getset},
    {0, nullptr},
};

OnceCell result_cell;

}  // namespace

PyTypeObject* tarvolin_class() {
  // The part of the name before the dot becomes the class's __module__, so the class shows as
  // builtins.Tarvolin.
  static const ClassDef def{"builtins.Tarvolin", "Tarvolin(schema)\n--\n\n", sizeof(PyTarvolin),
                            dealloc<validator::Tarvolin>, tarvolin_slots, true};
  return class_object(tarvolin_cell, def);
}

PyTypeObject* validation_result_class() {
  // Has no Py_tp_new slot, unlike Tarvolin.
  static const ClassDef def{"builtins.ValidationResult", nullptr, sizeof(PyValidationResult),
                            dealloc<ResultBlock>, result_slots, false};
  return class_object(result_cell, def);
}

PyTypeObject* validation_diagnostic_class() {
  static const ClassDef def{"builtins.ValidationDiagnostic", nullptr, sizeof(PyValidationDiagnostic),
                            dealloc<DiagnosticRecord>, diagnostic_slots, false};
  return class_object(diagnostic_cell, def);
}

}  // namespace tarvolin::bindings
