// The operator levels, comparison chains, postfix chains, filters, expression
// lists and map literals.
//
// The builders recurse with the nesting of the query, so the frames that stay
// live across a recursive call hold little: every new node is put together
// in a separate, non-inlined step.
#include "parser/builder/expression.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>

#include "parser/builder/expression_steps.h"

namespace tarvolin::parser::builder {

using ast::Expr;
using ast::ExprKind;

namespace steps {

namespace {
// Moves both operands into a two-operand node, left then right; the caller's lhs is reassigned
// straight after, so its moved-from state is never read.
template <class Node>
Expr pair(Expr& lhs, Expr& rhs) {
  return Node{std::move(lhs), std::move(rhs)};
}
}  // namespace

// Replaces lhs with the node of `kind` whose operands are the old lhs and rhs, and moves rhs out.
// Folding operands left to right with it gives left-nested trees: a - b - c becomes
// Subtract(Subtract(a, b), c). A kind with no case here leaves both untouched.
void combine(Expr& lhs, ExprKind kind, Expr& rhs) {
  switch (kind) {
    case ExprKind::Or: lhs = pair<Expr::Or>(lhs, rhs); break;
    case ExprKind::Xor: lhs = pair<Expr::Xor>(lhs, rhs); break;
    case ExprKind::And: lhs = pair<Expr::And>(lhs, rhs); break;
    case ExprKind::Eq: lhs = pair<Expr::Eq>(lhs, rhs); break;
    case ExprKind::Neq: lhs = pair<Expr::Neq>(lhs, rhs); break;
    case ExprKind::Lt: lhs = pair<Expr::Lt>(lhs, rhs); break;
    case ExprKind::Lte: lhs = pair<Expr::Lte>(lhs, rhs); break;
    case ExprKind::Gt: lhs = pair<Expr::Gt>(lhs, rhs); break;
    case ExprKind::Gte: lhs = pair<Expr::Gte>(lhs, rhs); break;
    case ExprKind::RegexMatch: lhs = pair<Expr::RegexMatch>(lhs, rhs); break;
    case ExprKind::In: lhs = pair<Expr::In>(lhs, rhs); break;
    case ExprKind::StartsWith: lhs = pair<Expr::StartsWith>(lhs, rhs); break;
    case ExprKind::EndsWith: lhs = pair<Expr::EndsWith>(lhs, rhs); break;
    case ExprKind::Contains: lhs = pair<Expr::Contains>(lhs, rhs); break;
    case ExprKind::Add: lhs = pair<Expr::Add>(lhs, rhs); break;
    case ExprKind::Subtract: lhs = pair<Expr::Subtract>(lhs, rhs); break;
    case ExprKind::Multiply: lhs = pair<Expr::Multiply>(lhs, rhs); break;
    case ExprKind::Divide: lhs = pair<Expr::Divide>(lhs, rhs); break;
    case ExprKind::Modulo: lhs = pair<Expr::Modulo>(lhs, rhs); break;
    case ExprKind::Power: lhs = pair<Expr::Power>(lhs, rhs); break;
    // The target is the left operand and the index the right, the same order as the binary
    // operators.
    case ExprKind::Subscript: lhs = Expr::Subscript{std::move(lhs), std::move(rhs)}; break;
    default: break;
  }
}

// Replaces the operand with a one-operand node of `kind`; any other kind leaves it unchanged.
void wrap(Expr& operand, ExprKind kind) {
  switch (kind) {
    case ExprKind::Not: operand = Expr::Not{std::move(operand)}; break;
    case ExprKind::IsNull: operand = Expr::IsNull{std::move(operand)}; break;
    case ExprKind::IsNotNull: operand = Expr::IsNotNull{std::move(operand)}; break;
    case ExprKind::Negate: operand = Expr::Negate{std::move(operand)}; break;
    default: break;
  }
}

}  // namespace steps

namespace {

using steps::combine;
using steps::wrap;

// The first character after `end` that is neither whitespace nor inside a
// comment: the operator written between two operands.
char operator_after(const ParseNode& operand) {
  std::string_view input = operand.input();
  // Moves past whitespace and comments; when only those remain, the result is '\0'.
  std::size_t pos = skip(input, operand.end());
  return pos < input.size() ? input[pos] : '\0';
}

// Sets `only` to the only child of `node`, unless it has none, several, or
// one of rule `except`.
bool single_child(const ParseNode& node, ParseNode& only, Rule except = Rule::EOI) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) return false;
  ParseNode child = *it;
  // On a false return `only` keeps its earlier value.
  if (++it != children.end() || child.rule() == except) return false;
  only = child;
  return true;
}

