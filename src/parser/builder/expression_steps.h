// Helpers shared by the expression builders' source files; not part of the
// module's interface.
#pragma once

#include <string>
#include <string_view>

#include "error/error.h"
#include "parser/ast.h"
#include "parser/grammar.h"

namespace tarvolin::parser::builder::steps {

[[noreturn]] inline void fail(std::string message) {
  throw error::CypherError::parse(std::move(message));
}

[[noreturn]] inline void fail(std::string_view prefix, std::string_view detail) {
  std::string message;
  message.reserve(prefix.size() + detail.size());
  message.append(prefix).append(detail);
  fail(std::move(message));
}

// Full Unicode upper-casing without locale (ß becomes SS); ASCII text takes
// a fast path.
std::string upper_case(std::string_view text);

// True when `text` begins with `word` (upper-case ASCII), ASCII letters
// compared without regard to case.
bool starts_with_word(std::string_view text, std::string_view word) noexcept;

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
