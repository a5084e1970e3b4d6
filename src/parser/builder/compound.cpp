// The compound atoms: CASE, REDUCE, list and pattern comprehensions,
// quantifiers, shortest paths and the EXISTS, COUNT and COLLECT subqueries.
#include <vector>

#include "parser/builder/builder.h"
#include "parser/builder/expression.h"
#include "parser/builder/expression_steps.h"

namespace tarvolin::parser::builder::steps {

using ast::Expr;

Expr build_case(const ParseNode& node) {
  ChildRange children = node.children();
  Expr::Case result;
  auto it = children.begin();
  if (it == children.end()) return result;

  // The subject is written when nothing but CASE (with whitespace and
  // comments) stands before the first child; otherwise WHEN stands there.
  std::string_view input = node.input();
  std::size_t first_start = (*it).start();
  std::size_t pos = node.start();
  if (starts_with_word(input.substr(pos), "CASE")) pos += 4;
  pos = skip(input, pos);
  bool has_subject = !(pos < first_start && starts_with_word(input.substr(pos), "WHEN"));

  if (has_subject) {
    result.subject = build_expression(*it);
    ++it;
  }
  while (it != children.end()) {
    ParseNode when = *it;
    ++it;
    if (it == children.end()) {
      result.default_ = build_expression(when);
      break;
    }
    result.alternatives.emplace_back();
    ast::CaseAlternative& alternative = result.alternatives.back();
    alternative.when = build_expression(when);
    alternative.then = build_expression(*it);
    ++it;
  }
  return result;
}

namespace {

// The children of a node, one at a time; a missing one fails with the
// message given for it.
class Children {
 public:
  explicit Children(const ParseNode& node) : range_(node.children()), it_(range_.begin()) {}
  ParseNode next(const char* missing) {
    if (it_ == range_.end()) fail(missing);
    ParseNode child = *it_;
    ++it_;
    return child;
  }

 private:
  ChildRange range_;
  ChildIterator it_;
};

}  // namespace

Expr build_reduce(const ParseNode& node) {
  Children children(node);
  Expr::Reduce reduce;
  reduce.accumulator = children.next("REDUCE missing accumulator").text();
  *reduce.init = build_expression(children.next("REDUCE missing init expression"));
  reduce.variable = children.next("REDUCE missing loop variable").text();
  *reduce.list = build_expression(children.next("REDUCE missing source expression"));
  *reduce.expression = build_expression(children.next("REDUCE missing projection expression"));
  return reduce;
}

namespace {

void set_optional(std::optional<ast::Box<Expr>>& slot, std::optional<Expr>& value) {
  if (value) {
    slot = std::move(*value);
  } else {
    slot.reset();
  }
}

}  // namespace

Expr build_list_comprehension(const ParseNode& node) {
  Expr::ListComprehension result;
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::filter_expression) {
      FilterExpression filter = parse_filter_expression(child);
      result.variable = std::move(filter.variable);
      *result.list = std::move(filter.list);
      set_optional(result.predicate, filter.predicate);
    } else if (child.rule() == Rule::expression) {
      result.projection = build_expression(child);
    }
  }
  return result;
}

namespace {

template <class Quantifier>
[[gnu::noinline]] Expr make_quantifier(FilterExpression& filter) {
  Quantifier result;
  result.variable = std::move(filter.variable);
  *result.list = std::move(filter.list);
  set_optional(result.predicate, filter.predicate);
  return result;
}

}  // namespace

Expr build_quantifier(const ParseNode& node) {
  FilterExpression filter;
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::filter_expression) filter = parse_filter_expression(child);
  }
  // The quantifier word begins the node's text; it is plain ASCII, so an
  // ASCII comparison equals the upper-cased test.
  std::string_view text = node.text();
  if (starts_with_word(text, "ALL")) return make_quantifier<Expr::All>(filter);
  if (starts_with_word(text, "ANY")) return make_quantifier<Expr::Any>(filter);
  if (starts_with_word(text, "NONE")) return make_quantifier<Expr::None>(filter);
  return make_quantifier<Expr::Single>(filter);
}

Expr build_shortest_path(const ParseNode& node) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("shortestPath missing start node");
  Expr::ShortestPath result;
  result.all = starts_with_word(node.text(), "ALL");
  ast::PatternElement& element = *result.element;
  element.start = build_node_pattern(*it);
  // A relationship waits for the node after it; one that finds none (the
  // next relationship or the end comes first) is dropped.
  bool holding = false;
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    if (child.rule() == Rule::relationship_pattern) {
      if (!holding) element.chain.emplace_back();
      holding = true;
      element.chain.back().relationship = build_relationship_pattern(child);
    } else if (child.rule() == Rule::node_pattern && holding) {
      element.chain.back().node = build_node_pattern(child);
      holding = false;
    }
  }
  if (holding) element.chain.pop_back();
  return result;
}

Expr build_pattern_comprehension(const ParseNode& node) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Pattern comprehension missing pattern");
  Expr::PatternComprehension result;
  *result.element = build_pattern_element(*it);
  // One expression is the projection; with more, the first is the WHERE
  // predicate and the last the projection.
  std::size_t built = 0;
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    if (child.rule() != Rule::expression) continue;
    if (built == 1) result.where_expr = std::move(*result.projection);
    *result.projection = build_expression(child);
    ++built;
  }
  if (built == 0) fail("Pattern comprehension missing projection");
  return result;
}

Expr build_exists(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Empty EXISTS");
  ParseNode child = *children.begin();
  Expr::Exists result;
  if (child.rule() == Rule::pattern) {
    result.subquery->v = build_pattern(child);
  } else if (child.rule() == Rule::regular_query) {
    result.subquery->v = build_regular_query(child);
  } else {
    fail("Unknown EXISTS subquery type");
  }
  return result;
}

Expr build_count_subquery(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Empty COUNT subquery");
  Expr::CountSubquery result;
  *result.query = build_regular_query(*children.begin());
  return result;
}

Expr build_collect_subquery(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Empty COLLECT subquery");
  Expr::CollectSubquery result;
  *result.query = build_regular_query(*children.begin());
  return result;
}

}  // namespace tarvolin::parser::builder::steps