// Skips the keyword children (the OR, XOR or AND tokens) and folds the remaining operands left to
// right, so a OR b OR c gives Or(Or(a, b), c). With no operand child it fails with
// `empty_message`.
[[gnu::noinline]] Expr fold_keyword_level(const ParseNode& node, Rule keyword, ExprKind kind,
                                          const char* empty_message) {
  Expr result;
  bool have = false;
  for (ParseNode child : node.children()) {
    if (child.rule() == keyword) continue;
    if (!have) {
      result = build_expression(child);
      have = true;
    } else {
      Expr operand = build_expression(child);
      combine(result, kind, operand);
    }
  }
  if (!have) fail(empty_message);
  return result;
}

// Counts every NOT keyword and wraps the first comparison_expr child once per NOT, without
// simplifying: NOT NOT x gives Not(Not(x)). Comparison children after the first are ignored.
[[gnu::noinline]] Expr build_not_expr(const ParseNode& node) {
  std::size_t nots = 0;
  std::optional<ParseNode> comparison;
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::not_kw) {
      ++nots;
    } else if (child.rule() == Rule::comparison_expr && !comparison) {
      comparison = child;
    }
  }
  if (!comparison) fail("NOT missing comparison_expr");
  Expr result = build_comparison_expr(*comparison);
  for (std::size_t i = 0; i < nots; ++i) wrap(result, ExprKind::Not);
  return result;
}

// The additive and multiplicative levels: the operator between two operands
// is the first character after the earlier one.
[[gnu::noinline]] Expr fold_symbol_level(const ParseNode& node, char second, ExprKind first_kind,
                                         ExprKind second_kind, const char* empty_message) {
  ChildRange children = node.children();
  if (children.empty()) fail(empty_message);
  auto it = children.begin();
  ParseNode previous = *it;
  Expr result = build_expression(previous);
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    Expr operand = build_expression(child);
    // Any character other than `second` counts as the first operator. For the additive level, "a -
    // b + c" reads '-' after a and '+' after b, giving Add(Subtract(a, b), c); for the
    // multiplicative level, "a * b / c" gives Divide(Multiply(a, b), c).
    combine(result, operator_after(previous) == second ? second_kind : first_kind, operand);
    previous = child;
  }
  return result;
}

// Levels with a single operator fold left as well: for the power level, 2 ^ 3 ^ 2 gives
// Power(Power(2, 3), 2).
[[gnu::noinline]] Expr fold_level(const ParseNode& node, ExprKind kind, const char* empty_message) {
  ChildRange children = node.children();
  if (children.empty()) fail(empty_message);
  auto it = children.begin();
  Expr result = build_expression(*it);
  for (++it; it != children.end(); ++it) {
    Expr operand = build_expression(*it);
    combine(result, kind, operand);
  }
  return result;
}

// True when a postfix expression is nothing but the integer literal 2^63.
// Kept out of line: its nodes need not stay on the stack while the operand
// of a unary minus is built.
[[gnu::noinline]] bool is_bare_smallest_magnitude(const ParseNode& postfix) {
  // These three start as copies of `postfix` only so that they hold a value; the && chain reads
  // each one only after single_child has set it.
  ParseNode atom = postfix;
  ParseNode literal = postfix;
  ParseNode integer = postfix;
  // The chain must be postfix_expr, then atom, then literal, then integer_literal, each with
  // exactly one child; a trailing postfix operator or any other extra child makes it false.
  return single_child(postfix, atom) && atom.rule() == Rule::atom && single_child(atom, literal) &&
         literal.rule() == Rule::literal && single_child(literal, integer) &&
         integer.rule() == Rule::integer_literal && is_smallest_integer_magnitude(integer.text());
}

