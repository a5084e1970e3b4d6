// Patterns: parts, chains of node and relationship patterns, property maps,
// label and type lists, and the property targets of SET and REMOVE.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/builder/builder.h"
#include "parser/builder/clause_text.h"
#include "parser/builder/expression.h"

namespace tarvolin::parser::builder {

using detail::fail;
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

// Reads chain steps from [it, end): each relationship pairs with the node
// written after it.
template <class Iterator>
void read_chain(Iterator it, Iterator end, ast::PatternElement& element) {
  std::optional<ast::RelationshipPattern> pending;
  for (; it != end; ++it) {
    ParseNode child = *it;
    if (child.rule() == Rule::relationship_pattern) {
      pending = build_relationship_pattern(child);
    } else if (child.rule() == Rule::node_pattern) {
      ast::NodePattern node = build_node_pattern(child);
      if (pending) {
        element.chain.push_back(ast::PatternStep{std::move(*pending), std::move(node)});
        pending.reset();
      }
    }
  }
}

}  // namespace

ast::Pattern build_pattern(const ParseNode& node) {
  ast::Pattern pattern;
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::pattern_part) pattern.parts.push_back(build_pattern_part(child));
  }
  return pattern;
}

ast::PatternPart build_pattern_part(const ParseNode& node) {
  std::optional<std::string> variable;
  std::optional<ast::PatternElement> element;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::variable: variable = std::string(child.text()); break;
      case Rule::pattern_element: element = build_pattern_element(child); break;
      default: break;
    }
  }
  if (!element) fail("Pattern part missing element");
  return ast::PatternPart{std::move(variable), std::move(*element)};
}

ast::PatternElement build_pattern_element(const ParseNode& node) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Pattern element missing node");
  ast::PatternElement element;
  ParseNode first = *it;
  if (first.rule() == Rule::shortest_path_call) {
    // A shortest-path part is the same path as the plain one.
    ChildRange inner = first.children();
    auto inner_it = inner.begin();
    if (inner_it == inner.end()) fail("shortestPath missing node");
    element.start = build_node_pattern(*inner_it);
    read_chain(++inner_it, inner.end(), element);
  } else {
    element.start = build_node_pattern(first);
    read_chain(++it, children.end(), element);
  }
  return element;
}

ast::NodePattern build_node_pattern(const ParseNode& node) {
  ast::NodePattern pattern;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::variable: pattern.variable = std::string(child.text()); break;
      case Rule::node_labels: pattern.labels = label_names(child); break;
      case Rule::properties: pattern.properties = build_properties(child); break;
      default: break;
    }
  }
  return pattern;
}

ast::RelationshipPattern build_relationship_pattern(const ParseNode& node) {
  ast::RelationshipPattern pattern;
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
