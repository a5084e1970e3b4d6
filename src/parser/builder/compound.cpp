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
    Expr condition = build_expression(when);
    Expr then = build_expression(*it);
    ++it;
    result.alternatives.push_back(ast::CaseAlternative{std::move(condition), std::move(then)});
  }
  return result;
}

Expr build_reduce(const ParseNode& node) {
  ChildRange children = node.children();
  auto it = children.begin();
  auto next = [&](const char* missing) {
    if (it == children.end()) fail(missing);
    ParseNode child = *it;
    ++it;
    return child;
  };
  std::string accumulator(next("REDUCE missing accumulator").text());
  Expr init = build_expression(next("REDUCE missing init expression"));
  std::string variable(next("REDUCE missing loop variable").text());
  Expr list = build_expression(next("REDUCE missing source expression"));
  Expr expression = build_expression(next("REDUCE missing projection expression"));
  return Expr::Reduce{std::move(accumulator), std::move(init), std::move(variable),
                      std::move(list), std::move(expression)};
}

Expr build_list_comprehension(const ParseNode& node) {
  FilterExpression filter;
  std::optional<Expr> projection;
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::filter_expression) {
      filter = parse_filter_expression(child);
    } else if (child.rule() == Rule::expression) {
      projection = build_expression(child);
    }
  }
  Expr::ListComprehension result{std::move(filter.variable), std::move(filter.list),
                                 std::nullopt, std::nullopt};
  if (filter.predicate) result.predicate = std::move(*filter.predicate);
  if (projection) result.projection = std::move(*projection);
  return result;
}

namespace {

template <class Quantifier>
Expr make_quantifier(FilterExpression filter) {
  Quantifier result{std::move(filter.variable), std::move(filter.list), std::nullopt};
  if (filter.predicate) result.predicate = std::move(*filter.predicate);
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
  if (starts_with_word(text, "ALL")) return make_quantifier<Expr::All>(std::move(filter));
  if (starts_with_word(text, "ANY")) return make_quantifier<Expr::Any>(std::move(filter));
  if (starts_with_word(text, "NONE")) return make_quantifier<Expr::None>(std::move(filter));
  return make_quantifier<Expr::Single>(std::move(filter));
}

Expr build_shortest_path(const ParseNode& node) {
  bool all = starts_with_word(node.text(), "ALL");
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("shortestPath missing start node");
  ast::PatternElement element;
  element.start = build_node_pattern(*it);
  std::optional<ast::RelationshipPattern> held;
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    if (child.rule() == Rule::relationship_pattern) {
      held = build_relationship_pattern(child);
    } else if (child.rule() == Rule::node_pattern && held) {
      ast::NodePattern next = build_node_pattern(child);
      element.chain.push_back(ast::PatternStep{std::move(*held), std::move(next)});
      held.reset();
    }
  }
  return Expr::ShortestPath{std::move(element), all};
}

Expr build_pattern_comprehension(const ParseNode& node) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Pattern comprehension missing pattern");
  ast::PatternElement element = build_pattern_element(*it);
  std::optional<Expr> first;
  std::optional<Expr> last;
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    if (child.rule() != Rule::expression) continue;
    Expr built = build_expression(child);
    if (!first) {
      first = std::move(built);
    } else {
      last = std::move(built);
    }
  }
  if (!first) fail("Pattern comprehension missing projection");
  if (!last) {
    return Expr::PatternComprehension{std::move(element), std::nullopt, std::move(*first)};
  }
  return Expr::PatternComprehension{std::move(element), ast::Box<Expr>(std::move(*first)),
                                    std::move(*last)};
}

Expr build_exists(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Empty EXISTS");
  ParseNode child = *children.begin();
  if (child.rule() == Rule::pattern) {
    return Expr::Exists{ast::ExistsSubquery{build_pattern(child)}};
  }
  if (child.rule() == Rule::regular_query) {
    return Expr::Exists{ast::ExistsSubquery{build_regular_query(child)}};
  }
  fail("Unknown EXISTS subquery type");
}

Expr build_count_subquery(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Empty COUNT subquery");
  return Expr::CountSubquery{build_regular_query(*children.begin())};
}

Expr build_collect_subquery(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) fail("Empty COLLECT subquery");
  return Expr::CollectSubquery{build_regular_query(*children.begin())};
}

}  // namespace tarvolin::parser::builder::steps
