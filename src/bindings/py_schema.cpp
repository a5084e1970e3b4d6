/*
 * Converts between Python values and the native schema type and exposes it as the Python class
 * Schema. Every constructor ends in from_dicts, which turns a nodes dict (label to a sequence of
 * str) and a relationships dict (type to a (source, target, sequence of str) tuple) into maps,
 * rewording a failure in any entry as a TypeError that names the entry. from_dict reads those two
 * dicts out of one dict, and from_json goes through the schema's own deserializer instead. Read
 * methods run their work inside shared_member, which hands the lambda the wrapped schema, and
 * merge also holds a SharedBorrow on the other instance. The three text renderings each walk the
 * nodes and then the relationships in the order the schema's maps give.
 */
#include "bindings/py_schema.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvolin::bindings {

namespace {

using schema::PropertySet;
using schema::RelType;
using schema::Schema;

// ---------------------------------------------------------------------------
// From the dict form

// Any failure while one entry's value is converted becomes the entry's own
// TypeError, whatever raised it: a wrong type, a text that cannot be encoded,
// or a user sequence whose __iter__ or __getitem__ raises. The interpreter's
// error is dropped, not chained. Two kinds pass unchanged, because they say
// nothing about the value: errors that are not an Exception (KeyboardInterrupt,
// SystemExit, the fault exception) and MemoryError. A dict changed during the
// walk is reported by the walk itself, after the entry is converted.
[[noreturn]] void raise_entry_error(const std::string& message) {
  // No error is pending when the value had the wrong shape, because convert_rel throws without
  // setting one, so control goes straight to the TypeError below.
  if (PyErr_Occurred() != nullptr) {
    const bool passes = !PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError);
    if (passes) throw PythonError{};
    // The pending error is dropped here so that the TypeError set below is the only error left.
    clear_error();
  }
  raise(PyExc_TypeError, message);
}

// Names are gathered in iteration order and handed to PropertySet as they are. A failure inside
// for_each_str leaves as a PythonError for the caller to reword.
PropertySet property_set(PyObject* sequence) {
  std::vector<std::string> names;
  for_each_str(sequence, [&](std::string_view name) { names.emplace_back(name); });
  return PropertySet(std::move(names));
}

// insert_or_assign lets a later entry whose key has the same text replace an earlier one rather
// than fail.
Schema::NodeMap convert_nodes(PyObject* nodes) {
  Schema::NodeMap out;
  for_each_item(nodes, [&](PyObject* key, PyObject* value) {
    // The key is converted outside the try, so a key that is not a str keeps its own error and is
    // not reworded into the entry message.
    const std::string_view label = as_str(key);
    PropertySet properties;
    try {
      properties = property_set(value);
    } catch (const PythonError&) {
      std::string message = "Expected list[str] for node properties of label '";
      message.append(label).append("'");
      raise_entry_error(message);
    }
    out.insert_or_assign(std::string(label), std::move(properties));
  });
  return out;
}

// A list of three items, or a tuple of any other length, throws with no pending error. Items 0 and
// 1 must be str, and item 2 may be any sequence that property_set accepts.
RelType convert_rel(PyObject* value) {
  // This check must come first, because PyTuple_GET_SIZE and PyTuple_GET_ITEM do no checking of
  // their own.
  if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 3) throw PythonError{};
  RelType rel;
  rel.source = std::string(as_str(PyTuple_GET_ITEM(value, 0)));
  rel.target = std::string(as_str(PyTuple_GET_ITEM(value, 1)));
  rel.properties = property_set(PyTuple_GET_ITEM(value, 2));
  return rel;
}

