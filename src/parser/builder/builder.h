// Tree builders for queries, clauses, return bodies, procedure calls and
// patterns. Each takes one rule match of the rule it is named after and
// returns the built value; a malformed match throws error::CypherError of
// kind Parse with a fixed message. Errors of the builders called underneath
// pass through unchanged. Names are copied exactly as written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "parser/ast.h"
#include "parser/grammar.h"

namespace tarvolin::parser::builder {

// The three parts of a procedure call, shared by `in_query_call` and
// `standalone_call`.
struct ProcedureCall {
  std::string procedure;
  std::vector<ast::Expr> args;
  std::vector<ast::YieldItem> yield_items;
};

// What RETURN and WITH have in common. An empty item list stands for `*`;
// order_by, skip and limit are present exactly when written.
struct ReturnBody {
  std::vector<ast::ReturnItem> items;
  std::optional<std::vector<ast::SortItem>> order_by;
  std::optional<ast::Expr> skip;
  std::optional<ast::Expr> limit;
};

// Query levels.
ast::CypherQuery build_query(const ParseNode& node);                // cypher
ast::RegularQuery build_regular_query(const ParseNode& node);       // regular_query
ast::SingleQuery build_single_query(const ParseNode& node);         // single_query
ast::ReturnClause build_return_clause(const ParseNode& node);       // return_clause

// Clauses.
ast::ReadingClause build_reading_clause(const ParseNode& node);     // reading_clause
ProcedureCall build_call_clause(const ParseNode& node);             // in_query_call, standalone_call
ast::UpdatingClause build_updating_clause(const ParseNode& node);   // updating_clause
ast::UpdatingClause build_merge_clause(const ParseNode& node);      // merge_clause
std::vector<ast::SetItem> build_set_clause(const ParseNode& node);  // set_clause
ast::SetItem build_set_item(const ParseNode& node);                 // set_item
ast::RemoveItem build_remove_item(const ParseNode& node);           // remove_item
ast::PropertyExpr build_property_expression(const ParseNode& node); // property_expression

// Projections.
ReturnBody build_return_body(const ParseNode& node);                // return_body
ast::SortItem build_sort_item(const ParseNode& node);               // sort_item

// Patterns.
ast::Pattern build_pattern(const ParseNode& node);                  // pattern
ast::PatternPart build_pattern_part(const ParseNode& node);         // pattern_part
ast::PatternElement build_pattern_element(const ParseNode& node);   // pattern_element
ast::NodePattern build_node_pattern(const ParseNode& node);         // node_pattern
ast::RelationshipPattern build_relationship_pattern(const ParseNode& node);  // relationship_pattern
ast::MapOrParam build_properties(const ParseNode& node);            // properties

// Name lists in written order, repeats kept. They cannot fail.
std::vector<std::string> label_names(const ParseNode& node);        // node_labels
std::vector<std::string> rel_type_names(const ParseNode& node);     // rel_types

}  // namespace tarvolin::parser::builder
