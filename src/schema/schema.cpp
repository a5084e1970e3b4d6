/*
 * Keeps each property set as a vector of names sorted by bytes without repeats, and a schema as
 * two maps ordered by key bytes: node label to property set, and relationship type to its
 * endpoints and properties. The constructors set up that order once, so `contains` can
 * binary-search and `unite` can merge in one linear pass. Listings return string views into the
 * maps' and sets' own strings, so they stay valid only while the schema lives unchanged. `merge`
 * copies this schema and folds the other in, and `serialize` walks both maps in key order, so its
 * output comes out sorted with no extra sorting.
 */
#include "schema/schema.h"

#include <algorithm>
#include <iterator>

namespace tarvolin::schema {

PropertySet::PropertySet(std::vector<std::string> names) : names_(std::move(names)) {
  // Sorting must come first because `unique` drops only adjacent repeats: {"b","a","b"} sorts to
  // {"a","b","b"}, and the erase leaves {"a","b"}.
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
}

PropertySet::PropertySet(std::initializer_list<std::string_view> names) {
  names_.reserve(names.size());
  for (std::string_view name : names) names_.emplace_back(name);
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
}

bool PropertySet::contains(std::string_view name) const {
  // The comparator takes a `string_view`, so no `std::string` is built for the probe; the result
  // is the first name not less than `name`, and only the equality test on the next line decides
  // membership.
  auto it = std::lower_bound(names_.begin(), names_.end(), name,
                             [](const std::string& a, std::string_view b) { return a < b; });
  return it != names_.end() && *it == name;
}

void PropertySet::unite(const PropertySet& other) {
  // Nothing to add, so `names_` is left as it is and no new buffer is allocated.
  if (other.names_.empty()) return;
  std::vector<std::string> merged;
  merged.reserve(names_.size() + other.names_.size());
  // Both ranges are sorted and free of repeats, so the union is too, and a name in both is kept
  // once: {"a","c"} with {"b","c"} gives {"a","b","c"}. Moving out of `names_` is harmless because
  // it is replaced right after.
  std::set_union(std::make_move_iterator(names_.begin()), std::make_move_iterator(names_.end()),
                 other.names_.begin(), other.names_.end(), std::back_inserter(merged));
  names_ = std::move(merged);
}

std::vector<std::string_view> PropertySet::names() const {
  return std::vector<std::string_view>(names_.begin(), names_.end());
}

void Schema::set_node(std::string label, PropertySet properties) {
  // An existing label's property set is replaced whole, not united; use `merge` to combine sets.
  nodes_.insert_or_assign(std::move(label), std::move(properties));
}

void Schema::set_rel(std::string type, RelType rel) {
  relationships_.insert_or_assign(std::move(type), std::move(rel));
}

std::vector<std::string_view> Schema::node_labels() const {
  std::vector<std::string_view> out;
  out.reserve(nodes_.size());
  for (const auto& entry : nodes_) out.emplace_back(entry.first);
  return out;
}

std::vector<std::string_view> Schema::rel_types() const {
  std::vector<std::string_view> out;
  out.reserve(relationships_.size());
  for (const auto& entry : relationships_) out.emplace_back(entry.first);
  return out;
}

std::vector<std::string_view> Schema::node_properties(std::string_view label) const {
  const PropertySet* set = find_node(label);
  return set ? set->names() : std::vector<std::string_view>{};
}

std::vector<std::string_view> Schema::rel_properties(std::string_view type) const {
  const RelType* rel = find_rel(type);
  return rel ? rel->properties.names() : std::vector<std::string_view>{};
}

std::optional<std::pair<std::string_view, std::string_view>> Schema::rel_src_tgt(
    std::string_view type) const {
  const RelType* rel = find_rel(type);
  if (!rel) return std::nullopt;
  return std::pair<std::string_view, std::string_view>(rel->source, rel->target);
}

bool Schema::has_node_label(std::string_view label) const { return nodes_.find(label) != nodes_.end(); }

bool Schema::has_rel_type(std::string_view type) const {
  return relationships_.find(type) != relationships_.end();
}

const PropertySet* Schema::find_node(std::string_view label) const {
  auto it = nodes_.find(label);
  return it == nodes_.end() ? nullptr : &it->second;
}

const RelType* Schema::find_rel(std::string_view type) const {
  auto it = relationships_.find(type);
  return it == relationships_.end() ? nullptr : &it->second;
}

Schema Schema::merge(const Schema& other) const {
  Schema out = *this;
  // A label only in `other` is copied in; a label in both keeps this schema's names plus any new
  // ones from `other`.
  for (const auto& [label, properties] : other.nodes_) {
    auto it = out.nodes_.find(label);
    if (it == out.nodes_.end()) {
      out.nodes_.emplace(label, properties);
    } else {
      it->second.unite(properties);
    }
  }
  for (const auto& [type, rel] : other.relationships_) {
    auto it = out.relationships_.find(type);
    if (it == out.relationships_.end()) {
      out.relationships_.emplace(type, rel);
    } else {
      // The receiving schema's endpoints win.
      it->second.properties.unite(rel.properties);
    }
  }
  return out;
}

void Schema::serialize(std::string& out) const {
  // Map iteration is in key order and a property set iterates sorted, so every level of the output
  // is sorted by bytes.
  out.append(R"({"nodes":{)");
  bool first = true;
  for (const auto& [label, properties] : nodes_) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, label);
    out.append(":[");
    bool first_name = true;
    for (const std::string& name : properties) {
      if (!first_name) out.push_back(',');
      first_name = false;
      json::write_string(out, name);
    }
    out.push_back(']');
  }
  out.append(R"(},"relationships":{)");
  first = true;
  for (const auto& [type, rel] : relationships_) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, type);
    // Each relationship becomes a three-element array of source, target and a property-name array,
    // e.g. "KNOWS":["Person","Person",["since"]].
    out.append(":[");
    json::write_string(out, rel.source);
    out.push_back(',');
    json::write_string(out, rel.target);
    out.append(",[");
    bool first_name = true;
    for (const std::string& name : rel.properties) {
      if (!first_name) out.push_back(',');
      first_name = false;
      json::write_string(out, name);
    }
    out.append("]]");
  }
  out.append("}}");
}

}  // namespace tarvolin::schema
