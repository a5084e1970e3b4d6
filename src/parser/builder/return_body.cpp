// What RETURN and WITH share: the projected items, ORDER BY, SKIP and LIMIT.
#include <optional>
#include <utility>
#include <vector>

#include "parser/builder/builder.h"
#include "parser/builder/clause_text.h"
#include "parser/builder/expression.h"

namespace tarvolin::parser::builder {

using detail::fail;
using detail::first_child;

namespace {

ast::ReturnItem build_return_item(const ParseNode& node) {
  ChildRange children = node.children();
  auto it = children.begin();
  if (it == children.end()) fail("Return item missing expr");
  ast::ReturnItem item{build_expression(*it), std::nullopt};
  for (++it; it != children.end(); ++it) {
    ParseNode child = *it;
    if (child.rule() == Rule::variable) {
      item.alias = std::string(child.text());
      break;
    }
  }
  return item;
}

}  // namespace

ReturnBody build_return_body(const ParseNode& node) {
  ReturnBody body;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::return_items:
        // `*` has no children, which leaves the list empty.
        for (ParseNode item : child.children()) {
          if (item.rule() == Rule::return_item) body.items.push_back(build_return_item(item));
        }
        break;
      case Rule::order_clause: {
        std::vector<ast::SortItem> order;
        for (ParseNode item : child.children()) {
          if (item.rule() == Rule::sort_item) order.push_back(build_sort_item(item));
        }
        body.order_by = std::move(order);
        break;
      }
      case Rule::skip_clause: {
        std::optional<ParseNode> expr = first_child(child);
        if (!expr) fail("SKIP missing expr");
        body.skip = build_expression(*expr);
        break;
      }
      case Rule::limit_clause: {
        std::optional<ParseNode> expr = first_child(child);
        if (!expr) fail("LIMIT missing expr");
        body.limit = build_expression(*expr);
        break;
      }
      default:
        break;
    }
  }
  return body;
}

ast::SortItem build_sort_item(const ParseNode& node) {
  std::optional<ParseNode> expr = first_child(node);
  if (!expr) fail("Sort item missing expr");
  ast::SortItem item{build_expression(*expr), false};
  // The direction word leaves no node; it is what follows the expression.
  item.descending = detail::starts_with_word(detail::text_after(node, expr->end()), "DESC");
  return item;
}

}  // namespace tarvolin::parser::builder
