// The query levels: the statement, UNION parts, single- and multi-part
// queries, and the WITH and RETURN clauses that close their steps.
#include <optional>
#include <utility>
#include <vector>

#include "parser/builder/builder.h"
#include "parser/builder/clause_text.h"
#include "parser/builder/expression.h"

namespace tarvolin::parser::builder {

using detail::fail;
using detail::first_child;
using detail::keyword_follows;

namespace {

constexpr std::size_t kUnionLength = 5;   // "UNION"
constexpr std::size_t kWithLength = 4;    // "WITH"
constexpr std::size_t kReturnLength = 6;  // "RETURN"

ast::WithClause build_with_clause(const ParseNode& node) {
  ast::WithClause with;
  with.distinct = keyword_follows(node, kWithLength, "DISTINCT");
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::return_body: {
        ReturnBody body = build_return_body(child);
        with.items = std::move(body.items);
        with.order_by = std::move(body.order_by);
        with.skip = std::move(body.skip);
        with.limit = std::move(body.limit);
        break;
      }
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
  return with;
}

ast::SinglePartQuery build_single_part(const ParseNode& node) {
  ast::SinglePartQuery query;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::reading_clause: query.reading.push_back(build_reading_clause(child)); break;
      case Rule::updating_clause: query.updating.push_back(build_updating_clause(child)); break;
      case Rule::return_clause: query.return_clause = build_return_clause(child); break;
      default: break;
    }
  }
  return query;
}

ast::MultiPartQuery build_multi_part(const ParseNode& node) {
  ast::MultiPartQuery query;
  std::vector<ast::ReadingClause> reading;
  std::vector<ast::UpdatingClause> updating;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::reading_clause: reading.push_back(build_reading_clause(child)); break;
      case Rule::updating_clause: updating.push_back(build_updating_clause(child)); break;
      case Rule::with_clause: {
        ast::WithClause with = build_with_clause(child);
        query.parts.push_back(ast::QueryStep{std::exchange(reading, {}), std::exchange(updating, {}),
                                             std::move(with)});
        break;
      }
      case Rule::return_clause: query.return_clause = build_return_clause(child); break;
      default: break;
    }
  }
  query.reading = std::move(reading);
  query.updating = std::move(updating);
  return query;
}

}  // namespace

ast::CypherQuery build_query(const ParseNode& node) {
  std::optional<ParseNode> statement = first_child(node);
  if (!statement) fail("Empty query");
  if (statement->rule() != Rule::statement) fail("Expected statement, got ", statement->rule());
  std::optional<ParseNode> body = first_child(*statement);
  if (!body) fail("Empty statement");
  switch (body->rule()) {
    case Rule::regular_query:
      return ast::CypherQuery{build_regular_query(*body)};
    case Rule::standalone_call: {
      ProcedureCall call = build_call_clause(*body);
      return ast::CypherQuery{ast::CypherQuery::StandaloneCall{
          std::move(call.procedure), std::move(call.args), std::move(call.yield_items)}};
    }
    default:
      fail("Unknown statement type: ", body->rule());
  }
}

ast::RegularQuery build_regular_query(const ParseNode& node) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Missing single_query");
  ast::RegularQuery query{build_single_query(*it), {}};
  for (++it; it != children.end(); ++it) {
    ParseNode clause = *it;
    if (clause.rule() != Rule::union_clause) continue;
    // ALL counts only right after UNION, not anywhere in the query that follows.
    bool all = keyword_follows(clause, kUnionLength, "ALL");
    std::optional<ParseNode> part;
    for (ParseNode child : clause.children()) {
      if (child.rule() == Rule::single_query) {
        part = child;
        break;
      }
    }
    if (!part) fail("Missing union single_query");
    query.unions.push_back(ast::UnionPart{all, build_single_query(*part)});
  }
  return query;
}

ast::SingleQuery build_single_query(const ParseNode& node) {
  std::optional<ParseNode> form = first_child(node);
  if (!form) fail("Empty single_query");
  switch (form->rule()) {
    case Rule::multi_part_query: return ast::SingleQuery{build_multi_part(*form)};
    case Rule::single_part_query: return ast::SingleQuery{build_single_part(*form)};
    default: fail("Unknown single_query: ", form->rule());
  }
}

ast::ReturnClause build_return_clause(const ParseNode& node) {
  ast::ReturnClause clause;
  clause.items.v = ast::ReturnItems::All{};
  clause.distinct = keyword_follows(node, kReturnLength, "DISTINCT");
  for (ParseNode child : node.children()) {
    if (child.rule() != Rule::return_body) continue;
    ReturnBody body = build_return_body(child);
    clause.items.v = ast::ReturnItems::Items{std::move(body.items)};
    clause.order_by = std::move(body.order_by);
    clause.skip = std::move(body.skip);
    clause.limit = std::move(body.limit);
  }
  return clause;
}

}  // namespace tarvolin::parser::builder
