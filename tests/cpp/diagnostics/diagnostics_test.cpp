/*
 * Pins down the diagnostic code table: the integer value, short text, name and severity of each
 * code. It also checks that DiagnosticLog keeps its separate error and warning message lists in
 * step with its full list of diagnostics. Last, it checks the "did you mean" hint and the
 * label-list text helpers.
 */
#include "diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tarvolin::diagnostics;

// The integer values follow declaration order from 0 to 23, but the text codes do not sort the
// same way: WrongArity (E603) comes after E614. In this table, every E code is an Error and every
// W code a Warning.
TEST(DiagnosticCodes, TableOfTextsNamesAndSeverities) {
  struct Row {
    DiagnosticCode code;
    int value;
    std::string_view text;
    std::string_view name;
    Severity severity;
  };
  const Severity E = Severity::Error, W = Severity::Warning;
  const std::vector<Row> rows = {
      {DiagnosticCode::ParseError, 0, "E101", "ParseError", E},
      {DiagnosticCode::UnknownNodeLabel, 1, "E201", "UnknownNodeLabel", E},
      {DiagnosticCode::UnknownNodeLabelInSet, 2, "E202", "UnknownNodeLabelInSet", E},
      {DiagnosticCode::UnknownNodeLabelInRemove, 3, "E203", "UnknownNodeLabelInRemove", E},
      {DiagnosticCode::UnknownRelType, 4, "E211", "UnknownRelType", E},
      {DiagnosticCode::UnknownNodeProperty, 5, "E301", "UnknownNodeProperty", E},
      {DiagnosticCode::UnknownRelProperty, 6, "E302", "UnknownRelProperty", E},
      {DiagnosticCode::UnknownNodePropertyOnVar, 7, "E303", "UnknownNodePropertyOnVar", E},
      {DiagnosticCode::UnknownRelPropertyOnVar, 8, "E304", "UnknownRelPropertyOnVar", E},
      {DiagnosticCode::WrongEndpointLabel, 9, "E401", "WrongEndpointLabel", E},
      {DiagnosticCode::UnboundVariable, 10, "E501", "UnboundVariable", E},
      {DiagnosticCode::DuplicateProjectionName, 11, "E502", "DuplicateProjectionName", E},
      {DiagnosticCode::AggregateStringArg, 12, "E601", "AggregateStringArg", E},
      {DiagnosticCode::AggregateInForbiddenContext, 13, "E602", "AggregateInForbiddenContext", E},
      {DiagnosticCode::PaginationTypeString, 14, "E611", "PaginationTypeString", E},
      {DiagnosticCode::PaginationTypeBool, 15, "E612", "PaginationTypeBool", E},
      {DiagnosticCode::PaginationTypeNull, 16, "E613", "PaginationTypeNull", E},
      {DiagnosticCode::PaginationTypeFloat, 17, "E614", "PaginationTypeFloat", E},
      {DiagnosticCode::WrongArity, 18, "E603", "WrongArity", E},
      {DiagnosticCode::CartesianProduct, 19, "W101", "CartesianProduct", W},
      {DiagnosticCode::UnknownFunction, 20, "W103", "UnknownFunction", W},
      {DiagnosticCode::DistinctOnNonAggregate, 21, "W104", "DistinctOnNonAggregate", W},
      {DiagnosticCode::UnlabeledFullScan, 22, "W201", "UnlabeledFullScan", W},
      {DiagnosticCode::UnboundedVarLength, 23, "W202", "UnboundedVarLength", W},
  };
  // Ties the table to kDiagnosticCodeCount, so adding a code fails this test until a row is added
  // for it.
  ASSERT_EQ(rows.size(), kDiagnosticCodeCount);
  for (const Row& r : rows) {
    EXPECT_EQ(static_cast<int>(r.code), r.value) << r.text;
    EXPECT_EQ(code_text(r.code), r.text);
    EXPECT_EQ(code_name(r.code), r.name);
    EXPECT_EQ(code_severity(r.code), r.severity) << r.text;
  }
  // Severity has exactly these two texts and numeric values, with Error as 0.
  EXPECT_EQ(severity_text(Severity::Error), "error");
  EXPECT_EQ(severity_text(Severity::Warning), "warning");
  EXPECT_EQ(static_cast<int>(Severity::Error), 0);
  EXPECT_EQ(static_cast<int>(Severity::Warning), 1);
}

// Each push adds its message to errors or warnings by kind, and also adds a full
// ValidationDiagnostic to diagnostics. The optional third argument carries a Suggestion.
TEST(DiagnosticLog, ListsStayInStepWithTheDiagnostics) {
  DiagnosticLog log;
  Suggestion fix{":Persn", ":Person", "Replace :Persn with :Person"};
  log.push_warning(DiagnosticCode::UnlabeledFullScan, "w1");
  log.push_error(DiagnosticCode::UnknownNodeLabel, "e1", fix);
  log.push_error(DiagnosticCode::UnboundVariable, "e2");
  log.push_warning(DiagnosticCode::CartesianProduct, "w2");

  // Each kind list keeps only its own messages, in the order they were pushed.
  EXPECT_EQ(log.errors, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(log.warnings, (std::vector<std::string>{"w1", "w2"}));
  const std::vector<ValidationDiagnostic> expected = {
      {"w1", std::nullopt, std::nullopt, Severity::Warning, DiagnosticCode::UnlabeledFullScan},
      {"e1", fix, std::nullopt, Severity::Error, DiagnosticCode::UnknownNodeLabel},
      {"e2", std::nullopt, std::nullopt, Severity::Error, DiagnosticCode::UnboundVariable},
      {"w2", std::nullopt, std::nullopt, Severity::Warning, DiagnosticCode::CartesianProduct},
  };
  // The full list interleaves both kinds in call order. Only e1 carries the suggestion, and the
  // others leave it empty.
  EXPECT_EQ(log.diagnostics, expected);
}

TEST(DiagnosticText, HintAndLabelList) {
  // The hint is ", did you mean " plus the prefix and name plus "?". With no name the hint is
  // empty, so callers can append it unconditionally.
  EXPECT_EQ(did_you_mean(":", "Person"), ", did you mean :Person?");
  EXPECT_EQ(did_you_mean(".", "name"), ", did you mean .name?");
  EXPECT_EQ(did_you_mean(":", std::nullopt), "");

  // Each label gets a ":" prefix and the labels are joined with ", ". An empty list gives "".
  const std::vector<std::string_view> none, one = {"A"}, two = {"Person", "Actor"};
  EXPECT_EQ(format_label_list(none), "");
  EXPECT_EQ(format_label_list(one), ":A");
  EXPECT_EQ(format_label_list(two), ":Person, :Actor");
  // Owned strings work as well as views, and the order is kept as given rather than sorted.
  const std::vector<std::string> owned = {"B", "A"};
  EXPECT_EQ(format_label_list(owned), ":B, :A");
}

}  // namespace
