// Reading clauses (MATCH, UNWIND, CALL { }, procedure calls) and updating
// clauses (CREATE, MERGE, SET, REMOVE, DELETE, FOREACH) with their items.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parser/builder/builder.h"
#include "parser/builder/expression.h"
#include "parser/builder/query_steps.h"

namespace tarvolin::parser::builder {

using detail::first_child;

namespace {

// This is the number of bytes skipped past the leading ON before the MATCH or CREATE word is read.
constexpr std::size_t kOnLength = 2;  // "ON"

// Walks every child. Each pattern is built into `match.pattern`, and a later WHERE replaces an
// earlier one. Other children are ignored.
void match_into(const ParseNode& node, ast::ReadingClause::Match& match) {
  bool have_pattern = false;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::pattern:
        detail::pattern_into(child, match.pattern);
        have_pattern = true;
        break;
      case Rule::where_clause: {
        std::optional<ParseNode> condition = first_child(child);
        if (!condition) fail("Empty WHERE");
        match.where_expr = build_expression(*condition);
        break;
      }
      default: break;
    }
  }
  if (!have_pattern) fail("MATCH missing pattern");
  // The text starts at the first keyword, so only a written OPTIONAL passes.
  match.optional = starts_with_word(node.text(), "OPTIONAL");
}

// The first child is the list expression and the second is the variable, copied as written.
void unwind_into(const ParseNode& node, ast::ReadingClause::Unwind& unwind) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("UNWIND missing expr");
  unwind.expr = build_expression(*it);
  if (++it == children.end()) fail("UNWIND missing variable");
  unwind.variable = std::string((*it).text());
}

// Kept out of the recursive frames: it holds a whole procedure call.
[[gnu::noinline]] void in_query_call_into(const ParseNode& node, ast::ReadingClause& out) {
  ProcedureCall call = build_call_clause(node);
  out.v = ast::ReadingClause::InQueryCall{std::move(call.procedure), std::move(call.args),
                                          std::move(call.yield_items)};
}

// A property target is removed as a property. A variable may be followed by node_labels; when it
// is not, the label list stays empty.
void remove_item_into(const ParseNode& node, ast::RemoveItem& out) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Empty remove_item");
  ParseNode target = *it;
  switch (target.rule()) {
    case Rule::property_expression:
      out.v.emplace<ast::RemoveItem::Property>().target = build_property_expression(target);
      break;
    case Rule::variable: {
      auto& labels = out.v.emplace<ast::RemoveItem::Labels>();
      labels.variable = std::string(target.text());
      if (++it != children.end() && (*it).rule() == Rule::node_labels) labels.labels = label_names(*it);
      break;
    }
    default: fail("Unknown REMOVE item");
  }
}

// Children after the variable and the list are taken as the body in order, but only
// updating_clause children count. A body with none of them fails.
void foreach_into(const ParseNode& node, ast::UpdatingClause::Foreach& foreach) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("FOREACH missing variable");
  foreach.variable = std::string((*it).text());
  if (++it == children.end()) fail("FOREACH missing list expression");
  foreach.list = build_expression(*it);
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    if (child.rule() == Rule::updating_clause) detail::updating_clause_into(child, foreach.body.emplace_back());
  }
  if (foreach.body.empty()) fail("FOREACH body is empty");
}

}  // namespace

// Whatever alternative `out` held is replaced by the clause that the first child names.
void detail::reading_clause_into(const ParseNode& node, ast::ReadingClause& out) {
  std::optional<ParseNode> clause = first_child(node);
  if (!clause) fail("Empty reading_clause");
  switch (clause->rule()) {
    case Rule::match_clause: match_into(*clause, out.v.emplace<ast::ReadingClause::Match>(ast::ReadingClause::Match{})); break;
    case Rule::unwind_clause: unwind_into(*clause, out.v.emplace<ast::ReadingClause::Unwind>()); break;
    case Rule::call_subquery: {
      std::optional<ParseNode> query = first_child(*clause);
      if (!query) fail("Empty CALL subquery");
      // The first child of the subquery node is the query that is built.
      regular_query_into(*query, out.v.emplace<ast::ReadingClause::CallSubquery>().query);
      break;
    }
    case Rule::in_query_call: in_query_call_into(*clause, out); break;
    default: fail("Unknown reading clause: ", clause->rule());
  }
}

