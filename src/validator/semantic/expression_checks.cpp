// The expression walk: unbound variables, property lookups on variables,
// function calls, the temporary bindings of comprehensions, quantifiers and
// REDUCE, and nested patterns and queries on a saved scope.
//
// Operator chains fold to the left, so `a OR b OR ...` with thousands of
// operands is a tree thousands deep along its left spine. Both walks go down
// that spine in a loop and recurse only into right operands, which nest only
// as deeply as the query's parentheses.
#include <string>
#include <utility>
#include <variant>

#include "validator/semantic/functions.h"
#include "validator/semantic/semantic_validator.h"

namespace tarvolin::validator::semantic {

using diagnostics::DiagnosticCode;
using ast::Expr;
using ast::ExprKind;

namespace {

// Every kind listed here must be a node with `lhs` and `rhs` members, because both walks
// dereference the operands `operands` returns for these kinds.
bool is_binary(ExprKind kind) {
  switch (kind) {
    case ExprKind::Or:
    case ExprKind::Xor:
    case ExprKind::And:
    case ExprKind::Eq:
    case ExprKind::Neq:
    case ExprKind::Lt:
    case ExprKind::Lte:
    case ExprKind::Gt:
    case ExprKind::Gte:
    case ExprKind::RegexMatch:
    case ExprKind::In:
    case ExprKind::StartsWith:
    case ExprKind::EndsWith:
    case ExprKind::Contains:
    case ExprKind::Add:
    case ExprKind::Subtract:
    case ExprKind::Multiply:
    case ExprKind::Divide:
    case ExprKind::Modulo:
    case ExprKind::Power:
      return true;
    default:
      return false;
  }
}

// The two operands of a two-operand expression.
std::pair<const Expr*, const Expr*> operands(const Expr& expr) {
  // The `requires` test is settled per variant alternative at compile time, so only node types
  // that have both `lhs` and `rhs` members read them; every other kind gives a pair of nulls.
  return std::visit(
      [](const auto& node) -> std::pair<const Expr*, const Expr*> {
        if constexpr (requires { node.lhs; node.rhs; }) {
          return {node.lhs.get(), node.rhs.get()};
        } else {
          return {nullptr, nullptr};
        }
      },
      expr.v);
}

// The operand of NOT, IS NULL, IS NOT NULL and unary minus, else nullptr.
const Expr* unary_operand(const Expr& expr) {
  switch (expr.kind()) {
    case ExprKind::Not:
      return expr.as<Expr::Not>().operand.get();
    case ExprKind::IsNull:
      return expr.as<Expr::IsNull>().operand.get();
    case ExprKind::IsNotNull:
      return expr.as<Expr::IsNotNull>().operand.get();
    case ExprKind::Negate:
      return expr.as<Expr::Negate>().operand.get();
    default:
      return nullptr;
  }
}

// Compares only against lower-case spellings, so the name it is given must already be lower-cased
// to match.
bool rejects_string_argument(std::string_view lowered) {
  return lowered == "sum" || lowered == "avg" || lowered == "stdev" || lowered == "stdevp" ||
         lowered == "percentilecont" || lowered == "percentiledisc";
}

}  // namespace

// Binary, subscript and slice nodes are pushed on `spine_` on the way down the left side, and the
// loop below pops only entries above `base`, so a nested call made while popping handles its own
// entries and leaves the outer ones alone. For `a OR b OR c`, parsed as `(a OR b) OR c`, the leaf
// `a` is checked first, then `b`, then `c`, which is text order.
void SemanticValidator::validate_expr(const Expr& root) {
  // Nodes whose right-hand parts are still to be walked, innermost last.
  const std::size_t base = spine_.size();
  const Expr* e = &root;
  for (;;) {
    const ExprKind kind = e->kind();
    if (is_binary(kind)) {
      spine_.push_back(e);
      e = operands(*e).first;
      continue;
    }
    // Unary operators have nothing to their right, so they are stepped through without being
    // pushed.
    if (const Expr* operand = unary_operand(*e)) {
      e = operand;
      continue;
    }
    // Only an access whose base is a variable is checked against that variable: in `n.a.b`, `a` is
    // checked for `n`, while `.b` has a property as its base and is not checked. The loop then
    // goes into the base, so `n` itself still gets its scope check as a leaf.
    if (kind == ExprKind::Property) {
      const auto& prop = e->as<Expr::Property>();
      if (const auto* variable = prop.expr->get_if<Expr::Variable>()) {
        validate_property_access(variable->name, std::span<const std::string>(&prop.key, 1));
      }
      e = prop.expr.get();
      continue;
    }
    // Pushed so that the index or slice bounds are walked after the expression being indexed,
    // keeping text order.
    if (kind == ExprKind::Subscript || kind == ExprKind::Slice) {
      spine_.push_back(e);
      e = kind == ExprKind::Subscript ? e->as<Expr::Subscript>().expr.get()
                                      : e->as<Expr::Slice>().expr.get();
      continue;
    }
    validate_leaf(*e);
    break;
  }
  while (spine_.size() > base) {
    const Expr* node = spine_.back();
    spine_.pop_back();
    if (const auto* sub = node->get_if<Expr::Subscript>()) {
      validate_expr(*sub->index);
    } else if (const auto* slice = node->get_if<Expr::Slice>()) {
      // Either slice bound may be absent, and only the ones present are walked.
      if (slice->from) validate_expr(**slice->from);
      if (slice->to) validate_expr(**slice->to);
    } else {
      validate_expr(*operands(*node).second);
    }
  }
}

// Handles every node that is neither on the operator spine nor a property, subscript or slice, and
// goes back through `validate_expr` for its children, so deep operator chains inside them are
// still walked in a loop.
void SemanticValidator::validate_leaf(const Expr& expr) {
  switch (expr.kind()) {
    case ExprKind::List:
      for (const Expr& item : expr.as<Expr::List>().items) validate_expr(item);
      break;
    case ExprKind::Map:
      for (const ast::MapEntry& entry : expr.as<Expr::Map>()) validate_expr(entry.value);
      break;
    case ExprKind::Variable: {
      const std::string& name = expr.as<Expr::Variable>().name;
      // Each use of an unbound name is reported, so a name used three times gives three errors.
      if (!scope_.contains(name)) {
        std::string message = "Variable '";
        message.append(name).append("' is not bound in this scope");
        push_error(DiagnosticCode::UnboundVariable, std::move(message));
      }
      break;
    }
    case ExprKind::FunctionCall:
      validate_function_call(expr.as<Expr::FunctionCall>());
      break;
    case ExprKind::Case: {
      const auto& c = expr.as<Expr::Case>();
      if (c.subject) validate_expr(**c.subject);
      for (const ast::CaseAlternative& alt : c.alternatives) {
        validate_expr(alt.when);
        validate_expr(alt.then);
      }
      if (c.default_) validate_expr(**c.default_);
      break;
    }
    case ExprKind::ListComprehension: {
      const auto& lc = expr.as<Expr::ListComprehension>();
      // The source list is walked before the variable is bound, so it cannot see that variable;
      // only the predicate and projection can.
      validate_expr(*lc.list);
      const bool bound_here = bind_temporary(lc.variable);
      if (lc.predicate) validate_expr(**lc.predicate);
      if (lc.projection) validate_expr(**lc.projection);
      if (bound_here) scope_.erase(lc.variable);
      break;
    }
    case ExprKind::All:
      validate_quantifier(expr.as<Expr::All>());
      break;
    case ExprKind::Any:
      validate_quantifier(expr.as<Expr::Any>());
      break;
    case ExprKind::None:
      validate_quantifier(expr.as<Expr::None>());
      break;
    case ExprKind::Single:
      validate_quantifier(expr.as<Expr::Single>());
      break;
    case ExprKind::Reduce: {
      const auto& r = expr.as<Expr::Reduce>();
      // The initial value and the list are walked before the accumulator and the variable are
      // bound, so neither can refer to them; only the step expression sees both.
      validate_expr(*r.init);
      validate_expr(*r.list);
      const bool accumulator_here = bind_temporary(r.accumulator);
      const bool variable_here = bind_temporary(r.variable);
      validate_expr(*r.expression);
      if (accumulator_here) scope_.erase(r.accumulator);
      if (variable_here) scope_.erase(r.variable);
      break;
    }
    case ExprKind::ShortestPath:
      validate_element(*expr.as<Expr::ShortestPath>().element);
      break;
    case ExprKind::PatternComprehension:
      validate_pattern_comprehension(expr.as<Expr::PatternComprehension>());
      break;
    case ExprKind::Exists:
      validate_exists(*expr.as<Expr::Exists>().subquery);
      break;
    case ExprKind::CountSubquery:
      validate_nested_query(*expr.as<Expr::CountSubquery>().query);
      break;
    case ExprKind::CollectSubquery:
      validate_nested_query(*expr.as<Expr::CollectSubquery>().query);
      break;
    default:
      // Literals, parameters and count(*) need no check.
      break;
  }
}

template <class Quantifier>
void SemanticValidator::validate_quantifier(const Quantifier& q) {
  validate_expr(*q.list);
  // Binds and removes the variable in the same order as a list comprehension; the name is erased
  // only when `bind_temporary` returned true for it.
  const bool bound_here = bind_temporary(q.variable);
  if (q.predicate) validate_expr(**q.predicate);
  if (bound_here) scope_.erase(q.variable);
}

void SemanticValidator::validate_pattern_comprehension(const Expr::PatternComprehension& pc) {
  NestedScope nested(scope_);
  // The element's bindings are collected before it is validated, so the pattern, the WHERE part
  // and the projection can all use them while `nested` is alive.
  collect_element_bindings(*pc.element);
  validate_element(*pc.element);
  if (pc.where_expr) validate_expr(**pc.where_expr);
  validate_expr(*pc.projection);
}

void SemanticValidator::validate_exists(const ast::ExistsSubquery& subquery) {
  if (const auto* pattern = subquery.get_if<ast::ExistsSubquery::Pattern>()) {
    NestedScope nested(scope_);
    collect_pattern_bindings(pattern->parts);
    for (const ast::PatternPart& part : pattern->parts) validate_element(part.element);
  } else {
    validate_nested_query(subquery.as<ast::ExistsSubquery::Query>());
  }
}

void SemanticValidator::validate_nested_query(const ast::RegularQuery& query) {
  NestedScope nested(scope_);
  // A COUNT, COLLECT or query-form EXISTS subquery is run as a full query inside its own nested
  // scope.
  run_regular_query(query, nullptr);
}

void SemanticValidator::validate_function_call(const Expr::FunctionCall& call) {
  const FunctionInfo* info = find_function(call.name);
  // An unknown name is only a warning, and its arguments are still walked below.
  if (info == nullptr) {
    std::string message = "Unknown function ";
    message.append(call.name).append("(); if this is a user-defined function, ignore this warning");
    push_warning(DiagnosticCode::UnknownFunction, std::move(message));
  } else {
    const std::size_t n = call.args.size();
    // An empty `max_args` means no upper bound. The expected count reads "at least 2" with no
    // upper bound, "1" when the bounds are equal, and "1-3" otherwise.
    if (n < info->min_args || (info->max_args && n > *info->max_args)) {
      std::string expected;
      if (!info->max_args) {
        expected = "at least " + std::to_string(info->min_args);
      } else if (*info->max_args == info->min_args) {
        expected = std::to_string(info->min_args);
      } else {
        expected = std::to_string(info->min_args) + "-" + std::to_string(*info->max_args);
      }
      std::string message = "Function ";
      message.append(call.name)
          .append("() expects ")
          .append(expected)
          .append(" argument(s), got ")
          .append(std::to_string(n));
      push_error(DiagnosticCode::WrongArity, std::move(message));
    }
    if (call.distinct && !info->is_aggregate) {
      std::string message = "DISTINCT is used with non-aggregate function ";
      message.append(call.name).append(
          "(); DISTINCT only has meaning with aggregate functions");
      push_warning(DiagnosticCode::DistinctOnNonAggregate, std::move(message));
    }
    // One error is pushed per string literal argument; only literals are caught, not variables or
    // expressions that may hold strings.
    if (rejects_string_argument(info->name)) {
      for (const Expr& arg : call.args) {
        if (arg.kind() != ExprKind::String) continue;
        std::string message = "Aggregate function ";
        message.append(call.name).append(
            "() received a string literal; expected a numeric expression");
        push_error(DiagnosticCode::AggregateStringArg, std::move(message));
      }
    }
  }
  // Arguments are walked whether or not the function is known or had errors, so unbound variables
  // inside them are still reported.
  for (const Expr& arg : call.args) validate_expr(arg);
}

// Follows the same left-spine loop as `validate_expr`, recursing only into right operands, and
// returns as soon as one aggregate is found.
bool SemanticValidator::contains_aggregate(const Expr& root) {
  const Expr* e = &root;
  for (;;) {
    const ExprKind kind = e->kind();
    if (is_binary(kind)) {
      auto [lhs, rhs] = operands(*e);
      if (contains_aggregate(*rhs)) return true;
      e = lhs;
      continue;
    }
    if (const Expr* operand = unary_operand(*e)) {
      e = operand;
      continue;
    }
    switch (kind) {
      case ExprKind::CountStar:
        return true;
      case ExprKind::FunctionCall: {
        const auto& call = e->as<Expr::FunctionCall>();
        const FunctionInfo* info = find_function(call.name);
        // An aggregate call answers at once; any other call, known or not, is searched through its
        // arguments, so `toString(count(x))` counts as containing an aggregate.
        if (info != nullptr && info->is_aggregate) return true;
        for (const Expr& arg : call.args) {
          if (contains_aggregate(arg)) return true;
        }
        return false;
      }
      case ExprKind::List:
        for (const Expr& item : e->as<Expr::List>().items) {
          if (contains_aggregate(item)) return true;
        }
        return false;
      case ExprKind::Map:
        for (const ast::MapEntry& entry : e->as<Expr::Map>()) {
          if (contains_aggregate(entry.value)) return true;
        }
        return false;
      // A property access holds an aggregate only if its base does, so the loop continues into the
      // base.
      case ExprKind::Property:
        e = e->as<Expr::Property>().expr.get();
        continue;
      case ExprKind::Subscript: {
        const auto& sub = e->as<Expr::Subscript>();
        // The index is searched first, then the loop continues into the expression being indexed.
        if (contains_aggregate(*sub.index)) return true;
        e = sub.expr.get();
        continue;
      }
      case ExprKind::Case: {
        const auto& c = e->as<Expr::Case>();
        if (c.subject && contains_aggregate(**c.subject)) return true;
        for (const ast::CaseAlternative& alt : c.alternatives) {
          if (contains_aggregate(alt.when) || contains_aggregate(alt.then)) return true;
        }
        return c.default_ && contains_aggregate(**c.default_);
      }
      default:
        // Literals, variables, parameters, slices and the kinds that open a
        // scope or pattern of their own are not looked into.
        return false;
    }
  }
}

}  // namespace tarvolin::validator::semantic
