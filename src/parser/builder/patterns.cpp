// Patterns: parts, chains of node and relationship patterns, property maps,
// label and type lists, and the property targets of SET and REMOVE.
//
// Each `*_into` step starts its output afresh, so that a later child of the
// same rule replaces what an earlier one gave.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/builder/builder.h"
#include "parser/builder/expression.h"
#include "parser/builder/query_steps.h"

namespace tarvolin::parser::builder {

using detail::first_child;

namespace {

std::vector<std::string> names_of(const ParseNode& node, Rule rule) {
  std::vector<std::string> names;
  for (ParseNode child : node.children()) {
    if (child.rule() == rule) names.emplace_back(child.text());
  }
  return names;
}

// The bounds come from the integer literals themselves, with the literal
// conversion, so hexadecimal bounds and comments inside the range read right.
ast::LengthRange read_range(const ParseNode& node) {
  std::optional<ParseNode> bounds[2];
  std::size_t count = 0;
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::integer_literal && count < 2) bounds[count++] = child;
  }
  ast::LengthRange range;
  if (count == 0) return range;
  range.min = integer_literal_value(bounds[0]->text());
  if (count == 2) {
    range.max = integer_literal_value(bounds[1]->text());
  } else if (detail::text_after(node, bounds[0]->end()).substr(0, 2) != "..") {
    range.max = range.min;  // `*3` is exactly three hops
  }
  return range;
}

// A node with no relationship before it is built (its errors count) and
// dropped; the grammar never writes one.
[[gnu::noinline]] void build_and_drop_node(const ParseNode& node) {
  ast::NodePattern dropped;
  detail::node_pattern_into(node, dropped);
}

// Reads chain steps from [it, end): each relationship pairs with the node
// written after it. A relationship is built into a new step as soon as it
// is met; a step left without its node at the end is dropped.
void read_chain(ChildIterator it, ChildIterator end, ast::PatternElement& element) {
  bool pending = false;
  for (; it != end; ++it) {
    ParseNode child = *it;
    if (child.rule() == Rule::relationship_pattern) {
      if (!pending) element.chain.emplace_back();
      detail::relationship_pattern_into(child, element.chain.back().relationship);
      pending = true;
    } else if (child.rule() == Rule::node_pattern) {
      if (pending) {
        detail::node_pattern_into(child, element.chain.back().node);
        pending = false;
      } else {
        build_and_drop_node(child);
      }
    }
  }
  if (pending) element.chain.pop_back();
}

}  // namespace

void detail::pattern_into(const ParseNode& node, ast::Pattern& pattern) {
  pattern.parts.clear();
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::pattern_part) pattern_part_into(child, pattern.parts.emplace_back());
  }
}

void detail::pattern_part_into(const ParseNode& node, ast::PatternPart& part) {
  part.variable.reset();
  bool have_element = false;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::variable: part.variable = std::string(child.text()); break;
      case Rule::pattern_element:
        pattern_element_into(child, part.element);
        have_element = true;
        break;
      default: break;
    }
  }
  if (!have_element) fail("Pattern part missing element");
}

void detail::pattern_element_into(const ParseNode& node, ast::PatternElement& element) {
  element.chain.clear();
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Pattern element missing node");
  ParseNode first = *it;
  if (first.rule() == Rule::shortest_path_call) {
    // A shortest-path part is the same path as the plain one.
    ChildRange inner = first.children();
    auto inner_it = inner.begin();
    if (inner_it == inner.end()) fail("shortestPath missing node");
    node_pattern_into(*inner_it, element.start);
    read_chain(++inner_it, inner.end(), element);
  } else {
    node_pattern_into(first, element.start);
    read_chain(++it, children.end(), element);
  }
}

void detail::node_pattern_into(const ParseNode& node, ast::NodePattern& pattern) {
  pattern.variable.reset();
  pattern.labels.clear();
  pattern.properties.reset();
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::variable: pattern.variable = std::string(child.text()); break;
      case Rule::node_labels: pattern.labels = label_names(child); break;
      case Rule::properties: pattern.properties = build_properties(child); break;
      default: break;
    }
  }
}

void detail::relationship_pattern_into(const ParseNode& node, ast::RelationshipPattern& pattern) {
  pattern.variable.reset();
  pattern.types.clear();
  pattern.range.reset();
  pattern.properties.reset();
  std::string_view text = node.text();
  bool left = !text.empty() && text.front() == '<';
  bool right = !text.empty() && text.back() == '>';
  // Arrow heads on both sides mean either direction, as no arrow head does.
  if (left && !right) {
    pattern.direction = ast::Direction::Incoming;
  } else if (right && !left) {
    pattern.direction = ast::Direction::Outgoing;
  } else {
    pattern.direction = ast::Direction::Undirected;
  }
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::variable: pattern.variable = std::string(child.text()); break;
      case Rule::rel_types: pattern.types = rel_type_names(child); break;
      case Rule::range_literal: pattern.range = read_range(child); break;
      case Rule::properties: pattern.properties = build_properties(child); break;
      default: break;
    }
  }
}

ast::Pattern build_pattern(const ParseNode& node) {
  ast::Pattern pattern;
  detail::pattern_into(node, pattern);
  return pattern;
}

ast::PatternPart build_pattern_part(const ParseNode& node) {
  ast::PatternPart part;
  detail::pattern_part_into(node, part);
  return part;
}

ast::PatternElement build_pattern_element(const ParseNode& node) {
  ast::PatternElement element;
  detail::pattern_element_into(node, element);
  return element;
}

ast::NodePattern build_node_pattern(const ParseNode& node) {
  ast::NodePattern pattern;
  detail::node_pattern_into(node, pattern);
  return pattern;
}

ast::RelationshipPattern build_relationship_pattern(const ParseNode& node) {
  ast::RelationshipPattern pattern;
  detail::relationship_pattern_into(node, pattern);
  return pattern;
}

ast::MapOrParam build_properties(const ParseNode& node) {
  std::optional<ParseNode> child = first_child(node);
  if (!child) fail("Empty properties");
  switch (child->rule()) {
    case Rule::map_literal: return ast::MapOrParam{build_map_literal(*child)};
    case Rule::parameter: {
      std::string_view name = child->text();
      while (!name.empty() && name.front() == '$') name.remove_prefix(1);
      return ast::MapOrParam{ast::MapOrParam::Param{std::string(name)}};
    }
    default: fail("Unknown properties type");
  }
}

ast::PropertyExpr build_property_expression(const ParseNode& node) {
  ast::PropertyExpr path;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::variable: path.variable = std::string(child.text()); break;
      case Rule::property_lookup: {
        std::optional<ParseNode> key = first_child(child);
        if (!key) fail("Property lookup missing key");
        path.keys.emplace_back(key->text());
        break;
      }
      default: break;
    }
  }
  return path;
}

std::vector<std::string> label_names(const ParseNode& node) { return names_of(node, Rule::label_name); }

std::vector<std::string> rel_type_names(const ParseNode& node) { return names_of(node, Rule::rel_type_name); }

}  // namespace tarvolin::parser::builder
