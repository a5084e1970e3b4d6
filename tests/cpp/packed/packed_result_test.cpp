/*
 * Checks that a ValidationResult packed into one flat block by pack reads back unchanged through
 * PackedResult. expect_round_trip sizes the block with packed_size and writes it between guard
 * bytes. It then compares the validity flag, the error count, the four text lists, the optional
 * fixed query, and each diagnostic with its optional suggestion. The inputs are hand-built results
 * that reach edge cases, plus whatever the validator returns for a handful of queries over a small
 * schema.
 */
#include "bindings/packed_result.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "schema/schema.h"
#include "validator/validator.h"

namespace tarvolin::bindings {
namespace {

using diagnostics::DiagnosticCode;
using diagnostics::Position;
using diagnostics::Severity;
using diagnostics::Suggestion;
using diagnostics::ValidationDiagnostic;
using validator::ValidationResult;
using List = PackedResult::List;

// Copies each view into an owned string, so a list read out of the block compares directly with
// the result's vector of strings.
std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// Packs `result` into a buffer with bytes on both sides, so that a write or
// read outside the block shows, and reads every field back.
void expect_round_trip(const ValidationResult& result) {
  // The size pack must fill exactly: any byte written before the offset or past offset plus this
  // size would change a guard.
  const std::size_t size = packed_size(result);
  // Eight guard bytes on each side, all set to 0xa5, so a stray write or an overlong block shows
  // up as a changed guard.
  std::string buffer(size + 16, '\xa5');
  pack(result, buffer.data() + 8);
  EXPECT_EQ(buffer.substr(0, 8), std::string(8, '\xa5'));
  EXPECT_EQ(buffer.substr(8 + size), std::string(8, '\xa5'));

  // The reader starts at the same offset pack wrote to, not at the start of the buffer.
  const PackedResult packed(buffer.data() + 8);
  EXPECT_EQ(packed.is_valid(), result.is_valid);
  EXPECT_EQ(packed.count(List::errors), result.errors.size());
  EXPECT_EQ(strings(packed.texts(List::errors)), result.errors);
  EXPECT_EQ(strings(packed.texts(List::syntax_errors)), result.syntax_errors);
  EXPECT_EQ(strings(packed.texts(List::semantic_errors)), result.semantic_errors);
  EXPECT_EQ(strings(packed.texts(List::warnings)), result.warnings);
  const auto fixed = packed.fixed_query();
  // ASSERT, so the dereference below only runs when both sides hold a query; an empty query must
  // stay present rather than read back as absent.
  ASSERT_EQ(fixed.has_value(), result.fixed_query.has_value());
  if (fixed) {
    EXPECT_EQ(*fixed, *result.fixed_query);
  }

  // Diagnostics must come back in their original order, and each failure message carries the index
  // i.
  const std::vector<PackedDiagnostic> read = packed.diagnostics();
  ASSERT_EQ(read.size(), result.diagnostics.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const ValidationDiagnostic& d = result.diagnostics[i];
    EXPECT_EQ(read[i].code, d.code) << i;
    EXPECT_EQ(read[i].severity, d.severity) << i;
    EXPECT_EQ(read[i].message, d.message) << i;
    EXPECT_EQ(read[i].position, d.position) << i;
    // ASSERT, so the suggestion fields are compared only when both sides have a suggestion.
    ASSERT_EQ(read[i].has_suggestion, d.suggestion.has_value()) << i;
    if (d.suggestion) {
      EXPECT_EQ(read[i].original, d.suggestion->original) << i;
      EXPECT_EQ(read[i].replacement, d.suggestion->replacement) << i;
      EXPECT_EQ(read[i].description, d.suggestion->description) << i;
    }
  }
}

TEST(PackedResult, EveryFieldReadsBackAsWritten) {
  // Built with an explicit length of 3, since a literal alone would stop at the NUL; this checks
  // that texts are stored by length rather than by terminator.
  const std::string with_nul("a\0b", 3);
  ValidationResult empty;
  ValidationResult full;
  full.is_valid = false;
  full.errors = {"first", "", with_nul};
  full.syntax_errors = {"only syntax"};
  full.semantic_errors = {"s1", "s2"};
  full.warnings = {"w\xc3\xa9"};
  // Present but empty, which must read back as present with an empty value.
  full.fixed_query = "";
  full.diagnostics = {
      {"plain", std::nullopt, std::nullopt, Severity::Error, DiagnosticCode::UnknownFunction},
      {"both", Suggestion{":A", ":B", "Replace :A with :B"}, Position{4000000000u, 7}, Severity::Error,
       DiagnosticCode::UnknownNodeLabel},
      {"", Suggestion{"", "", ""}, std::nullopt, Severity::Warning, DiagnosticCode::UnboundedVarLength},
      {with_nul, std::nullopt, Position{1, 1}, Severity::Error, DiagnosticCode::ParseError},
  };
  ValidationResult warned;
  warned.warnings = {"just a warning"};
  warned.diagnostics = {{"just a warning", std::nullopt, std::nullopt, Severity::Warning,
                         DiagnosticCode::UnboundedVarLength}};
  // Each result covers a different shape: empty, every list filled, warnings only, alternating
  // filled and empty lists, and a 100000-byte fixed query.
  ValidationResult gaps;  // lists present and absent in turn
  gaps.is_valid = false;
  gaps.errors = {"e"};
  gaps.semantic_errors = {"e"};
  gaps.diagnostics = {{"e", std::nullopt, std::nullopt, Severity::Error, DiagnosticCode::UnboundVariable}};
  ValidationResult fixed;
  fixed.is_valid = false;
  fixed.fixed_query = std::string(100000, 'q');
  for (const ValidationResult* result : {&empty, &full, &warned, &gaps, &fixed}) expect_round_trip(*result);
}

TEST(PackedResult, ResultsOfTheValidatorReadBack) {
  schema::Schema schema;
  schema.set_node("Person", schema::PropertySet{"name"});
  schema.set_rel("KNOWS", schema::RelType{"Person", "Person", schema::PropertySet{}});
  const validator::Tarvolin validator(schema);
  const char* queries[] = {
      "MATCH (p:Person) RETURN p.name",
      "MATCH (p:Persn)-[:KNOW]->(q) RETURN p.nme",
      "MATCH (p:Person RETURN p",
      "MATCH (n) RETURN n",
      "MATCH (p:Person) RETURN q, foo(p)",
      "",
  };
  for (const char* query : queries) {
    // Labels any failure with the query that produced the result.
    SCOPED_TRACE(query);
    expect_round_trip(validator.validate(query));
  }
}

}  // namespace
}  // namespace tarvolin::bindings
