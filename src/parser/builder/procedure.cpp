// Procedure calls: CALL name(args) YIELD items, as an in-query clause or as a
// statement of its own. Nothing is checked against known procedures.
#include <optional>
#include <string>
#include <utility>

#include "parser/builder/builder.h"
#include "parser/builder/expression.h"

namespace tarvolin::parser::builder {

namespace {

// Sets the procedure name and appends one argument per expression child, in source order. An
// invocation written with empty parentheses adds no argument, so `args` keeps what the caller
// passed in, which is empty for a fresh call.
void read_invocation(const ParseNode& node, ProcedureCall& call) {
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::procedure_name: call.procedure = std::string(child.text()); break;
      case Rule::expression: call.args.push_back(build_expression(child)); break;
      default: break;
    }
  }
}

// Builds one YieldItem for each yield_item child and skips every other child. `f AS v` sets both
// `field` and `variable`, while a bare `v` sets only `variable`.
void read_yield_items(const ParseNode& node, ProcedureCall& call) {
  for (ParseNode item_node : node.children()) {
    if (item_node.rule() != Rule::yield_item) continue;
    ast::YieldItem item;
    for (ParseNode child : item_node.children()) {
      switch (child.rule()) {
        case Rule::procedure_result_field: item.field = std::string(child.text()); break;
        case Rule::variable: item.variable = std::string(child.text()); break;
        default: break;
      }
    }
    call.yield_items.push_back(std::move(item));
  }
}

}  // namespace

// Serves both the in-query CALL and the standalone statement, because build_query moves these
// three fields into StandaloneCall. With no YIELD, `yield_items` stays empty.
ProcedureCall build_call_clause(const ParseNode& node) {
  ProcedureCall call;
  for (ParseNode child : node.children()) {
    switch (child.rule()) {
      case Rule::explicit_procedure_invocation: read_invocation(child, call); break;
      case Rule::yield_items: read_yield_items(child, call); break;
      default: break;
    }
  }
  return call;
}

}  // namespace tarvolin::parser::builder
