// Small helpers shared by the query, clause and pattern builders: failing
// with a fixed message, taking children by position, and reading keywords
// that leave no node from the text between nodes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "parser/grammar.h"

namespace tarvolin::parser::builder::detail {

[[noreturn]] inline void fail(const char* message) { throw error::CypherError::parse(message); }

// For the messages that end with a rule's printed name.
[[noreturn]] inline void fail(std::string_view prefix, Rule rule) {
  std::string message;
  std::string_view rule_name = name(rule);
  message.reserve(prefix.size() + rule_name.size());
  message.append(prefix).append(rule_name);
  throw error::CypherError::parse(std::move(message));
}

inline std::optional<ParseNode> first_child(const ParseNode& node) {
  ChildRange children = node.children();
  if (children.empty()) return std::nullopt;
  return *children.begin();
}

// True when `text` begins with `upper` (upper-case ASCII letters), letters
// compared without regard to ASCII case.
inline bool starts_with_word(std::string_view text, std::string_view upper) {
  if (text.size() < upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// The node's own text from `offset` on, after whitespace and comments.
inline std::string_view text_after(const ParseNode& node, std::size_t offset) {
  std::string_view input = node.input();
  std::size_t end = node.end();
  if (offset >= end) return {};
  std::size_t pos = skip(input, offset);
  if (pos >= end) return {};
  return input.substr(pos, end - pos);
}

// True when the keyword `upper` follows the node's leading keyword of
// `lead_length` bytes (the DISTINCT of RETURN DISTINCT, the ALL of UNION ALL).
inline bool keyword_follows(const ParseNode& node, std::size_t lead_length, std::string_view upper) {
  return starts_with_word(text_after(node, node.start() + lead_length), upper);
}

}  // namespace tarvolin::parser::builder::detail
