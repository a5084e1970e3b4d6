// The query levels: the statement, UNION parts, single- and multi-part
// queries, and the WITH and RETURN clauses that close their steps.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/builder/builder.h"
#include "parser/builder/expression.h"
#include "parser/builder/query_steps.h"

namespace tarvolin::parser::builder {

using detail::first_child;
using detail::keyword_follows;

namespace {

// Byte lengths of the leading keywords. keyword_follows looks just past them for DISTINCT or ALL,
// so each clause node must start at its keyword.
constexpr std::size_t kUnionLength = 5;   // "UNION"
constexpr std::size_t kWithLength = 4;    // "WITH"
constexpr std::size_t kReturnLength = 6;  // "RETURN"

// DISTINCT leaves no node of its own, so it is read from the text after WITH. The WHERE condition
// is the where_clause's only child, and the return_body fills the step's items, order, skip and
// limit directly.
void with_clause_into(const ParseNode& node, ast::WithClause& with) {
  with.distinct = keyword_follows(node, kWithLength, "DISTINCT");
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::return_body:
        detail::return_body_into(child, with.items, with.order_by, with.skip, with.limit);
        break;
      case Rule::where_clause: {
        std::optional<ParseNode> condition = first_child(child);
        if (!condition) fail("WHERE missing expr");
        with.where_expr = build_expression(*condition);
        break;
      }
      default:
        break;
    }
  }
}

// `items` is set to All first and is replaced by an Items list when a return_body child is met.
// return_body_into then appends to that list in place.
void return_clause_into(const ParseNode& node, ast::ReturnClause& clause) {
  clause.items.v = ast::ReturnItems::All{};
  clause.distinct = keyword_follows(node, kReturnLength, "DISTINCT");
  for (ParseNode child : node.children()) {
    if (child.rule() != Rule::return_body) continue;
    auto& items = clause.items.v.emplace<ast::ReturnItems::Items>().items;
    detail::return_body_into(child, items, clause.order_by, clause.skip, clause.limit);
  }
}

// Each clause is built in place in a new element at the end of its list, the `*_into` style that
// keeps deep nesting off the stack.
void single_part_into(const ParseNode& node, ast::SinglePartQuery& query) {
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::reading_clause: detail::reading_clause_into(child, query.reading.emplace_back()); break;
      case Rule::updating_clause: detail::updating_clause_into(child, query.updating.emplace_back()); break;
      case Rule::return_clause: return_clause_into(child, query.return_clause.emplace()); break;
      default: break;
    }
  }
}

void multi_part_into(const ParseNode& node, ast::MultiPartQuery& query) {
  // Clauses gather in the tail lists until a WITH closes them into a step.
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::reading_clause: detail::reading_clause_into(child, query.reading.emplace_back()); break;
      case Rule::updating_clause: detail::updating_clause_into(child, query.updating.emplace_back()); break;
      // A WITH takes every clause gathered since the previous WITH. std::exchange moves them into
      // the step and leaves the tail lists empty for the next part. For example, `MATCH a WITH x
      // MATCH b RETURN y` gives one part holding MATCH a, while MATCH b stays in the tail beside
      // the RETURN.
      case Rule::with_clause: {
        ast::QueryStep& step = query.parts.emplace_back();
        step.reading = std::exchange(query.reading, {});
        step.updating = std::exchange(query.updating, {});
        with_clause_into(child, step.with);
        break;
      }
      case Rule::return_clause: return_clause_into(child, query.return_clause.emplace()); break;
      default: break;
    }
  }
}

// The variant alternative is emplaced first so that its builder fills it in place. A first child
// of any other rule fails, and the failure names that rule.
void single_query_into(const ParseNode& node, ast::SingleQuery& out) {
  std::optional<ParseNode> form = first_child(node);
  if (!form) fail("Empty single_query");
  switch (form->rule()) {
    case Rule::multi_part_query: multi_part_into(*form, out.v.emplace<ast::SingleQuery::MultiPart>()); break;
    case Rule::single_part_query: single_part_into(*form, out.v.emplace<ast::SingleQuery::SinglePart>()); break;
    default: fail("Unknown single_query: ", form->rule());
  }
}

}  // namespace

// The first child must be the leading single_query. After it, each union_clause adds one
// UnionPart, built from the clause's first single_query child, and children of other rules are
// skipped.
void detail::regular_query_into(const ParseNode& node, ast::RegularQuery& query) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Missing single_query");
  single_query_into(*it, query.first);
  for (++it; it != children.end(); ++it) {
    ParseNode clause = *it;
    if (clause.rule() != Rule::union_clause) continue;
    std::optional<ParseNode> part;
    for (ParseNode child : clause.children()) {
      if (child.rule() == Rule::single_query) {
        part = child;
        break;
      }
    }
    if (!part) fail("Missing union single_query");
    // The slot is made before the nested query is built, so the query is built straight into its
    // final place.
    ast::UnionPart& slot = query.unions.emplace_back();
    // ALL counts only right after UNION, not anywhere in the query that follows.
    slot.all = keyword_follows(clause, kUnionLength, "ALL");
    single_query_into(*part, slot.query);
  }
}

// Descends from the root through statement to its only child, whose rule picks the variant. For
// `CALL p(1) YIELD a`, the body is a standalone_call, and build_call_clause gives procedure `p`
// with one argument and one yield item, which are moved into StandaloneCall.
ast::CypherQuery build_query(const ParseNode& node) {
  std::optional<ParseNode> statement = first_child(node);
  if (!statement) fail("Empty query");
  if (statement->rule() != Rule::statement) fail("Expected statement, got ", statement->rule());
  std::optional<ParseNode> body = first_child(*statement);
  if (!body) fail("Empty statement");
  ast::CypherQuery query;
  switch (body->rule()) {
    case Rule::regular_query:
      detail::regular_query_into(*body, query.v.emplace<ast::CypherQuery::Query>());
      break;
    case Rule::standalone_call: {
      ProcedureCall call = build_call_clause(*body);
      query.v = ast::CypherQuery::StandaloneCall{std::move(call.procedure), std::move(call.args),
                                                 std::move(call.yield_items)};
      break;
    }
    default:
      fail("Unknown statement type: ", body->rule());
  }
  return query;
}

// Public wrappers that build into a local value and return it, while the recursive paths use the
// `*_into` forms.
ast::RegularQuery build_regular_query(const ParseNode& node) {
  ast::RegularQuery query;
  detail::regular_query_into(node, query);
  return query;
}

ast::SingleQuery build_single_query(const ParseNode& node) {
  ast::SingleQuery query;
  single_query_into(node, query);
  return query;
}

ast::ReturnClause build_return_clause(const ParseNode& node) {
  ast::ReturnClause clause;
  return_clause_into(node, clause);
  return clause;
}

}  // namespace tarvolin::parser::builder
