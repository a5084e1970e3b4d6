// Helpers shared by the grammar tests: parsing shortcuts and a compact
// printer of the node tree.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bindings/work_stack.h"
#include "parser/grammar.h"

namespace tarvolin::parser::testing {

inline std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A small deterministic generator, so that failures can be reproduced.
struct Lcg {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// Runs `body` on a thread with the stack batch workers have.
inline void on_small_stack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bindings::kWorkStackSize), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Prints a node as rule(children...) and a leaf as rule'text', e.g.
// node_pattern(variable'n' node_labels(label_name'A')).
inline void print_node(const ParseNode& node, std::string& out) {
  out += name(node.rule());
  const ChildRange kids = node.children();
  if (kids.empty()) {
    out += '\'';
    out += node.text();
    out += '\'';
    return;
  }
  out += '(';
  bool first = true;
  for (ParseNode child : kids) {
    if (!first) out += ' ';
    first = false;
    print_node(child, out);
  }
  out += ')';
}

inline std::string show(const ParseNode& node) {
  std::string out;
  print_node(node, out);
  return out;
}

// The first node of `rule` in pre-order below (and including) `node`.
inline std::optional<ParseNode> find(const ParseNode& node, Rule rule) {
  if (node.rule() == rule) return node;
  for (ParseNode child : node.children()) {
    if (auto hit = find(child, rule)) return hit;
  }
  return std::nullopt;
}

// Texts of every node of `rule` in pre-order, joined by '|'.
inline void collect_texts(const ParseNode& node, Rule rule, std::string& out) {
  if (node.rule() == rule) {
    if (!out.empty()) out += '|';
    out += node.text();
  }
  for (ParseNode child : node.children()) collect_texts(child, rule, out);
}

inline std::string texts_of(const ParseNode& node, Rule rule) {
  std::string out;
  collect_texts(node, rule, out);
  return out;
}

// The whole outcome: the trees, or the offset and the report.
inline std::string describe(const ParseOutcome& outcome) {
  if (const auto* tree = std::get_if<ParseTree>(&outcome)) {
    std::string out;
    for (const ParseNode& root : tree->roots()) out += show(root) + "\n";
    return out;
  }
  const auto& f = std::get<ParseFailure>(outcome);
  return "offset " + std::to_string(f.offset) + "\n" + f.report();
}

// Parses `query` and checks that every way of running the recogniser gives
// the same outcome: without remembered results, without the quick pass, and
// with the failure tracking kept as the plain list of entries. Without
// remembered results the work doubles with each level of nesting, so deeply
// nested or long inputs are parsed the ordinary way only.
inline ParseOutcome checked_parse(Rule start, std::string_view query) {
  ParseOutcome outcome = CypherParser::parse(start, query);
  std::size_t brackets = 0;
  for (char c : query) brackets += c == '(' || c == '[' || c == '{';
  if (query.size() <= 400 && brackets <= 12) {
    const std::string expected = describe(outcome);
    const detail::ParseOptions variants[] = {
        {false, true, false}, {true, false, false}, {false, false, false}, {true, true, true}};
    for (const detail::ParseOptions& v : variants) {
      EXPECT_EQ(describe(detail::parse_with_options(start, query, v)), expected)
          << query << " (memo " << v.memo << ", quick pass " << v.quick_pass << ", list "
          << v.reference_tracking << ")";
    }
  }
  return outcome;
}

inline bool accepts(std::string_view query, Rule start = Rule::cypher) {
  return std::holds_alternative<ParseTree>(checked_parse(start, query));
}

// The failure of a query that must fail; a default failure when it parses.
inline ParseFailure failure_of(std::string_view query, Rule start = Rule::cypher) {
  ParseOutcome outcome = checked_parse(start, query);
  if (auto* failure = std::get_if<ParseFailure>(&outcome)) return *failure;
  ParseFailure none;
  none.line_text = "<parsed>";
  return none;
}

// "line:column message" of a failing query, or "parsed".
inline std::string where(std::string_view query) {
  ParseOutcome outcome = checked_parse(Rule::cypher, query);
  auto* failure = std::get_if<ParseFailure>(&outcome);
  if (!failure) return "parsed";
  return std::to_string(failure->line) + ":" + std::to_string(failure->column) + " " +
         failure->message();
}

}  // namespace tarvolin::parser::testing

namespace tarvolin::parser::testing {

// Like show, but passes over the expression levels that only hand on their
// one operand, so that `a + b` prints as add_sub_expr(variable'a' variable'b')
// rather than through the fourteen levels of each operand.
inline void print_outline(const ParseNode& node, std::string& out) {
  const ChildRange kids = node.children();
  switch (node.rule()) {
    case Rule::expression: case Rule::or_expr: case Rule::xor_expr: case Rule::and_expr:
    case Rule::not_expr: case Rule::comparison_expr: case Rule::add_sub_expr:
    case Rule::mul_div_expr: case Rule::mod_expr: case Rule::power_expr:
    case Rule::unary_expr:
      if (kids.size() == 1) return print_outline(*kids.begin(), out);
      break;
    case Rule::postfix_expr:  // a lone atom prints as its one alternative
      if (kids.size() == 1) return print_outline(*(*kids.begin()).children().begin(), out);
      break;
    default: break;
  }
  out += name(node.rule());
  if (kids.empty()) {
    out += '\'';
    out += node.text();
    out += '\'';
    return;
  }
  out += '(';
  bool first = true;
  for (ParseNode child : kids) {
    if (!first) out += ' ';
    first = false;
    print_outline(child, out);
  }
  out += ')';
}

// The node itself is always printed; only the levels below it are passed over.
inline std::string outline(const ParseNode& node) {
  std::string out = std::string(name(node.rule()));
  const ChildRange kids = node.children();
  if (kids.empty()) return out + "'" + std::string(node.text()) + "'";
  out += '(';
  bool first = true;
  for (ParseNode child : kids) {
    if (!first) out += ' ';
    first = false;
    print_outline(child, out);
  }
  return out + ")";
}

}  // namespace tarvolin::parser::testing
