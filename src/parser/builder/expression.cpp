// The operator levels, comparison chains, postfix chains, filters, expression
// lists and map literals.
#include "parser/builder/expression.h"

#include <unordered_map>

#include "parser/builder/expression_steps.h"

namespace tarvolin::parser::builder {

using ast::Expr;
using steps::fail;

namespace {

// The first character after `end` that is neither whitespace nor inside a
// comment: the operator written between two operands.
char operator_after(const ParseNode& operand) {
  std::string_view input = operand.input();
  std::size_t pos = skip(input, operand.end());
  return pos < input.size() ? input[pos] : '\0';
}

template <class Variant>
Expr fold_keyword_level(const ParseNode& node, Rule keyword, const char* empty_message) {
  Expr result;
  bool have = false;
  for (ParseNode child : node.children()) {
    if (child.rule() == keyword) continue;
    Expr operand = build_expression(child);
    if (!have) {
      result = std::move(operand);
      have = true;
    } else {
      result = Variant{std::move(result), std::move(operand)};
    }
  }
  if (!have) fail(empty_message);
  return result;
}

Expr build_not_expr(const ParseNode& node) {
  std::size_t nots = 0;
  bool found = false;
  ParseNode comparison = node;
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::not_kw) {
      ++nots;
    } else if (child.rule() == Rule::comparison_expr && !found) {
      comparison = child;
      found = true;
    }
  }
  if (!found) fail("NOT missing comparison_expr");
  Expr result = build_comparison_expr(comparison);
  for (std::size_t i = 0; i < nots; ++i) result = Expr::Not{std::move(result)};
  return result;
}

Expr build_mul_div_expr(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Empty mul_div_expr");
  auto it = children.begin();
  ParseNode previous = *it;
  Expr result = build_expression(previous);
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    Expr operand = build_expression(child);
    if (operator_after(previous) == '/') {
      result = Expr::Divide{std::move(result), std::move(operand)};
    } else {
      result = Expr::Multiply{std::move(result), std::move(operand)};
    }
    previous = child;
  }
  return result;
}

template <class Variant>
Expr fold_level(const ParseNode& node, const char* empty_message) {
  ChildRange children = node.children();
  if (children.empty()) fail(empty_message);
  auto it = children.begin();
  Expr result = build_expression(*it);
  for (++it; it != children.end(); ++it) {
    result = Variant{std::move(result), build_expression(*it)};
  }
  return result;
}

Expr build_unary_expr(const ParseNode& node) {
  bool negated = node.text().starts_with('-');
  for (ParseNode child : node.children()) {
    if (child.rule() != Rule::postfix_expr) continue;
    Expr operand = build_postfix_expr(child);
    if (!negated) return operand;
    return Expr::Negate{std::move(operand)};
  }
  fail("Unary missing postfix");
}

// True when the node's text, ASCII case ignored, contains NOT.
bool mentions_not(std::string_view text) noexcept {
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    if (steps::starts_with_word(text.substr(i), "NOT")) return true;
  }
  return false;
}

Expr apply_slice(Expr target, const ParseNode& op) {
  Expr::Slice slice{std::move(target), std::nullopt, std::nullopt};
  ChildRange children = op.children();
  auto it = children.begin();
  if (it == children.end()) return slice;
  ParseNode first = *it;
  ++it;
  if (it != children.end()) {
    slice.from = build_expression(first);
    slice.to = build_expression(*it);
    return slice;
  }
  std::string_view input = op.input();
  std::size_t pos = skip(input, first.end());
  if (input.substr(pos).starts_with("..")) {
    slice.from = build_expression(first);
  } else {
    slice.to = build_expression(first);
  }
  return slice;
}

}  // namespace

Expr build_or_expr(const ParseNode& node) {
  return fold_keyword_level<Expr::Or>(node, Rule::or_kw, "Empty or_expr");
}

Expr build_expression(const ParseNode& node) {
  switch (node.rule()) {
    case Rule::expression: {
      ChildRange children = node.children();
      if (children.empty()) fail("Empty expression");
      return build_expression(*children.begin());
    }
    case Rule::or_expr:
      return build_or_expr(node);
    case Rule::xor_expr:
      return fold_keyword_level<Expr::Xor>(node, Rule::xor_kw, "Empty xor_expr");
    case Rule::and_expr:
      return fold_keyword_level<Expr::And>(node, Rule::and_kw, "Empty and_expr");
    case Rule::not_expr:
      return build_not_expr(node);
    case Rule::comparison_expr:
      return build_comparison_expr(node);
    case Rule::add_sub_expr:
      return build_add_sub_expr(node);
    case Rule::mul_div_expr:
      return build_mul_div_expr(node);
    case Rule::mod_expr:
      return fold_level<Expr::Modulo>(node, "Empty mod_expr");
    case Rule::power_expr:
      return fold_level<Expr::Power>(node, "Empty power_expr");
    case Rule::unary_expr:
      return build_unary_expr(node);
    case Rule::postfix_expr:
      return build_postfix_expr(node);
    case Rule::atom:
      return build_atom(node);
    default:
      fail("Unexpected rule in expression: ", name(node.rule()));
  }
}

