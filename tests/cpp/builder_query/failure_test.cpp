// How failures come back from the two entry points, the builders' guard
// messages for malformed matches, and input that must not break the build.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "support/build_harness.h"

namespace tarvolin::test {
namespace {

namespace builder = parser::builder;
using Position = std::optional<std::pair<std::uint32_t, std::uint32_t>>;

// One input the grammar rejects, with the line and column its report points at and the report's
// expected last line.
struct GrammarRow {
  const char* text;
  std::uint32_t line;
  std::uint32_t column;
  const char* last_line;  // the report's final line
};

// Both entry points must agree. parse_with_detail returns a ParseErrorDetail holding a position
// and the bare report. parse returns a CypherError of kind Parse whose message is that same
// report.
TEST(ParseEntryPoints, GrammarFailuresKeepTheReportAndPosition) {
  const GrammarRow rows[] = {
      {"", 1, 1, "  = expected statement"},
      {"  /* only a comment */ ", 1, 24, "  = expected statement"},
      {"MATCH (n RETURN n", 1, 10, "  = expected node_labels or properties"},
      {"MATCH (a)\n-[r:]->(b) RETURN a", 2, 5, "  = expected rel_type_name"},
      {"MATCH (n) SET n::Person", 1, 17, "  = expected label_name"},
      {"MATCH (n)\r\nRETURN n.", 2, 10, "  = expected property_key_name"},
      {"MATCH (n) RETURN n;;", 1, 20, "  = expected EOI"},
  };
  for (const GrammarRow& row : rows) {
    parser::DetailedParseResult detailed = parser::parse_with_detail(row.text);
    ASSERT_TRUE(std::holds_alternative<parser::ParseErrorDetail>(detailed)) << row.text;
    const auto& detail = std::get<parser::ParseErrorDetail>(detailed);
    // The position is an optional pair, so a missing position fails this comparison just as a
    // wrong one does.
    EXPECT_EQ(detail.position, Position(std::pair{row.line, row.column})) << row.text;
    // The bare report, no prefix.
    EXPECT_EQ(detail.message.rfind(" --> ", 0), 0u) << row.text;
    // If the message held no newline, rfind would return npos, and npos + 1 wraps to 0, so the
    // whole message would be compared.
    EXPECT_EQ(detail.message.substr(detail.message.rfind('\n') + 1), row.last_line) << row.text;

    parser::ParseResult plain = parser::parse(row.text);
    ASSERT_TRUE(std::holds_alternative<error::CypherError>(plain)) << row.text;
    const auto& error = std::get<error::CypherError>(plain);
    EXPECT_EQ(error.kind(), error::CypherError::Parse);
    EXPECT_EQ(error.message(), detail.message) << row.text;
    // Only display() adds the "Parse error: " prefix. message() stays the bare report.
    EXPECT_EQ(error.display(), "Parse error: " + detail.message);
  }
}

// Here the grammar accepts each text, so the failure comes from building: each literal lies
// outside the signed 64-bit range. 0x8000000000000000 is 2^63, one more than the largest such
// value. The rows put the literal in a range bound, a property map, a later union branch, a second
// SET item and a procedure call inside a subquery, so the error must surface from any of those
// places.
TEST(ParseEntryPoints, BuilderFailuresComeWithoutPosition) {
  const std::pair<const char*, const char*> rows[] = {
      {"MATCH (a)-[r*1..99999999999999999999]->(b) RETURN a",
       "Integer literal out of range: 99999999999999999999"},
      {"MATCH (a)-[*0x8000000000000000]->(b) RETURN a", "Integer literal out of range: 0x8000000000000000"},
      {"MATCH (n {k: 99999999999999999999}) RETURN n", "Integer literal out of range: 99999999999999999999"},
      {"RETURN 1 UNION MATCH (n) WHERE n.x = 99999999999999999999 RETURN n",
       "Integer literal out of range: 99999999999999999999"},
      {"MATCH (n) SET n.a = 1, n.b = 99999999999999999999", "Integer literal out of range: 99999999999999999999"},
      {"CALL { CALL p(99999999999999999999) RETURN 1 AS x } RETURN x",
       "Integer literal out of range: 99999999999999999999"},
  };
  for (const auto& [text, message] : rows) {
    parser::DetailedParseResult detailed = parser::parse_with_detail(text);
    ASSERT_TRUE(std::holds_alternative<parser::ParseErrorDetail>(detailed)) << text;
    const auto& detail = std::get<parser::ParseErrorDetail>(detailed);
    // Unlike a grammar failure, the detailed message here carries the "Parse error: " prefix, and
    // it comes with no position.
    EXPECT_EQ(detail.message, std::string("Parse error: ") + message) << text;
    EXPECT_FALSE(detail.position.has_value()) << text;

    parser::ParseResult plain = parser::parse(text);
    ASSERT_TRUE(std::holds_alternative<error::CypherError>(plain)) << text;
    // The plain entry point returns the builder's message with no prefix.
    EXPECT_EQ(std::get<error::CypherError>(plain).message(), message) << text;
  }
}

// Parsing the same text twice must print the same way. The check on the first five characters
// shows that the print is the query itself and not an "error: " line.
TEST(ParseEntryPoints, SameTextSameResult) {
  const char* text = "MATCH (a:A {x: 1})-[:R*2]->(b) WITH a ORDER BY a.x DESC RETURN a UNION ALL RETURN 1 AS a";
  std::string first = parse_and_print(text);
  EXPECT_EQ(parse_and_print(text), first);
  EXPECT_EQ(first.substr(0, 5), "MATCH");
}

// A builder given a match of a rule it is not made for meets the shapes the
// grammar never gives it; each row parses `text` from `rule`.
struct GuardRow {
  Rule rule;
  const char* text;
  // The std::function drops each builder's return type, so rows that call different builders fit
  // in one array; only the throw matters.
  std::function<void(const ParseNode&)> build;
  const char* message;
};

TEST(BuilderGuards, MalformedMatchesGiveFixedMessages) {
  // Each row hands a builder the match of a rule it is not built for. For example, build_query is
  // given the match of a single variable and must raise "Empty query".
  const GuardRow rows[] = {
      {Rule::variable, "n", [](const ParseNode& n) { builder::build_query(n); }, "Empty query"},
      {Rule::statement, "RETURN 1", [](const ParseNode& n) { builder::build_query(n); },
       "Expected statement, got regular_query"},
      {Rule::variable, "n", [](const ParseNode& n) { builder::build_regular_query(n); }, "Missing single_query"},
      {Rule::variable, "n", [](const ParseNode& n) { builder::build_single_query(n); }, "Empty single_query"},
      {Rule::reading_clause, "MATCH (n)", [](const ParseNode& n) { builder::build_single_query(n); },
       "Unknown single_query: match_clause"},
      {Rule::statement, "RETURN 1", [](const ParseNode& n) { builder::build_reading_clause(n); },
       "Unknown reading clause: regular_query"},
      {Rule::reading_clause, "MATCH (n)", [](const ParseNode& n) { builder::build_updating_clause(n); },
       "Unknown updating clause: match_clause"},
      {Rule::variable, "n", [](const ParseNode& n) { builder::build_updating_clause(n); },
       "Empty updating_clause"},
      {Rule::node_pattern, "(n)", [](const ParseNode& n) { builder::build_set_item(n); }, "Invalid SET item"},
      {Rule::pattern_element, "(a)-->(b)", [](const ParseNode& n) { builder::build_set_item(n); },
       "Unknown SET item"},
      {Rule::pattern_element, "(a)", [](const ParseNode& n) { builder::build_remove_item(n); },
       "Unknown REMOVE item"},
      {Rule::node_pattern, "(a)", [](const ParseNode& n) { builder::build_pattern_part(n); },
       "Pattern part missing element"},
      {Rule::variable, "n", [](const ParseNode& n) { builder::build_pattern_element(n); },
       "Pattern element missing node"},
      {Rule::variable, "n", [](const ParseNode& n) { builder::build_properties(n); }, "Empty properties"},
      {Rule::node_pattern, "(a)", [](const ParseNode& n) { builder::build_properties(n); },
       "Unknown properties type"},
      {Rule::variable, "n", [](const ParseNode& n) { builder::build_sort_item(n); }, "Sort item missing expr"},
  };
  for (const GuardRow& row : rows) {
    // The build step discards the builder's result and returns 0, and the show step turns that
    // into "built". A row that prints "built" therefore means the builder accepted the wrong
    // shape, while a thrown CypherError returns its message instead.
    std::string got = build_and_show(
        row.rule, row.text,
        [&](const ParseNode& n) {
          row.build(n);
          return 0;
        },
        [](int) { return std::string("built"); });
    EXPECT_EQ(got, std::string("ERROR: ") + row.message) << row.text;
  }
}

// The path is relative to the working directory. If the file cannot be opened, getline fails at
// once and the result is empty, which the test below reports. A trailing '\r' is stripped so that
// CRLF files give the same queries, and blank lines are skipped.
std::vector<std::string> read_corpus() {
  std::ifstream file("bench/corpus.cypher", std::ios::binary);
  std::vector<std::string> queries;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) queries.push_back(line);
  }
  return queries;
}