// Mirrors convert_nodes, and a failure in the key again escapes the rewording. A failure in the
// value gives, for example, the message "Expected (str, str, list[str]) for relationship 'KNOWS',
// e.g. ...".
Schema::RelMap convert_rels(PyObject* relationships) {
  Schema::RelMap out;
  for_each_item(relationships, [&](PyObject* key, PyObject* value) {
    const std::string_view type = as_str(key);
    RelType rel;
    try {
      rel = convert_rel(value);
    } catch (const PythonError&) {
      std::string message = "Expected (str, str, list[str]) for relationship '";
      message.append(type).append("', e.g. ('Person', 'Movie', ['role'])");
      raise_entry_error(message);
    }
    out.insert_or_assign(std::string(type), std::move(rel));
  });
  return out;
}

// All of `nodes` is converted before `relationships` is looked at.
Schema from_dicts(PyObject* nodes, PyObject* relationships) {
  Schema::NodeMap node_map = convert_nodes(nodes);
  Schema::RelMap rel_map = convert_rels(relationships);
  return Schema(std::move(node_map), std::move(rel_map));
}

// ---------------------------------------------------------------------------
// To Python

Ref str_list(const PropertySet& names) { return new_str_list(names); }

// Builds the shape that from_dict reads back. For example, a schema with only Person holding name
// gives {"nodes": {"Person": ["name"]}, "relationships": {}}.
Ref to_dict(const Schema& s) {
  Ref nodes = new_dict();
  for (const auto& [label, properties] : s.nodes()) dict_set(nodes.get(), label, str_list(properties));
  Ref rels = new_dict();
  for (const auto& [type, rel] : s.relationships()) {
    // Relationship values become 3-tuples, matching the shape convert_rel requires on the way back
    // in.
    dict_set(rels.get(), type, new_tuple({new_str(rel.source), new_str(rel.target), str_list(rel.properties)}));
  }
  Ref out = new_dict();
  dict_set(out.get(), "nodes", nodes);
  dict_set(out.get(), "relationships", rels);
  return out;
}

// ---------------------------------------------------------------------------
// Text renderings

void append_joined(std::string& out, const PropertySet& names) {
  // A ", " goes between names and nothing before the first, so an empty set appends nothing. For
  // example, age and name give "age, name".
  bool first = true;
  for (const std::string& name : names) {
    if (!first) out += ", ";
    first = false;
    out += name;
  }
}

// Pads to 26 characters (Unicode scalar values, not bytes); longer names
// are written whole.
void append_padded(std::string& out, std::string_view name) {
  constexpr std::size_t width = 26;
  std::size_t chars = 0;
  // In UTF-8 every byte except a continuation byte (10xxxxxx) starts a scalar value. So "Café" is
  // 5 bytes but counts as 4, and 22 spaces follow it.
  for (unsigned char byte : name) chars += (byte & 0xC0) != 0x80;
  out += name;
  // A name of 26 or more characters gets no padding, and the column after it shifts right.
  if (chars < width) out.append(width - chars, ' ');
}

// A label with no properties is written unpadded, so its line has no trailing spaces. A
// relationship type is always padded, because its endpoints follow. For example, Person with name
// gives "  :Person", padding to 26 characters, then "  name".
std::string render_prompt(const Schema& s) {
  std::string out = "Graph Schema\n============\n\nNodes\n-----\n";
  for (const auto& [label, properties] : s.nodes()) {
    out += "  :";
    if (properties.empty()) {
      out += label;
    } else {
      append_padded(out, label);
      out += "  ";
      append_joined(out, properties);
    }
    out += '\n';
  }
  out += "\nRelationships\n-------------\n";
  for (const auto& [type, rel] : s.relationships()) {
    out += "  :";
    append_padded(out, type);
    out += "  (";
    out += rel.source;
    out += ")-->(";
    out += rel.target;
    out += ')';
    if (!rel.properties.empty()) {
      out += "   ";
      append_joined(out, rel.properties);
    }
    out += '\n';
  }
  return out;
}

void append_cell(std::string& out, const PropertySet& properties) {
  if (properties.empty()) {
    // An empty property set shows an em dash, so the table cell is never blank.
    out += "\u2014";
  } else {
    append_joined(out, properties);
  }
}