// Uses the first postfix_expr child. Only a '-' as the node's first character negates: "-5" gives
// Negate(Integer 5), while "-9223372036854775808" gives the integer minimum directly.
[[gnu::noinline]] Expr build_unary_expr(const ParseNode& node) {
  for (ParseNode child : node.children()) {
    if (child.rule() != Rule::postfix_expr) continue;
    const bool negated = node.text().starts_with('-');
    // A minus sign directly before 2^63 writes the smallest integer, which
    // as a negation would need a literal beyond the range.
    if (negated && is_bare_smallest_magnitude(child)) {
      return Expr::Integer{std::numeric_limits<std::int64_t>::min()};
    }
    Expr operand = build_postfix_expr(child);
    if (negated) wrap(operand, ExprKind::Negate);
    return operand;
  }
  // fail never returns, so no value is needed after the loop.
  fail("Unary missing postfix");
}

// True when the node's text, ASCII case ignored, contains NOT.
bool mentions_not(std::string_view text) noexcept {
  // Writing the bound as i + 3 <= size avoids unsigned underflow, so a text shorter than three
  // characters gives false. Because the search covers every position, "IS NOT NULL" matches.
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    if (starts_with_word(text.substr(i), "NOT")) return true;
  }
  return false;
}

[[gnu::noinline]] void attach_key(Expr& target, std::string_view key) {
  // The key text is copied into the node, and the current result becomes its object.
  target = Expr::Property{std::move(target), std::string(key)};
}

[[gnu::noinline]] void attach_slice(Expr& target, std::optional<Expr>& from,
                                    std::optional<Expr>& to) {
  // A bound that was not written stays nullopt in the node.
  Expr::Slice slice{std::move(target), std::nullopt, std::nullopt};
  if (from) slice.from = std::move(*from);
  if (to) slice.to = std::move(*to);
  target = std::move(slice);
}

// Two children are from and to. A lone child is the lower bound when ".." follows it and the upper
// bound otherwise: "[1..]" sets from, "[..2]" sets to. With no child, "[..]" leaves both bounds
// absent.
[[gnu::noinline]] void apply_slice(Expr& target, const ParseNode& op) {
  std::optional<Expr> from;
  std::optional<Expr> to;
  ChildRange children = op.children();
  auto it = children.begin();
  if (it != children.end()) {
    ParseNode first = *it;
    ++it;
    if (it != children.end()) {
      from = build_expression(first);
      to = build_expression(*it);
    } else {
      std::string_view input = op.input();
      if (input.substr(skip(input, first.end())).starts_with("..")) {
        from = build_expression(first);
      } else {
        to = build_expression(first);
      }
    }
  }
  attach_slice(target, from, to);
}

// The comparison a `comparison_op` text stands for.
[[gnu::noinline]] ExprKind comparison_kind(std::string_view op) {
  // Upper-casing lets keyword operators match in any case. Multi-word ones such as STARTS WITH are
  // recognised by their first word only.
  std::string text = steps::upper_case(op);
  std::string_view t = text;
  if (t == "=") return ExprKind::Eq;
  if (t == "<>") return ExprKind::Neq;
  if (t == "<") return ExprKind::Lt;
  if (t == "<=") return ExprKind::Lte;
  if (t == ">") return ExprKind::Gt;
  if (t == ">=") return ExprKind::Gte;
  if (t == "=~") return ExprKind::RegexMatch;
  if (t.starts_with("IN")) return ExprKind::In;
  if (t.starts_with("STARTS")) return ExprKind::StartsWith;
  if (t.starts_with("ENDS")) return ExprKind::EndsWith;
  if (t.starts_with("CONTAINS")) return ExprKind::Contains;
  // The message carries the upper-cased text, not the text as written.
  fail("Unknown comparison op: ", t);
}

}  // namespace

