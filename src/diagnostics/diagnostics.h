// What validation reports: the 24 diagnostic codes with their texts, names and
// severities, the diagnostic record with its optional suggestion and position,
// and the log that keeps messages and diagnostics in step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvolin::diagnostics {

enum class Severity : std::uint8_t { Error = 0, Warning = 1 };

// "error" or "warning".
constexpr std::string_view severity_text(Severity severity) {
  return severity == Severity::Error ? "error" : "warning";
}

// The numeric order is fixed and is not the order of the code texts
// (WrongArity, "E603", comes after PaginationTypeFloat, "E614").
enum class DiagnosticCode : std::uint8_t {
  ParseError = 0,
  UnknownNodeLabel = 1,
  UnknownNodeLabelInSet = 2,
  UnknownNodeLabelInRemove = 3,
  UnknownRelType = 4,
  UnknownNodeProperty = 5,
  UnknownRelProperty = 6,
  UnknownNodePropertyOnVar = 7,
  UnknownRelPropertyOnVar = 8,
  WrongEndpointLabel = 9,
  UnboundVariable = 10,
  DuplicateProjectionName = 11,
  AggregateStringArg = 12,
  AggregateInForbiddenContext = 13,
  PaginationTypeString = 14,
  PaginationTypeBool = 15,
  PaginationTypeNull = 16,
  PaginationTypeFloat = 17,
  WrongArity = 18,
  CartesianProduct = 19,
  UnknownFunction = 20,
  DistinctOnNonAggregate = 21,
  UnlabeledFullScan = 22,
  UnboundedVarLength = 23,
};

inline constexpr std::size_t kDiagnosticCodeCount = 24;

inline constexpr std::array<std::string_view, kDiagnosticCodeCount> kCodeTexts = {
    "E101", "E201", "E202", "E203", "E211", "E301", "E302", "E303",
    "E304", "E401", "E501", "E502", "E601", "E602", "E611", "E612",
    "E613", "E614", "E603", "W101", "W103", "W104", "W201", "W202",
};

inline constexpr std::array<std::string_view, kDiagnosticCodeCount> kCodeNames = {
    "ParseError",
    "UnknownNodeLabel",
    "UnknownNodeLabelInSet",
    "UnknownNodeLabelInRemove",
    "UnknownRelType",
    "UnknownNodeProperty",
    "UnknownRelProperty",
    "UnknownNodePropertyOnVar",
    "UnknownRelPropertyOnVar",
    "WrongEndpointLabel",
    "UnboundVariable",
    "DuplicateProjectionName",
    "AggregateStringArg",
    "AggregateInForbiddenContext",
    "PaginationTypeString",
    "PaginationTypeBool",
    "PaginationTypeNull",
    "PaginationTypeFloat",
    "WrongArity",
    "CartesianProduct",
    "UnknownFunction",
    "DistinctOnNonAggregate",
    "UnlabeledFullScan",
    "UnboundedVarLength",
};

// The four-character code, such as "E201".
constexpr std::string_view code_text(DiagnosticCode code) {
  return kCodeTexts[static_cast<std::size_t>(code)];
}

// The code name, such as "UnknownNodeLabel".
constexpr std::string_view code_name(DiagnosticCode code) {
  return kCodeNames[static_cast<std::size_t>(code)];
}

// "E" codes are errors, "W" codes warnings.
constexpr Severity code_severity(DiagnosticCode code) {
  return code_text(code)[0] == 'E' ? Severity::Error : Severity::Warning;
}

// A replacement that would fix the problem: `original` (never empty) is the
// fragment of query text to replace, `replacement` what to put in its place.
struct Suggestion {
  std::string original;
  std::string replacement;
  std::string description;

  bool operator==(const Suggestion&) const = default;
};

// 1-based line and column of a grammar failure.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;

  bool operator==(const Position&) const = default;
};

struct ValidationDiagnostic {
  std::string message;
  std::optional<Suggestion> suggestion;  // only on label, type and property codes
  std::optional<Position> position;      // only on the E101 of a grammar failure
  Severity severity = Severity::Error;
  DiagnosticCode code = DiagnosticCode::ParseError;

  bool operator==(const ValidationDiagnostic&) const = default;
};

// The three output lists of one validation. The n-th entry of `errors` is the
// message of the n-th error diagnostic, and likewise for `warnings`;
// `diagnostics` holds both kinds in the order they were recorded.
struct DiagnosticLog {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::vector<ValidationDiagnostic> diagnostics;

  void push_error(DiagnosticCode code, std::string message,
                  std::optional<Suggestion> suggestion = std::nullopt);
  // Warnings never carry a suggestion.
  void push_warning(DiagnosticCode code, std::string message);
};

// The did-you-mean hint that ends the messages of the label, type and property
// codes: ", did you mean {prefix}{match}?" or the empty text without a match.
// The prefix is ":" for labels and relationship types, "." for properties.
std::string did_you_mean(std::string_view prefix, std::optional<std::string_view> match);

// ":A, :B" for the labels A and B, in the given order; empty for no labels.
std::string format_label_list(std::span<const std::string_view> labels);
std::string format_label_list(std::span<const std::string> labels);

}  // namespace tarvolin::diagnostics