// Each node becomes a row such as "| :Person | name |", and each relationship a row such as "|
// :KNOWS | :Person → :Person | — |".
std::string render_markdown(const Schema& s) {
  std::string out = "### Nodes\n\n| Label | Properties |\n|---|---|\n";
  for (const auto& [label, properties] : s.nodes()) {
    out += "| :";
    out += label;
    out += " | ";
    append_cell(out, properties);
    out += " |\n";
  }
  out += "\n### Relationships\n\n| Type | Source \u2192 Target | Properties |\n|---|---|---|\n";
  for (const auto& [type, rel] : s.relationships()) {
    out += "| :";
    out += type;
    out += " | :";
    out += rel.source;
    out += " \u2192 :";
    out += rel.target;
    out += " | ";
    append_cell(out, rel.properties);
    out += " |\n";
  }
  return out;
}

// For example, Person with name gives "(:Person {name})", and KNOWS with no properties gives
// "(:Person)-[:KNOWS]->(:Person)".
std::string render_cypher_context(const Schema& s) {
  std::string out = "// Node labels and their properties\n";
  for (const auto& [label, properties] : s.nodes()) {
    out += "(:";
    out += label;
    if (!properties.empty()) {
      out += " {";
      append_joined(out, properties);
      out += '}';
    }
    out += ")\n";
  }
  out += "\n// Relationship types\n";
  for (const auto& [type, rel] : s.relationships()) {
    out += "(:";
    out += rel.source;
    out += ")-[:";
    out += type;
    if (!rel.properties.empty()) {
      out += " {";
      append_joined(out, rel.properties);
      out += '}';
    }
    out += "]->(:";
    out += rel.target;
    out += ")\n";
  }
  return out;
}

// ---------------------------------------------------------------------------
// Methods

constexpr const char* kLabel[] = {"label"};
constexpr const char* kRelType[] = {"rel_type"};

// Both arguments are required, by position or by keyword, and each must be a dict. convert_arg
// names the offending argument in the error. The instance is built for the type that was called,
// not fixed to schema_class.
PyObject* schema_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] {
    static constexpr const char* names[] = {"nodes", "relationships"};
    static constexpr Signature signature{"Schema.__new__", names, 2, 2};
    PyObject* given[2];
    match_tuple(signature, args, kwargs, given);
    PyObject* nodes = convert_arg("nodes", [&] { return as_dict(given[0]); });
    PyObject* relationships = convert_arg("relationships", [&] { return as_dict(given[1]); });
    return wrap(type, from_dicts(nodes, relationships));
  });
}

// Takes exactly one argument, d, which must be a dict holding a dict under "nodes" and one under
// "relationships". Other keys are ignored.
PyObject* schema_from_dict(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] {
    static constexpr const char* names[] = {"d"};
    static constexpr Signature signature{"Schema.from_dict", names, 1, 1};
    PyObject* given = nullptr;
    match_vector(signature, args, nargs, kwnames, &given);
    PyObject* d = convert_arg("d", [&] { return as_dict(given); });
    auto member = [&](const char* key) {
      Ref name = new_str(key);
      // The dict's own lookup, which compares keys by their own methods.
      PyObject* value = call_interpreter([&] { return PyDict_GetItemWithError(d, name.get()); });
      if (value == nullptr) {
        // A lookup that raised, such as a key comparison that fails, propagates as it is. A plain
        // miss becomes a KeyError whose single argument is the message, for example "'nodes' key
        // missing from dict".
        if (PyErr_Occurred()) throw_python_error();
        std::string text = "'";
        text.append(key).append("' key missing from dict");
        Ref arg = new_str(text);
        PyErr_SetObject(PyExc_KeyError, arg.get());
        throw PythonError{};
      }
      // The message names the key, as in "'nodes' must be a dict".
      if (!PyDict_Check(value)) raise(PyExc_TypeError, std::string("'") + key + "' must be a dict");
      return Ref::borrow(value);
    };
    // nodes is looked up first, so a dict missing both keys reports nodes.
    Ref nodes = member("nodes");
    Ref relationships = member("relationships");
    return wrap_schema(from_dicts(nodes.get(), relationships.get()));
  });
}

