// The two doors from query text to syntax tree. Both run the grammar from
// `cypher` over the whole text and build the tree of the first match; they
// differ only in how a failure comes back. Neither throws for bad input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "error/error.h"
#include "parser/ast.h"

namespace tarvolin::parser {

// The failure of parse_with_detail. The position (1-based line, column in
// characters) is present only when the grammar rejected the text.
struct ParseErrorDetail {
  std::string message;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> position;
};

using ParseResult = std::variant<ast::CypherQuery, error::CypherError>;
using DetailedParseResult = std::variant<ast::CypherQuery, ParseErrorDetail>;

// Every failure is a CypherError of kind Parse: the grammar's six-line report,
// "No parse result", or the tree builder's message (all without prefix).
ParseResult parse(std::string_view query);

// A grammar failure gives the bare report with its position; a tree-builder
// failure gives its display text ("Parse error: " + message) without position.
DetailedParseResult parse_with_detail(std::string_view query);

}  // namespace tarvolin::parser
