// What RETURN and WITH share: the projected items, ORDER BY, SKIP and LIMIT.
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

// The first child is the expression, and the alias is the first variable child after it. Only
// top-level children are walked, so a variable inside the expression is never taken for the alias.
// Without AS, `alias` keeps its prior value.
void return_item_into(const ParseNode& node, ast::ReturnItem& item) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Return item missing expr");
  item.expr = build_expression(*it);
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    if (child.rule() == Rule::variable) {
      item.alias = std::string(child.text());
      break;
    }
  }
}

// The item stays ascending unless the text after the expression starts with the word DESC, so ASC
// and a missing direction both give false.
void sort_item_into(const ParseNode& node, ast::SortItem& item) {
  std::optional<ParseNode> expr = first_child(node);
  if (!expr) fail("Sort item missing expr");
  item.expr = build_expression(*expr);
  // The direction word leaves no node; it is what follows the expression.
  item.descending = starts_with_word(detail::text_after(node, expr->end()), "DESC");
}

}  // namespace

// Writes into fields that the caller owns, so WITH and RETURN share it. Items are appended, while
// order_by, skip and limit are set only when their clause is present and otherwise keep the
// caller's values.
void detail::return_body_into(const ParseNode& node, std::vector<ast::ReturnItem>& items,
                              std::optional<std::vector<ast::SortItem>>& order_by, std::optional<ast::Expr>& skip,
                              std::optional<ast::Expr>& limit) {
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::return_items:
        // `*` has no children, which leaves the list empty.
        for (ParseNode item : child.children()) {
          if (item.rule() == Rule::return_item) return_item_into(item, items.emplace_back());
        }
        break;
      case Rule::order_clause: {
        // emplace replaces any earlier ORDER BY value, and each sort item is then built in place
        // at the end of the list.
        std::vector<ast::SortItem>& order = order_by.emplace();
        for (ParseNode item : child.children()) {
          if (item.rule() == Rule::sort_item) sort_item_into(item, order.emplace_back());
        }
        break;
      }
      // SKIP, and LIMIT below it, take their clause's only child as the expression and fail when
      // that child is missing.
      case Rule::skip_clause: {
        std::optional<ParseNode> expr = first_child(child);
        if (!expr) fail("SKIP missing expr");
        skip = build_expression(*expr);
        break;
      }
      case Rule::limit_clause: {
        std::optional<ParseNode> expr = first_child(child);
        if (!expr) fail("LIMIT missing expr");
        limit = build_expression(*expr);
        break;
      }
      default:
        break;
    }
  }
}

// Wrappers that run the `*_into` steps into a local value. build_return_body hands the four
// ReturnBody fields to return_body_into.
ReturnBody build_return_body(const ParseNode& node) {
  ReturnBody body;
  detail::return_body_into(node, body.items, body.order_by, body.skip, body.limit);
  return body;
}

ast::SortItem build_sort_item(const ParseNode& node) {
  ast::SortItem item;
  sort_item_into(node, item);
  return item;
}

}  // namespace tarvolin::parser::builder