Expr build_or_expr(const ParseNode& node) {
  return fold_keyword_level(node, Rule::or_kw, ExprKind::Or, "Empty or_expr");
}

// Each level either passes its single child on through `only` or returns the result of its full
// builder, so the loop ends only by return or fail.
Expr build_expression(const ParseNode& start) {
  // A level with a single operand yields that operand unchanged, so the
  // descent through such levels is a loop: nesting then costs a few stack
  // frames per parenthesis or atom instead of one per level.
  ParseNode node = start;
  // Initialised only to have a value; every case that continues sets it first.
  ParseNode only = start;
  for (;; node = only) {
    switch (node.rule()) {
      case Rule::expression: {
        ChildRange children = node.children();
        if (children.empty()) fail("Empty expression");
        // Only the first child of an `expression` node is used.
        only = *children.begin();
        continue;
      }
      case Rule::or_expr:
        if (single_child(node, only, Rule::or_kw)) continue;
        return build_or_expr(node);
      case Rule::xor_expr:
        if (single_child(node, only, Rule::xor_kw)) continue;
        return fold_keyword_level(node, Rule::xor_kw, ExprKind::Xor, "Empty xor_expr");
      case Rule::and_expr:
        if (single_child(node, only, Rule::and_kw)) continue;
        return fold_keyword_level(node, Rule::and_kw, ExprKind::And, "Empty and_expr");
      case Rule::not_expr:
        // Passes through only when there is no NOT and the single child is a comparison.
        if (single_child(node, only, Rule::not_kw) && only.rule() == Rule::comparison_expr) continue;
        return build_not_expr(node);
      case Rule::comparison_expr:
        if (single_child(node, only)) continue;
        return build_comparison_expr(node);
      case Rule::add_sub_expr:
        if (single_child(node, only)) continue;
        return build_add_sub_expr(node);
      case Rule::mul_div_expr:
        if (single_child(node, only)) continue;
        return fold_symbol_level(node, '/', ExprKind::Multiply, ExprKind::Divide,
                                 "Empty mul_div_expr");
      case Rule::mod_expr:
        if (single_child(node, only)) continue;
        return fold_level(node, ExprKind::Modulo, "Empty mod_expr");
      case Rule::power_expr:
        if (single_child(node, only)) continue;
        return fold_level(node, ExprKind::Power, "Empty power_expr");
      case Rule::unary_expr:
        // A leading minus sends even a single postfix child to build_unary_expr, where the
        // negation and the integer minimum are handled.
        if (single_child(node, only) && only.rule() == Rule::postfix_expr &&
            !node.text().starts_with('-')) {
          continue;
        }
        return build_unary_expr(node);
      case Rule::postfix_expr:
        // The head of a postfix chain goes to build_atom whatever its rule.
        if (single_child(node, only)) return build_atom(only);
        return build_postfix_expr(node);
      case Rule::atom:
        return build_atom(node);
      default:
        // fail never returns, so control never leaves the loop.
        fail("Unexpected rule in expression: ", node.rule());
    }
  }
}

Expr build_comparison_expr(const ParseNode& node) {
  ChildRange children = node.children();
  // The children alternate between operand, operator and operand.
  if (children.empty()) fail("Empty comparison_expr");
  auto it = children.begin();
  Expr result = build_expression(*it);
  ++it;
  while (it != children.end()) {
    ParseNode op = *it;
    ++it;
    // An operator with no operand after it is dropped.
    if (it == children.end()) break;
    Expr rhs = build_expression(*it);
    ++it;
    // The right operand is built before the operator is read, so an error inside it is thrown
    // before an unknown-operator error. A chain folds left: a < b < c gives Lt(Lt(a, b), c).
    combine(result, comparison_kind(op.text()), rhs);
  }
  return result;
}

Expr build_add_sub_expr(const ParseNode& node) {
  return fold_symbol_level(node, '-', ExprKind::Add, ExprKind::Subtract, "Empty add_sub_expr");
}