// Only queries the grammar recognises count. Each of those must then build through parse. The
// final check makes sure at least one corpus line was actually exercised.
TEST(BuildCorpus, EveryAcceptedQueryBuilds) {
  std::vector<std::string> queries = read_corpus();
  ASSERT_FALSE(queries.empty()) << "bench/corpus.cypher is missing or empty";
  std::size_t accepted = 0;
  for (const std::string& query : queries) {
    parser::ParseOutcome outcome = CypherParser::parse(Rule::cypher, query);
    if (!std::holds_alternative<ParseTree>(outcome)) continue;
    ++accepted;
    parser::ParseResult result = parser::parse(query);
    // The text after << is evaluated only when the expectation fails, so std::get is reached only
    // when the result holds a CypherError.
    EXPECT_TRUE(std::holds_alternative<ast::CypherQuery>(result))
        << query << "\n" << std::get<error::CypherError>(result).message();
  }
  EXPECT_GT(accepted, 0u);
}

// The stack of a batch worker. AddressSanitizer's redzones make every frame
// several times larger, so its builds get a proportionally larger stack.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kWorkerStack = 4 * kWorkerStackBytes;
#else
constexpr std::size_t kWorkerStack = kWorkerStackBytes;
#endif

// A count of zero or less gives an empty string.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(BuildLimits, LongAndDeepInputOnAWorkerStack) {
  // Long flat input builds in full. Nesting as deep as the grammar accepts
  // builds within a 2 MiB stack; deeper nesting fails cleanly with a position.
  const int long_count = 5000;
  // Each "-[:R]->()" adds one step to the chain, so the built pattern must have exactly long_count
  // steps. The union text has long_count UNION branches after its first query, and the WITH text
  // has long_count parts.
  const std::string chain = "MATCH (n0)" + repeat("-[:R]->()", long_count) + " RETURN n0";
  const std::string unions = "RETURN 1 AS x" + repeat(" UNION RETURN 1 AS x", long_count);
  const std::string withs = "MATCH (n)" + repeat(" WITH n", long_count) + " RETURN n";
  const std::string items = "RETURN 0" + repeat(", 1", long_count);

  // Each form nests d levels. For example, calls(2) is "CALL { CALL { RETURN 1 AS x } RETURN x }
  // RETURN x", and foreach(1) is "FOREACH (x IN [1] | CREATE ())".
  auto calls = [](int d) { return repeat("CALL { ", d) + "RETURN 1 AS x" + repeat(" } RETURN x", d); };
  auto foreach = [](int d) { return repeat("FOREACH (x IN [1] | ", d) + "CREATE ()" + repeat(")", d); };
  auto in_maps = [](int d) {
    return "MATCH (n {a: " + repeat("EXISTS { (m {a: ", d) + "1" + repeat("}) }", d) + "}) RETURN n";
  };
  auto comprehensions = [](int d) { return "RETURN " + repeat("[(a {k: ", d) + "1" + repeat("})-->(b) | b]", d); };
  // The deepest nesting of each form that the grammar accepts, found by
  // recognising (not building) on the main thread.
  auto deepest_of = [](auto form) {
    // The search starts at kMaxNesting and steps down one level at a time until the grammar
    // recognises the text. Depth 1 is the floor, so the loop always ends.
    int depth = static_cast<int>(parser::kMaxNesting);
    while (depth > 1 && !std::holds_alternative<ParseTree>(CypherParser::parse(Rule::cypher, form(depth)))) --depth;
    // Each form nests one or two counted levels per step.
    EXPECT_GE(depth, static_cast<int>(parser::kMaxNesting) / 2 - 2);
    return form(depth);
  };
  const std::string deepest[] = {deepest_of(calls), deepest_of(foreach), deepest_of(in_maps),
                                 deepest_of(comprehensions)};
  // These are nested 2000 deep; the test expects them to fail.
  const std::string too_deep[] = {calls(2000), foreach(2000), in_maps(2000), comprehensions(2000)};

  // Every parse below runs on the worker-sized stack, so the deepest texts the grammar accepts
  // must also build within it.
  on_small_stack([&] {
    parser::ParseResult chain_result = parser::parse(chain);
    ASSERT_TRUE(std::holds_alternative<ast::CypherQuery>(chain_result));
    // The path runs from the query, through its first single query taken as a SinglePart, to its
    // first reading clause taken as a Match. An as<> on the wrong alternative would not reach the
    // chain.
    const auto& match = std::get<ast::CypherQuery>(chain_result)
                            .as<ast::CypherQuery::Query>()
                            .first.as<ast::SingleQuery::SinglePart>()
                            .reading[0]
                            .as<ast::ReadingClause::Match>();
    EXPECT_EQ(match.pattern.parts[0].element.chain.size(), static_cast<std::size_t>(long_count));

    parser::ParseResult union_result = parser::parse(unions);
    ASSERT_TRUE(std::holds_alternative<ast::CypherQuery>(union_result));
    EXPECT_EQ(std::get<ast::CypherQuery>(union_result).as<ast::CypherQuery::Query>().unions.size(),
              static_cast<std::size_t>(long_count));

    parser::ParseResult with_result = parser::parse(withs);
    ASSERT_TRUE(std::holds_alternative<ast::CypherQuery>(with_result));
    EXPECT_EQ(std::get<ast::CypherQuery>(with_result)
                  .as<ast::CypherQuery::Query>()
                  .first.as<ast::SingleQuery::MultiPart>()
                  .parts.size(),
              static_cast<std::size_t>(long_count));

    EXPECT_TRUE(std::holds_alternative<ast::CypherQuery>(parser::parse(items)));

    for (const std::string& text : deepest) {
      EXPECT_TRUE(std::holds_alternative<ast::CypherQuery>(parser::parse(text))) << text.substr(0, 40);
    }
    // A failure with a position comes from the grammar. Builder failures carry none, as the test
    // above shows, so the too-deep texts must be stopped before building.
    for (const std::string& text : too_deep) {
      parser::DetailedParseResult result = parser::parse_with_detail(text);
      ASSERT_TRUE(std::holds_alternative<parser::ParseErrorDetail>(result)) << text.substr(0, 40);
      EXPECT_TRUE(std::get<parser::ParseErrorDetail>(result).position.has_value());
    }
  }, kWorkerStack);
}

}  // namespace
}  // namespace tarvolin::test
