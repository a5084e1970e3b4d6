// Helpers for the query builder tests: run one builder over the match of one
// start rule and print what it built, or the error it raised.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.h"
#include "parser/ast.h"
#include "parser/builder/builder.h"
#include "parser/grammar.h"
#include "parser/parser.h"
#include "support/ast_printer.h"

namespace tarvolin::test {

using parser::CypherParser;
using parser::ParseFailure;
using parser::ParseNode;
using parser::ParseTree;
using parser::Rule;

// Parses `text` from `rule`, hands the root to `build` and prints the result
// with `show`. A grammar failure prints as "grammar: <message>", a builder
// failure as "error: <message>".
template <class Build, class Show>
std::string build_and_show(Rule rule, std::string_view text, Build build, Show show) {
  parser::ParseOutcome outcome = CypherParser::parse(rule, text);
  if (const auto* failure = std::get_if<ParseFailure>(&outcome)) return "grammar: " + failure->message();
  std::vector<ParseNode> roots = std::get<ParseTree>(outcome).roots();
  if (roots.empty()) return "grammar: no node";
  try {
    return show(build(roots.front()));
  } catch (const error::CypherError& e) {
    return "error: " + e.message();
  }
}

template <class Build>
std::string build_and_print(Rule rule, std::string_view text, Build build) {
  return build_and_show(rule, text, build, [](const auto& value) { return print(value); });
}

// The whole road through parser::parse, printed.
inline std::string parse_and_print(std::string_view text) {
  parser::ParseResult result = parser::parse(text);
  if (const auto* failure = std::get_if<error::CypherError>(&result)) return "error: " + failure->message();
  return print(std::get<ast::CypherQuery>(result));
}

}  // namespace tarvolin::test
