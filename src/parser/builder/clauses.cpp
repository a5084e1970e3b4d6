// Reading clauses (MATCH, UNWIND, CALL { }, procedure calls) and updating
// clauses (CREATE, MERGE, SET, REMOVE, DELETE, FOREACH) with their items.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/builder/builder.h"
#include "parser/builder/clause_text.h"
#include "parser/builder/expression.h"

namespace tarvolin::parser::builder {

using detail::fail;
using detail::first_child;
using detail::starts_with_word;

namespace {

constexpr std::size_t kOnLength = 2;  // "ON"

ast::ReadingClause build_match(const ParseNode& node) {
  std::optional<ast::Pattern> pattern;
  std::optional<ast::Expr> where;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::pattern: pattern = build_pattern(child); break;
      case Rule::where_clause: {
        std::optional<ParseNode> condition = first_child(child);
        if (!condition) fail("Empty WHERE");
        where = build_expression(*condition);
        break;
      }
      default: break;
    }
  }
  if (!pattern) fail("MATCH missing pattern");
  // The text starts at the first keyword, so only a written OPTIONAL passes.
  bool optional = starts_with_word(node.text(), "OPTIONAL");
  return ast::ReadingClause{ast::ReadingClause::Match{std::move(*pattern), std::move(where), optional}};
}

ast::ReadingClause build_unwind(const ParseNode& node) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("UNWIND missing expr");
  ast::Expr list = build_expression(*it);
  if (++it == children.end()) fail("UNWIND missing variable");
  return ast::ReadingClause{ast::ReadingClause::Unwind{std::move(list), std::string((*it).text())}};
}

ast::UpdatingClause build_remove(const ParseNode& node) {
  ast::UpdatingClause::Remove remove;
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::remove_item) remove.items.push_back(build_remove_item(child));
  }
  return ast::UpdatingClause{std::move(remove)};
}

ast::UpdatingClause build_delete(const ParseNode& node) {
  ChildRange children = node.children();
  ast::UpdatingClause::Delete clause{build_expression_list(children.begin(), children.end()),
                                     starts_with_word(node.text(), "DETACH")};
  return ast::UpdatingClause{std::move(clause)};
}

ast::UpdatingClause build_foreach(const ParseNode& node) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("FOREACH missing variable");
  std::string variable((*it).text());
  if (++it == children.end()) fail("FOREACH missing list expression");
  ast::Expr list = build_expression(*it);
  std::vector<ast::UpdatingClause> body;
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    if (child.rule() == Rule::updating_clause) body.push_back(build_updating_clause(child));
  }
  if (body.empty()) fail("FOREACH body is empty");
  return ast::UpdatingClause{ast::UpdatingClause::Foreach{std::move(variable), std::move(list), std::move(body)}};
}

}  // namespace

ast::ReadingClause build_reading_clause(const ParseNode& node) {
  std::optional<ParseNode> clause = first_child(node);
  if (!clause) fail("Empty reading_clause");
  switch (clause->rule()) {
    case Rule::match_clause: return build_match(*clause);
    case Rule::unwind_clause: return build_unwind(*clause);
    case Rule::call_subquery: {
      std::optional<ParseNode> query = first_child(*clause);
      if (!query) fail("Empty CALL subquery");
      return ast::ReadingClause{ast::ReadingClause::CallSubquery{build_regular_query(*query)}};
    }
    case Rule::in_query_call: {
      ProcedureCall call = build_call_clause(*clause);
      return ast::ReadingClause{ast::ReadingClause::InQueryCall{
          std::move(call.procedure), std::move(call.args), std::move(call.yield_items)}};
    }
    default: fail("Unknown reading clause: ", clause->rule());
  }
}

ast::UpdatingClause build_updating_clause(const ParseNode& node) {
  std::optional<ParseNode> clause = first_child(node);
  if (!clause) fail("Empty updating_clause");
  switch (clause->rule()) {
    case Rule::create_clause: {
      std::optional<ParseNode> pattern = first_child(*clause);
      if (!pattern) fail("CREATE missing pattern");
      return ast::UpdatingClause{ast::UpdatingClause::Create{build_pattern(*pattern)}};
    }
    case Rule::merge_clause: return build_merge_clause(*clause);
    case Rule::set_clause: return ast::UpdatingClause{ast::UpdatingClause::Set{build_set_clause(*clause)}};
    case Rule::remove_clause: return build_remove(*clause);
    case Rule::delete_clause: return build_delete(*clause);
    case Rule::foreach_clause: return build_foreach(*clause);
    default: fail("Unknown updating clause: ", clause->rule());
  }
}

ast::UpdatingClause build_merge_clause(const ParseNode& node) {
  std::optional<ast::PatternPart> part;
  std::vector<std::vector<ast::SetItem>> on_match;
  std::vector<std::vector<ast::SetItem>> on_create;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::pattern_part: part = build_pattern_part(child); break;
      case Rule::on_match_or_create: {
        // The word after ON decides, never the text of the SET items.
        bool match = starts_with_word(detail::text_after(child, child.start() + kOnLength), "MATCH");
        auto& actions = match ? on_match : on_create;
        for (ParseNode set : child.children()) {
          if (set.rule() == Rule::set_clause) actions.push_back(build_set_clause(set));
        }
        break;
      }
      default: break;
    }
  }
  if (!part) fail("MERGE missing pattern_part");
  return ast::UpdatingClause{ast::UpdatingClause::Merge{std::move(*part), std::move(on_match), std::move(on_create)}};
}

std::vector<ast::SetItem> build_set_clause(const ParseNode& node) {
  std::vector<ast::SetItem> items;
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::set_item) items.push_back(build_set_item(child));
  }
  return items;
}

ast::SetItem build_set_item(const ParseNode& node) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Invalid SET item");
  ParseNode target = *it;
  if (++it == children.end()) fail("Invalid SET item");
  ParseNode second = *it;
  switch (target.rule()) {
    case Rule::property_expression: {
      ast::PropertyExpr path = build_property_expression(target);
      return ast::SetItem{ast::SetItem::Property{std::move(path), build_expression(second)}};
    }
    case Rule::variable: {
      std::string variable(target.text());
      // The operator lies between the two children; "+=" inside the value
      // or a comment does not count.
      std::string_view input = node.input();
      std::size_t op = skip(input, target.end());
      if (op + 2 <= second.start() && input.substr(op, 2) == "+=") {
        return ast::SetItem{ast::SetItem::MergeProperties{std::move(variable), build_expression(second)}};
      }
      if (second.rule() == Rule::node_labels) {
        return ast::SetItem{ast::SetItem::Labels{std::move(variable), label_names(second)}};
      }
      return ast::SetItem{ast::SetItem::Variable{std::move(variable), build_expression(second)}};
    }
    default: fail("Unknown SET item");
  }
}

ast::RemoveItem build_remove_item(const ParseNode& node) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Empty remove_item");
  ParseNode target = *it;
  switch (target.rule()) {
    case Rule::property_expression:
      return ast::RemoveItem{ast::RemoveItem::Property{build_property_expression(target)}};
    case Rule::variable: {
      std::vector<std::string> labels;
      if (++it != children.end() && (*it).rule() == Rule::node_labels) labels = label_names(*it);
      return ast::RemoveItem{ast::RemoveItem::Labels{std::string(target.text()), std::move(labels)}};
    }
    default: fail("Unknown REMOVE item");
  }
}

}  // namespace tarvolin::parser::builder