void detail::updating_clause_into(const ParseNode& node, ast::UpdatingClause& out) {
  std::optional<ParseNode> clause = first_child(node);
  if (!clause) fail("Empty updating_clause");
  switch (clause->rule()) {
    case Rule::create_clause: {
      std::optional<ParseNode> pattern = first_child(*clause);
      if (!pattern) fail("CREATE missing pattern");
      pattern_into(*pattern, out.v.emplace<ast::UpdatingClause::Create>().pattern);
      break;
    }
    // The Merge alternative is placed into `out` by merge_clause_into itself.
    case Rule::merge_clause: merge_clause_into(*clause, out); break;
    case Rule::set_clause: set_clause_into(*clause, out.v.emplace<ast::UpdatingClause::Set>().items); break;
    case Rule::remove_clause: {
      auto& items = out.v.emplace<ast::UpdatingClause::Remove>().items;
      for (ParseNode child : clause->children()) {
        if (child.rule() == Rule::remove_item) remove_item_into(child, items.emplace_back());
      }
      break;
    }
    case Rule::delete_clause: {
      auto& clause_out = out.v.emplace<ast::UpdatingClause::Delete>();
      ChildRange children = clause->children();
      // Every child of DELETE is an expression to delete. DETACH is read from the start of the
      // clause text.
      clause_out.exprs = build_expression_list(children.begin(), children.end());
      clause_out.detach = starts_with_word(clause->text(), "DETACH");
      break;
    }
    case Rule::foreach_clause: foreach_into(*clause, out.v.emplace<ast::UpdatingClause::Foreach>()); break;
    default: fail("Unknown updating clause: ", clause->rule());
  }
}

// Each ON action adds one SET item list to on_match or on_create, in written order. A later
// pattern_part is built into the same `merge.part`.
void detail::merge_clause_into(const ParseNode& node, ast::UpdatingClause& out) {
  auto& merge = out.v.emplace<ast::UpdatingClause::Merge>();
  bool have_part = false;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::pattern_part:
        pattern_part_into(child, merge.part);
        have_part = true;
        break;
      case Rule::on_match_or_create: {
        // The word after ON decides, never the text of the SET items.
        bool match = starts_with_word(text_after(child, child.start() + kOnLength), "MATCH");
        // Any word other than MATCH after ON, CREATE included, files the action under on_create.
        auto& actions = match ? merge.on_match : merge.on_create;
        for (ParseNode set : child.children()) {
          if (set.rule() == Rule::set_clause) set_clause_into(set, actions.emplace_back());
        }
        break;
      }
      default: break;
    }
  }
  if (!have_part) fail("MERGE missing pattern_part");
}

// Items are appended, so the entries already in `items` are kept.
void detail::set_clause_into(const ParseNode& node, std::vector<ast::SetItem>& items) {
  for (ParseNode child : node.children()) {
    if (child.rule() == Rule::set_item) set_item_into(child, items.emplace_back());
  }
}

// Needs at least two children: the target, then the value or the labels.
void detail::set_item_into(const ParseNode& node, ast::SetItem& out) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Invalid SET item");
  ParseNode target = *it;
  if (++it == children.end()) fail("Invalid SET item");
  ParseNode second = *it;
  switch (target.rule()) {
    case Rule::property_expression: {
      auto& item = out.v.emplace<ast::SetItem::Property>();
      item.target = build_property_expression(target);
      item.value = build_expression(second);
      break;
    }
    case Rule::variable: {
      // The operator lies between the two children; "+=" inside the value
      // or a comment does not count.
      std::string_view input = node.input();
      std::size_t op = skip(input, target.end());
      // The operator must end before the value starts. "n += {a: 1}" gives MergeProperties,
      // "n:Person" gives Labels, and "n = m" gives Variable.
      if (op + 2 <= second.start() && input.substr(op, 2) == "+=") {
        auto& item = out.v.emplace<ast::SetItem::MergeProperties>();
        item.variable = std::string(target.text());
        item.value = build_expression(second);
      } else if (second.rule() == Rule::node_labels) {
        auto& item = out.v.emplace<ast::SetItem::Labels>();
        item.variable = std::string(target.text());
        item.labels = label_names(second);
      } else {
        auto& item = out.v.emplace<ast::SetItem::Variable>();
        item.variable = std::string(target.text());
        item.value = build_expression(second);
      }
      break;
    }
    default: fail("Unknown SET item");
  }
}

ast::ReadingClause build_reading_clause(const ParseNode& node) {
  // The clause starts as an empty Match, which reading_clause_into then replaces with the clause
  // actually written.
  ast::ReadingClause clause{ast::ReadingClause::Match{}};
  detail::reading_clause_into(node, clause);
  return clause;
}

ast::UpdatingClause build_updating_clause(const ParseNode& node) {
  ast::UpdatingClause clause;
  detail::updating_clause_into(node, clause);
  return clause;
}

ast::UpdatingClause build_merge_clause(const ParseNode& node) {
  ast::UpdatingClause clause;
  detail::merge_clause_into(node, clause);
  return clause;
}

std::vector<ast::SetItem> build_set_clause(const ParseNode& node) {
  std::vector<ast::SetItem> items;
  detail::set_clause_into(node, items);
  return items;
}

ast::SetItem build_set_item(const ParseNode& node) {
  ast::SetItem item;
  detail::set_item_into(node, item);
  return item;
}

ast::RemoveItem build_remove_item(const ParseNode& node) {
  ast::RemoveItem item;
  remove_item_into(node, item);
  return item;
}

}  // namespace tarvolin::parser::builder
