// Helpers shared by the expression builders' source files; not part of the
// module's interface.
#pragma once

#include <string>
#include <string_view>

#include "parser/ast.h"
#include "parser/builder/common.h"
#include "parser/grammar.h"

namespace tarvolin::parser::builder::steps {

// Full Unicode upper-casing without locale (ß becomes SS); ASCII text takes
// a fast path.
std::string upper_case(std::string_view text);

// Replaces `lhs` by the node `kind` of lhs and rhs (a two-operand kind or
// Subscript); moves from both.
[[gnu::noinline]] void combine(ast::Expr& lhs, ast::ExprKind kind, ast::Expr& rhs);

// Replaces `operand` by the one-operand node `kind` around it.
[[gnu::noinline]] void wrap(ast::Expr& operand, ast::ExprKind kind);

// The compound atoms, one per rule.
ast::Expr build_case(const ParseNode& node);                   // case_expression
ast::Expr build_reduce(const ParseNode& node);                 // reduce_expression
ast::Expr build_list_comprehension(const ParseNode& node);     // list_comprehension
ast::Expr build_quantifier(const ParseNode& node);             // quantifier_expression
ast::Expr build_shortest_path(const ParseNode& node);          // shortest_path_call
ast::Expr build_pattern_comprehension(const ParseNode& node);  // pattern_comprehension
ast::Expr build_exists(const ParseNode& node);                 // exists_subquery
ast::Expr build_count_subquery(const ParseNode& node);         // count_subquery
ast::Expr build_collect_subquery(const ParseNode& node);       // collect_subquery

}  // namespace tarvolin::parser::builder::steps