PyObject* schema_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] {
    static constexpr const char* names[] = {"json_str"};
    static constexpr Signature signature{"Schema.from_json", names, 1, 1};
    // The view refers to the argument's text and is read only during this call.
    std::string_view text = str_arg(signature, args, nargs, kwnames);
    schema::json::Result<Schema> read = Schema::deserialize(text);
    // A parse failure becomes a ValueError made of the fixed prefix and the deserializer's own
    // message, and no schema is built.
    if (!read) raise(PyExc_ValueError, "Invalid Schema JSON: " + read.error().to_string());
    return wrap_schema(std::move(read).value());
  });
}

// Each call builds a new list, so changing it does not touch the schema.
PyObject* schema_node_labels(PyObject* self, PyObject*) {
  return shared_member<Schema>(self, [](const Schema& s) { return new_str_list(s.node_labels()); });
}

PyObject* schema_rel_types(PyObject* self, PyObject*) {
  return shared_member<Schema>(self, [](const Schema& s) { return new_str_list(s.rel_types()); });
}

PyObject* schema_has_node_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return shared_member<Schema>(self, [&](const Schema& s) {
    static constexpr Signature signature{"Schema.has_node_label", kLabel, 1, 1};
    return new_bool(s.has_node_label(str_arg(signature, args, nargs, kwnames)));
  });
}

PyObject* schema_has_rel_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return shared_member<Schema>(self, [&](const Schema& s) {
    static constexpr Signature signature{"Schema.has_rel_type", kRelType, 1, 1};
    return new_bool(s.has_rel_type(str_arg(signature, args, nargs, kwnames)));
  });
}

PyObject* schema_node_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return shared_member<Schema>(self, [&](const Schema& s) {
    static constexpr Signature signature{"Schema.node_properties", kLabel, 1, 1};
    const PropertySet* found = s.find_node(str_arg(signature, args, nargs, kwnames));
    // An unknown label gives [] rather than an error, so it looks the same as a label with no
    // properties. has_node_label tells them apart.
    return found != nullptr ? str_list(*found) : new_list(0);
  });
}

PyObject* schema_rel_properties(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return shared_member<Schema>(self, [&](const Schema& s) {
    static constexpr Signature signature{"Schema.rel_properties", kRelType, 1, 1};
    const RelType* found = s.find_rel(str_arg(signature, args, nargs, kwnames));
    return found != nullptr ? str_list(found->properties) : new_list(0);
  });
}

PyObject* schema_rel_endpoints(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return shared_member<Schema>(self, [&](const Schema& s) {
    static constexpr Signature signature{"Schema.rel_endpoints", kRelType, 1, 1};
    const RelType* found = s.find_rel(str_arg(signature, args, nargs, kwnames));
    // Unknown types give None here, unlike the [] of rel_properties.
    return found != nullptr ? new_tuple({new_str(found->source), new_str(found->target)}) : new_none();
  });
}

PyObject* schema_to_dict(PyObject* self, PyObject*) {
  return shared_member<Schema>(self, [](const Schema& s) { return to_dict(s); });
}

PyObject* schema_to_json(PyObject* self, PyObject*) {
  return shared_member<Schema>(self, [](const Schema& s) {
    std::string out;
    // 128 is only a starting capacity, and the string grows as serialize appends.
    out.reserve(128);
    s.serialize(out);  // cannot fail
    return new_str(out);
  });
}

