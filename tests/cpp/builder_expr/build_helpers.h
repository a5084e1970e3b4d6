// Parsing an expression text and building its tree, for the tests of this
// suite.
#pragma once

#include <pthread.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "error/error.h"
#include "parser/ast.h"
#include "parser/builder/expression.h"
#include "parser/grammar.h"
#include "support/ast_printer.h"

namespace tarvolin::test {

using parser::CypherParser;
using parser::ParseFailure;
using parser::ParseNode;
using parser::ParseTree;
using parser::Rule;

// Parses `text` from `start` and hands the single root node to `build`.
// Returns what `build` printed, or "SYNTAX: ...", "PARTIAL" when the rule
// matched only a prefix, or "ERROR: <message>" for a builder failure.
inline std::string build_with(Rule start, std::string_view text,
                              const std::function<std::string(const ParseNode&)>& build) {
  auto outcome = CypherParser::parse(start, text);
  if (const auto* failure = std::get_if<ParseFailure>(&outcome)) {
    return std::string("SYNTAX: ").append(failure->message());
  }
  const auto& tree = std::get<ParseTree>(outcome);
  auto roots = tree.roots();
  if (roots.size() != 1) return std::string("ROOTS: ").append(std::to_string(roots.size()));
  if (parser::skip(text, roots[0].end()) != text.size()) return "PARTIAL";
  try {
    return build(roots[0]);
  } catch (const error::CypherError& e) {
    return std::string("ERROR: ").append(e.message());
  }
}

// The compact print of the expression `text`, built through build_expression.
inline std::string expr(std::string_view text) {
  return build_with(Rule::expression, text, [](const ParseNode& node) {
    return print(parser::builder::build_expression(node));
  });
}

// The built expression itself; the test fails when it does not build.
inline parser::ast::Expr expr_tree(std::string_view text) {
  parser::ast::Expr result;
  std::string status = build_with(Rule::expression, text, [&](const ParseNode& node) {
    result = parser::builder::build_expression(node);
    return std::string("ok");
  });
  if (status != "ok") throw std::runtime_error(std::string("cannot build ").append(text).append(": ").append(status));
  return result;
}

// Runs `body` on a thread with a 2 MiB stack, the size batch workers get,
// and rethrows what it threw.
inline void on_small_stack(const std::function<void()>& body) {
  struct Task {
    const std::function<void()>* body;
    std::exception_ptr error;
  } task{&body, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2u << 20);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    auto* t = static_cast<Task*>(arg);
    try {
      (*t->body)();
    } catch (...) {
      t->error = std::current_exception();
    }
    return nullptr;
  };
  if (pthread_create(&thread, &attr, run, &task) != 0) throw std::runtime_error("no thread");
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (task.error) std::rethrow_exception(task.error);
}

}  // namespace tarvolin::test
