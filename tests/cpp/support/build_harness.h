// Running the tree builder in tests: parse a text from one start rule, hand
// the match to a builder and print what it built or how it failed; and run
// work on a thread with a batch worker's small stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bindings/work_stack.h"
#include "error/error.h"
#include "parser/ast.h"
#include "parser/builder/builder.h"
#include "parser/builder/expression.h"
#include "parser/grammar.h"
#include "parser/parser.h"
#include "support/ast_printer.h"

namespace tarvolin::test {

using parser::CypherParser;
using parser::ParseFailure;
using parser::ParseNode;
using parser::ParseTree;
using parser::Rule;

// Parses `text` from `rule`, hands the single root to `build` and prints the
// result with `show`. Otherwise the result says what went wrong:
// "SYNTAX: <message>" for a grammar failure, "ROOTS: <n>" for other than one
// root, "PARTIAL" when the rule matched only a prefix of the text, and
// "ERROR: <message>" for a builder failure.
template <class Build, class Show>
std::string build_and_show(Rule rule, std::string_view text, Build build, Show show) {
  parser::ParseOutcome outcome = CypherParser::parse(rule, text);
  if (const auto* failure = std::get_if<ParseFailure>(&outcome)) {
    return std::string("SYNTAX: ").append(failure->message());
  }
  std::vector<ParseNode> roots = std::get<ParseTree>(outcome).roots();
  if (roots.size() != 1) return std::string("ROOTS: ").append(std::to_string(roots.size()));
  if (parser::skip(text, roots[0].end()) != text.size()) return "PARTIAL";
  try {
    return show(build(roots[0]));
  } catch (const error::CypherError& e) {
    return std::string("ERROR: ").append(e.message());
  }
}

// The same, printing the built value with the compact printer.
template <class Build>
std::string build_and_print(Rule rule, std::string_view text, Build build) {
  return build_and_show(rule, text, build, [](const auto& value) { return print(value); });
}

// The compact print of the expression `text`, built through build_expression.
inline std::string expr(std::string_view text) {
  return build_and_print(Rule::expression, text,
                         [](const ParseNode& node) { return parser::builder::build_expression(node); });
}

// The built expression itself; throws when it does not build.
inline parser::ast::Expr expr_tree(std::string_view text) {
  parser::ast::Expr result;
  std::string status = build_and_show(
      Rule::expression, text,
      [&](const ParseNode& node) {
        result = parser::builder::build_expression(node);
        return 0;
      },
      [](int) { return std::string("ok"); });
  if (status != "ok") throw std::runtime_error(std::string("cannot build ").append(text).append(": ").append(status));
  return result;
}

// The whole road through parser::parse, printed; a failure prints as
// "ERROR: <message>".
inline std::string parse_and_print(std::string_view text) {
  parser::ParseResult result = parser::parse(text);
  if (const auto* failure = std::get_if<error::CypherError>(&result)) {
    return std::string("ERROR: ").append(failure->message());
  }
  return print(std::get<parser::ast::CypherQuery>(result));
}

// The stack a batch worker gets (2 MiB but in unoptimised builds).
inline constexpr std::size_t kWorkerStackBytes = bindings::kWorkStackSize;

// Runs `body` on a thread with a stack of `stack_bytes` and rethrows what it
// threw.
inline void on_small_stack(const std::function<void()>& body, std::size_t stack_bytes = kWorkerStackBytes) {
  struct Task {
    const std::function<void()>* body;
    std::exception_ptr error;
  } task{&body, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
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
  int created = pthread_create(&thread, &attr, run, &task);
  pthread_attr_destroy(&attr);
  if (created != 0) throw std::runtime_error("cannot start a thread");
  pthread_join(thread, nullptr);
  if (task.error) std::rethrow_exception(task.error);
}

}  // namespace tarvolin::test