PyObject* schema_merge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return shared_member<Schema>(self, [&](const Schema& s) {
    static constexpr const char* names[] = {"other"};
    static constexpr Signature signature{"Schema.merge", names, 1, 1};
    PyObject* given = nullptr;
    match_vector(signature, args, nargs, kwnames, &given);
    // other must be an instance of the Schema class. Any other value becomes an error that
    // convert_arg reports against the name other.
    PySchema& other = convert_arg("other", [&]() -> PySchema& {
      return as_instance<Schema>(given, schema_class(), "Schema");
    });
    // Held across s.merge, which reads other.value, while self is covered by shared_member.
    SharedBorrow borrow(other.borrow);
    // The result is a new Schema object, and neither input is changed.
    return wrap_schema(s.merge(other.value));
  });
}

PyObject* schema_to_prompt(PyObject* self, PyObject*) {
  return shared_member<Schema>(self, [](const Schema& s) { return new_str(render_prompt(s)); });
}

PyObject* schema_to_markdown(PyObject* self, PyObject*) {
  return shared_member<Schema>(self, [](const Schema& s) { return new_str(render_markdown(s)); });
}

PyObject* schema_to_cypher_context(PyObject* self, PyObject*) {
  return shared_member<Schema>(self, [](const Schema& s) { return new_str(render_cypher_context(s)); });
}

// Lists only the label and type names, not properties or endpoints.
PyObject* schema_repr(PyObject* self) {
  return shared_member<Schema>(self, [](const Schema& s) {
    std::string out = "Schema(nodes=";
    append_quoted_list(out, s.node_labels());
    out += ", relationships=";
    append_quoted_list(out, s.rel_types());
    out += ')';
    return new_str(out);
  });
}

// ---------------------------------------------------------------------------
// The class