// The first child is the head atom. Each later postfix_op wraps the current result in turn, so
// a.b[0] IS NULL gives IsNull(Subscript(Property(a, "b"), 0)). Children of other rules and
// operator rules without a case are skipped.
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
        // Any NOT in the operator's text selects IS NOT NULL.
        wrap(result, mentions_not(op.text()) ? ExprKind::IsNotNull : ExprKind::IsNull);
        break;
      case Rule::property_lookup: {
        ChildRange keys = op.children();
        if (keys.empty()) fail("Property lookup missing key");
        attach_key(result, (*keys.begin()).text());
        break;
      }
      case Rule::subscript_op: {
        ChildRange index = op.children();
        if (index.empty()) fail("Subscript missing index");
        Expr built = build_expression(*index.begin());
        combine(result, ExprKind::Subscript, built);
        break;
      }
      case Rule::list_slice_op:
        apply_slice(result, op);
        break;
      default:
        break;
    }
  }
  return result;
}

// When several children match, the last expression child becomes the predicate and the last
// id_in_coll sets the variable. Its first part is the variable and its second the list; with one
// part, the list keeps its default null value.
FilterExpression parse_filter_expression(const ParseNode& node) {
  FilterExpression filter;
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::expression) {
      filter.predicate = build_expression(child);
    } else if (child.rule() == Rule::id_in_coll) {
      ChildRange parts = child.children();
      auto it = parts.begin();
      if (it == parts.end()) {
        // An id_in_coll without parts empties the variable but keeps any list already set.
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

namespace {

// The entries of a map literal while it is built: small maps find a repeated
// key by a linear search, larger ones through an index.
class MapBuilder {
 public:
  // Room for every entry up front, so the keys never move and the index can
  // point into them.
  explicit MapBuilder(std::size_t pairs) { entries_.reserve(pairs); }

  // A repeated key overwrites the value at its first position, so {a: 1, b: 2, a: 3} yields a: 3,
  // b: 2. When the 17th distinct key arrives, every entry is indexed; after that, each new key is
  // added to the index.
  [[gnu::noinline]] void add(std::string_view key, ast::Expr& value) {
    std::size_t found = find(key);
    if (found < entries_.size()) {
      entries_[found].value = std::move(value);
      return;
    }
    entries_.push_back(ast::MapEntry{std::string(key), std::move(value)});
    if (!index_.empty()) {
      // The index key views the string stored in entries_, which stays in place because of the
      // up-front reservation.
      index_.emplace(entries_.back().key, entries_.size() - 1);
    } else if (entries_.size() > kLinearLimit) {
      for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
    }
  }
  // Moves the entries out, which leaves the index viewing moved-from strings; build_map_literal
  // calls it once, as the last step.
  [[gnu::noinline]] ast::ExprMap finish() { return ast::ExprMap(std::move(entries_)); }

 private:
  // Beyond this many distinct keys, the linear search gives way to the index.
  static constexpr std::size_t kLinearLimit = 16;

  // Returns entries_.size() when the key is not found. The index is used once it exists, and the
  // linear search otherwise.
  std::size_t find(std::string_view key) const {
    if (index_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].key == key) return i;
      }
      return entries_.size();
    }
    auto hit = index_.find(key);
    return hit != index_.end() ? hit->second : entries_.size();
  }

  std::vector<ast::MapEntry> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

}  // namespace

ast::ExprMap build_map_literal(const ParseNode& node) {
  // The pairs added are a subset of the children, so the reservation is never exceeded.
  MapBuilder map(node.children().size());
  for (ParseNode pair : node.children()) {
    // Children of other rules are passed over.
    if (pair.rule() != Rule::property_key_value_pair) continue;
    ChildRange parts = pair.children();
    auto it = parts.begin();
    if (it == parts.end()) fail("Map missing key");
    // The key is taken exactly as written; the builder copies it when the key is first added.
    std::string_view key = (*it).text();
    ++it;
    if (it == parts.end()) fail("Map missing value");
    Expr value = build_expression(*it);
    map.add(key, value);
  }
  return map.finish();
}

}  // namespace tarvolin::parser::builder
