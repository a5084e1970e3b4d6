// Internal to the query, clause and pattern builders.
//
// Subqueries, FOREACH bodies and patterns inside expressions make these
// builders recurse with the nesting of the query, and batch workers have
// small stacks. So the recursive steps build straight into the element of
// the list or field that will hold the result (the `*_into` steps) instead
// of returning large values through temporaries, and failing is kept out of
// line. The public builders of builder.h are thin wrappers around them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "parser/ast.h"
#include "parser/builder/common.h"
#include "parser/grammar.h"

namespace tarvolin::parser::builder::detail {

void regular_query_into(const ParseNode& node, ast::RegularQuery& out);
void reading_clause_into(const ParseNode& node, ast::ReadingClause& out);
void updating_clause_into(const ParseNode& node, ast::UpdatingClause& out);
void merge_clause_into(const ParseNode& node, ast::UpdatingClause& out);
void set_clause_into(const ParseNode& node, std::vector<ast::SetItem>& out);
void set_item_into(const ParseNode& node, ast::SetItem& out);
void return_body_into(const ParseNode& node, std::vector<ast::ReturnItem>& items,
                      std::optional<std::vector<ast::SortItem>>& order_by, std::optional<ast::Expr>& skip,
                      std::optional<ast::Expr>& limit);
void pattern_into(const ParseNode& node, ast::Pattern& out);
void pattern_part_into(const ParseNode& node, ast::PatternPart& out);
void pattern_element_into(const ParseNode& node, ast::PatternElement& out);
void node_pattern_into(const ParseNode& node, ast::NodePattern& out);
void relationship_pattern_into(const ParseNode& node, ast::RelationshipPattern& out);

inline std::optional<ParseNode> first_child(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) return std::nullopt;
  return *children.begin();
}

// The node's own text from `offset` on, after whitespace and comments.
inline std::string_view text_after(const ParseNode& node, std::size_t offset) {
  std::string_view input = node.input();
  std::size_t end = node.end();
  if (offset >= end) return {};
  std::size_t pos = skip(input, offset);
  if (pos >= end) return {};
  return input.substr(pos, end - pos);
}

// True when the keyword `upper` follows the node's leading keyword of
// `lead_length` bytes (the DISTINCT of RETURN DISTINCT, the ALL of UNION ALL).
inline bool keyword_follows(const ParseNode& node, std::size_t lead_length, std::string_view upper) {
  return starts_with_word(text_after(node, node.start() + lead_length), upper);
}

}  // namespace tarvolin::parser::builder::detail
