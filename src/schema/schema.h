// The graph schema queries are validated against: node labels with their
// property names, and relationship types with a source label, a target label
// and property names. Names are matched by exact bytes; every listing is
// sorted ascending by byte value. A schema is built once and then only read,
// so any number of threads may share one.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "schema/json.h"

namespace tarvolin::schema {

// A set of property names, kept sorted by bytes without repeats, so lookups
// are binary searches and listings need no sorting.
class PropertySet {
 public:
  PropertySet() = default;
  // Sorts the names and drops repeats.
  explicit PropertySet(std::vector<std::string> names);
  PropertySet(std::initializer_list<std::string_view> names);

  bool contains(std::string_view name) const;
  // Adds every name of `other` that is not here yet.
  void unite(const PropertySet& other);

  std::size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  std::vector<std::string>::const_iterator begin() const { return names_.begin(); }
  std::vector<std::string>::const_iterator end() const { return names_.end(); }
  // Views of the names, sorted by bytes.
  std::vector<std::string_view> names() const;

  bool operator==(const PropertySet&) const = default;

 private:
  std::vector<std::string> names_;
};

// What the schema stores for one relationship type.
struct RelType {
  std::string source;
  std::string target;
  PropertySet properties;

  bool operator==(const RelType&) const = default;
};

class Schema {
 public:
  // Ordered by bytes, with lookups by string_view that allocate nothing.
  using NodeMap = std::map<std::string, PropertySet, std::less<>>;
  using RelMap = std::map<std::string, RelType, std::less<>>;

  Schema() = default;
  Schema(NodeMap nodes, RelMap relationships)
      : nodes_(std::move(nodes)), relationships_(std::move(relationships)) {}

  // Building (used only while a schema is made): a label or type set again
  // replaces the earlier entry.
  void set_node(std::string label, PropertySet properties);
  void set_rel(std::string type, RelType rel);

  const NodeMap& nodes() const { return nodes_; }
  const RelMap& relationships() const { return relationships_; }

  // Listings: views of this schema's own texts, sorted by bytes; valid while
  // the schema lives. An unknown name gives an empty list.
  std::vector<std::string_view> node_labels() const;
  std::vector<std::string_view> rel_types() const;
  std::vector<std::string_view> node_properties(std::string_view label) const;
  std::vector<std::string_view> rel_properties(std::string_view type) const;
  // (source label, target label), or nothing for an unknown type.
  std::optional<std::pair<std::string_view, std::string_view>> rel_src_tgt(
      std::string_view type) const;

  // Lookups by exact name.
  bool has_node_label(std::string_view label) const;
  bool has_rel_type(std::string_view type) const;
  const PropertySet* find_node(std::string_view label) const;  // nullptr when absent
  const RelType* find_rel(std::string_view type) const;        // nullptr when absent

  // The union of this schema and `other`: every label and type of both, the
  // property sets of names in both united; a type in both keeps this
  // schema's source and target labels.
  Schema merge(const Schema& other) const;

  // Appends the compact JSON form {"nodes":{...},"relationships":{...}};
  // never fails. Names come out sorted by bytes.
  void serialize(std::string& out) const;

  // Reads a schema from the whole text: the object form, or the array form
  // [nodes, relationships]. The first error in text order is returned with
  // its line and column; no partial schema is kept.
  static json::Result<Schema> deserialize(std::string_view text);

  bool operator==(const Schema&) const = default;

 private:
  NodeMap nodes_;
  RelMap relationships_;
};

}  // namespace tarvolin::schema