Expr build_comparison_expr(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Empty comparison_expr");
  auto it = children.begin();
  Expr result = build_expression(*it);
  ++it;
  while (it != children.end()) {
    ParseNode op = *it;
    ++it;
    if (it == children.end()) break;
    Expr rhs = build_expression(*it);
    ++it;
    std::string text = steps::upper_case(op.text());
    std::string_view t = text;
    if (t == "=") {
      result = Expr::Eq{std::move(result), std::move(rhs)};
    } else if (t == "<>") {
      result = Expr::Neq{std::move(result), std::move(rhs)};
    } else if (t == "<") {
      result = Expr::Lt{std::move(result), std::move(rhs)};
    } else if (t == "<=") {
      result = Expr::Lte{std::move(result), std::move(rhs)};
    } else if (t == ">") {
      result = Expr::Gt{std::move(result), std::move(rhs)};
    } else if (t == ">=") {
      result = Expr::Gte{std::move(result), std::move(rhs)};
    } else if (t == "=~") {
      result = Expr::RegexMatch{std::move(result), std::move(rhs)};
    } else if (t.starts_with("IN")) {
      result = Expr::In{std::move(result), std::move(rhs)};
    } else if (t.starts_with("STARTS")) {
      result = Expr::StartsWith{std::move(result), std::move(rhs)};
    } else if (t.starts_with("ENDS")) {
      result = Expr::EndsWith{std::move(result), std::move(rhs)};
    } else if (t.starts_with("CONTAINS")) {
      result = Expr::Contains{std::move(result), std::move(rhs)};
    } else {
      fail("Unknown comparison op: ", t);
    }
  }
  return result;
}

Expr build_add_sub_expr(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Empty add_sub_expr");
  auto it = children.begin();
  ParseNode previous = *it;
  Expr result = build_expression(previous);
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    Expr operand = build_expression(child);
    if (operator_after(previous) == '-') {
      result = Expr::Subtract{std::move(result), std::move(operand)};
    } else {
      result = Expr::Add{std::move(result), std::move(operand)};
    }
    previous = child;
  }
  return result;
}

Expr build_postfix_expr(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Postfix missing atom");
  auto it = children.begin();
  Expr result = build_atom(*it);
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    if (child.rule() != Rule::postfix_op) continue;
    ChildRange ops = child.children();
    if (ops.empty()) fail("Empty postfix_op");
    ParseNode op = *ops.begin();
    switch (op.rule()) {
      case Rule::null_check_op:
        if (mentions_not(op.text())) {
          result = Expr::IsNotNull{std::move(result)};
        } else {
          result = Expr::IsNull{std::move(result)};
        }
        break;
      case Rule::property_lookup: {
        ChildRange keys = op.children();
        if (keys.empty()) fail("Property lookup missing key");
        result = Expr::Property{std::move(result), std::string((*keys.begin()).text())};
        break;
      }
      case Rule::subscript_op: {
        ChildRange index = op.children();
        if (index.empty()) fail("Subscript missing index");
        result = Expr::Subscript{std::move(result), build_expression(*index.begin())};
        break;
      }
      case Rule::list_slice_op:
        result = apply_slice(std::move(result), op);
        break;
      default:
        break;
    }
  }
  return result;
}

FilterExpression parse_filter_expression(const ParseNode& node) {
  FilterExpression filter;
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::expression) {
      filter.predicate = build_expression(child);
    } else if (child.rule() == Rule::id_in_coll) {
      ChildRange parts = child.children();
      auto it = parts.begin();
      if (it == parts.end()) {
        filter.variable.clear();
        continue;
      }
      filter.variable = std::string((*it).text());
      ++it;
      if (it != parts.end()) filter.list = build_expression(*it);
    }
  }
  return filter;
}

std::vector<Expr> build_expression_list(ChildIterator first, ChildIterator last) {
  std::vector<Expr> items;
  for (; first != last; ++first) {
    ParseNode child = *first;
    if (child.rule() == Rule::expression) items.push_back(build_expression(child));
  }
  return items;
}

ast::ExprMap build_map_literal(const ParseNode& node) {
  // Keys are deduplicated on their node texts, which stay valid for the
  // whole build; small maps search linearly, larger ones through an index.
  constexpr std::size_t kLinearLimit = 16;
  std::vector<ast::MapEntry> entries;
  std::vector<std::string_view> keys;
  std::unordered_map<std::string_view, std::size_t> index;
  for (ParseNode pair : node.children()) {
    if (pair.rule() != Rule::property_key_value_pair) continue;
    ChildRange parts = pair.children();
    auto it = parts.begin();
    if (it == parts.end()) fail("Map missing key");
    std::string_view key = (*it).text();
    ++it;
    if (it == parts.end()) fail("Map missing value");
    Expr value = build_expression(*it);

    std::size_t found = keys.size();
    if (index.empty()) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) {
          found = i;
          break;
        }
      }
    } else if (auto hit = index.find(key); hit != index.end()) {
      found = hit->second;
    }
    if (found < keys.size()) {
      entries[found].value = std::move(value);
      continue;
    }
    keys.push_back(key);
    entries.push_back(ast::MapEntry{std::string(key), std::move(value)});
    if (!index.empty()) {
      index.emplace(key, keys.size() - 1);
    } else if (keys.size() > kLinearLimit) {
      for (std::size_t i = 0; i < keys.size(); ++i) index.emplace(keys[i], i);
    }
  }
  return ast::ExprMap(std::move(entries));
}

}  // namespace tarvolin::parser::builder