PyMethodDef schema_methods[] = {
    {"from_dict", as_cfunction(schema_from_dict), kFast | METH_STATIC,
     "from_dict(d)\n--\n\n"
     "Create a Schema from a plain Python dict (e.g. previously exported with ``to_dict()``).\n\n"
     "Example::\n\n"
     "    schema = Schema.from_dict({\n"
     "        \"nodes\": {\"Person\": [\"name\"]},\n"
     "        \"relationships\": {\"KNOWS\": (\"Person\", \"Person\", [])},\n"
     "    })\n"
     "    print(schema.node_labels())  # ['Person']\n"},
    {"from_json", as_cfunction(schema_from_json), kFast | METH_STATIC,
     "from_json(json_str)\n--\n\n"
     "Deserialise a Schema from a JSON string produced by ``to_json()``.\n\n"
     "Example::\n\n"
     "    schema = Schema.from_json('{\"nodes\":{\"Person\":[\"name\"]},\"relationships\":{}}')\n"
     "    print(schema.node_properties(\"Person\"))  # ['name']\n"},
    {"node_labels", as_cfunction(schema_node_labels), METH_NOARGS, "node_labels($self)\n--\n\n"},
    {"rel_types", as_cfunction(schema_rel_types), METH_NOARGS, "rel_types($self)\n--\n\n"},
    {"has_node_label", as_cfunction(schema_has_node_label), kFast, "has_node_label($self, label)\n--\n\n"},
    {"has_rel_type", as_cfunction(schema_has_rel_type), kFast, "has_rel_type($self, rel_type)\n--\n\n"},
    {"node_properties", as_cfunction(schema_node_properties), kFast,
     "node_properties($self, label)\n--\n\n"
     "Return the list of properties declared for a node label.\n\n"
     "The names are sorted; a label that is not in the schema gives [].\n"},
    {"rel_properties", as_cfunction(schema_rel_properties), kFast,
     "rel_properties($self, rel_type)\n--\n\n"
     "Return the list of properties declared for a relationship type.\n\n"
     "The names are sorted; a type that is not in the schema gives [].\n"},
    {"rel_endpoints", as_cfunction(schema_rel_endpoints), kFast,
     "rel_endpoints($self, rel_type)\n--\n\n"
     "Return `(src_label, tgt_label)` for a relationship type, or None if unknown.\n"},
    {"to_dict", as_cfunction(schema_to_dict), METH_NOARGS,
     "to_dict($self)\n--\n\n"
     "Export the schema as a plain Python dict compatible with the Schema constructor.\n\n"
     "Labels, types and property names come sorted; relationship values are\n"
     "(source, target, properties) tuples.\n"},
    {"to_json", as_cfunction(schema_to_json), METH_NOARGS,
     "to_json($self)\n--\n\n"
     "Serialise the schema to a JSON string.\n\n"
     "The result can be stored, transmitted, and later restored via\n"
     "``Schema.from_json()``.\n\n"
     "Example::\n\n"
     "    text = schema.to_json()\n"
     "    again = Schema.from_json(text)\n"
     "    print(again.to_dict() == schema.to_dict())  # True\n"},
    {"merge", as_cfunction(schema_merge), kFast,
     "merge($self, other)\n--\n\n"
     "Return a new Schema that is the union of *self* and *other*.\n\n"
     "- Node labels and relationship types of both schemas are combined.\n"
     "- A label or type present in both gets the union of their property sets.\n"
     "- A relationship type present in both keeps the source and target labels\n"
     "  of *self*.\n\n"
     "Example::\n\n"
     "    a = Schema({\"Person\": [\"name\"]}, {})\n"
     "    b = Schema({\"Person\": [\"age\"], \"Movie\": []}, {})\n"
     "    print(a.merge(b).node_properties(\"Person\"))  # ['age', 'name']\n"},
    {"to_prompt", as_cfunction(schema_to_prompt), METH_NOARGS,
     "to_prompt($self)\n--\n\n"
     "Return a human-readable, LLM-friendly representation of the schema.\n\n"
     "Suitable for injecting into an LLM system prompt to tell the model which\n"
     "labels, relationship types, and properties exist in the graph.\n\n"
     "Example::\n\n"
     "    print(Schema({\"Person\": [\"name\"]}, {}).to_prompt())\n"},
    {"to_markdown", as_cfunction(schema_to_markdown), METH_NOARGS,
     "to_markdown($self)\n--\n\n"
     "Return the schema formatted as a Markdown table.\n\n"
     "Useful for LLM contexts that render Markdown, documentation, or\n"
     "README sections.\n\n"
     "Example::\n\n"
     "    print(Schema({\"Person\": [\"name\"]}, {}).to_markdown())\n"},
    {"to_cypher_context", as_cfunction(schema_to_cypher_context), METH_NOARGS,
     "to_cypher_context($self)\n--\n\n"
     "Return the schema as inline Cypher patterns.\n\n"
     "This format is often the most natural for LLMs that already know Cypher,\n"
     "since it mirrors the query syntax they will generate.\n\n"
     "Example::\n\n"
     "    print(Schema({\"Person\": [\"name\"]}, {}).to_cypher_context())\n"},
    {nullptr, nullptr, 0, nullptr},
};

// There is no tp_init slot, so all of construction and validation happens in schema_new.
PyType_Slot schema_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(schema_new)},
    {Py_tp_repr, reinterpret_cast<void*>(schema_repr)},
    {Py_tp_methods, schema_methods},
    {0, nullptr},
};

// Holds the class object once class_object has built it.
OnceCell schema_cell;

}  // namespace

// The first call builds the class from def through schema_cell, and later calls return the same
// object.
PyTypeObject* schema_class() {
  static const ClassDef def{"builtins.Schema",
                            "Schema(nodes, relationships)\n--\n\n",
                            sizeof(PySchema),
                            dealloc<Schema>,
                            schema_slots,
                            true};
  return class_object(schema_cell, def);
}

// Raises unless value is a Schema instance. The reference points into the Python object, so it is
// good only while that object lives.
const schema::Schema& as_schema(PyObject* value) {
  return as_instance<Schema>(value, schema_class(), "Schema").value;
}

// Moves the value into a new instance of the Schema class.
Ref wrap_schema(schema::Schema value) { return wrap(schema_class(), std::move(value)); }

}  // namespace tarvolin::bindings
