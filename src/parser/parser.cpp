#include "parser/parser.h"

#include <utility>
#include <vector>

#include "parser/builder/builder.h"
#include "parser/grammar.h"

namespace tarvolin::parser {

namespace {

// Runs the grammar and the builder; a failure comes back as the CypherError
// that parse() reports, with the grammar's position kept aside.
struct Attempt {
  std::optional<ast::CypherQuery> query;
  std::optional<error::CypherError> error;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> position;
  bool from_builder = false;
};

Attempt run(std::string_view text) {
  Attempt attempt;
  ParseOutcome outcome = CypherParser::parse(Rule::cypher, text);
  if (auto* failure = std::get_if<ParseFailure>(&outcome)) {
    attempt.error = error::CypherError::parse(failure->report());
    attempt.position = std::pair{failure->line, failure->column};
    return attempt;
  }
  std::vector<ParseNode> roots = std::get<ParseTree>(outcome).roots();
  if (roots.empty()) {
    attempt.error = error::CypherError::parse("No parse result");
    return attempt;
  }
  try {
    attempt.query = builder::build_query(roots.front());
  } catch (error::CypherError& failure) {
    attempt.error = std::move(failure);
    attempt.from_builder = true;
  }
  return attempt;
}

}  // namespace

ParseResult parse(std::string_view query) {
  Attempt attempt = run(query);
  if (attempt.query) return std::move(*attempt.query);
  return std::move(*attempt.error);
}

DetailedParseResult parse_with_detail(std::string_view query) {
  Attempt attempt = run(query);
  if (attempt.query) return std::move(*attempt.query);
  // Builder messages reach callers with the error's prefix; the grammar's
  // report and "No parse result" come bare.
  std::string message = attempt.from_builder ? attempt.error->display() : std::move(attempt.error->message());
  return ParseErrorDetail{std::move(message), attempt.position};
}

}  // namespace tarvolin::parser
