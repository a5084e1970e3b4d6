// Tree builders for expressions: the operator levels, comparisons, postfix
// chains, atoms, literals and the compound atoms (CASE, REDUCE,
// comprehensions, quantifiers, shortest paths, subqueries). Each takes one
// rule match and returns the built value; a malformed match throws
// error::CypherError of kind Parse with a fixed message, and the errors of
// the builders called underneath pass through unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ast.h"
#include "parser/grammar.h"

namespace tarvolin::parser::builder {

// Any node of the expression rules, `expression` down to `atom`.
ast::Expr build_expression(const ParseNode& node);

// The OR level (`or_expr`); build_expression uses it.
ast::Expr build_or_expr(const ParseNode& node);

ast::Expr build_comparison_expr(const ParseNode& node);  // comparison_expr
ast::Expr build_add_sub_expr(const ParseNode& node);     // add_sub_expr
ast::Expr build_postfix_expr(const ParseNode& node);     // postfix_expr
ast::Expr build_atom(const ParseNode& node);             // atom

// A `map_literal` node: keys as written, in written order; a key written
// twice keeps its first place and takes the value written last.
ast::ExprMap build_map_literal(const ParseNode& node);

// The three parts of a `filter_expression`: loop variable, list, predicate.
struct FilterExpression {
  std::string variable;
  ast::Expr list;  // Null when no child gives one
  std::optional<ast::Expr> predicate;
};
FilterExpression parse_filter_expression(const ParseNode& node);

// Builds every `expression` node of [first, last) in order, passing over
// nodes of other rules.
std::vector<ast::Expr> build_expression_list(ChildIterator first, ChildIterator last);

// The integer conversion of literals: "0x" hexadecimal, "0o" octal, else
// decimal; no sign.
enum class IntegerStatus { Ok, NotANumber, OutOfRange };
struct IntegerValue {
  IntegerStatus status = IntegerStatus::NotANumber;
  std::int64_t value = 0;
};
IntegerValue convert_integer(std::string_view text) noexcept;

// True when an `integer_literal` text is 2^63: written after a minus sign,
// the smallest signed 64-bit integer, which has no literal of its own.
bool is_smallest_integer_magnitude(std::string_view text) noexcept;

// The value of an `integer_literal` text. A value beyond the signed 64-bit
// range throws "Integer literal out of range: <text>"; a text that is no
// number in its base gives 0.
std::int64_t integer_literal_value(std::string_view text);

}  // namespace tarvolin::parser::builder
