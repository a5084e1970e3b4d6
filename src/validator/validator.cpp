#include "validator/validator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <variant>

#include "parser/grammar.h"
#include "parser/parser.h"
#include "validator/semantic/semantic_validator.h"

namespace tarvolin::validator {

using diagnostics::DiagnosticCode;
using diagnostics::ValidationDiagnostic;

namespace {

// What kind of name a suggestion renames; a replacement applies only to names
// of its own kind.
enum class NameKind { Label, RelType, Property };

std::optional<NameKind> kind_of(DiagnosticCode code) {
  switch (code) {
    case DiagnosticCode::UnknownNodeLabel:
    case DiagnosticCode::UnknownNodeLabelInSet:
    case DiagnosticCode::UnknownNodeLabelInRemove:
      return NameKind::Label;
    case DiagnosticCode::UnknownRelType:
      return NameKind::RelType;
    case DiagnosticCode::UnknownNodeProperty:
    case DiagnosticCode::UnknownRelProperty:
    case DiagnosticCode::UnknownNodePropertyOnVar:
    case DiagnosticCode::UnknownRelPropertyOnVar:
      return NameKind::Property;
    default:
      return std::nullopt;
  }
}

// For each kind, the name as written (a label or type without its colon) to
// its replacement. Of several replacements of one name the first found is
// kept; a hash lookup keeps a query with many misspelt names linear.
using Renames = std::array<std::unordered_map<std::string_view, std::string_view>, 3>;

// A label, relationship type or property key where it stands in the query.
struct NameSite {
  std::size_t start;
  std::size_t end;
  NameKind kind;
};

// Drops the ":" that label and type suggestions put before the name.
std::string_view bare(std::string_view text, NameKind kind) {
  if (kind != NameKind::Property && !text.empty() && text.front() == ':') text.remove_prefix(1);
  return text;
}

// Every label, relationship type and property key of the query where the
// grammar reads it as such: never inside strings, comments or parameters, and
// never part of a longer name.
std::vector<NameSite> name_sites(const parser::ParseTree& tree) {
  std::vector<NameSite> sites;
  std::vector<parser::ParseNode> stack = tree.roots();
  while (!stack.empty()) {
    parser::ParseNode node = stack.back();
    stack.pop_back();
    switch (node.rule()) {
      case parser::Rule::label_name:
        sites.push_back({node.start(), node.end(), NameKind::Label});
        continue;
      case parser::Rule::rel_type_name:
        sites.push_back({node.start(), node.end(), NameKind::RelType});
        continue;
      case parser::Rule::property_key_name:
        sites.push_back({node.start(), node.end(), NameKind::Property});
        continue;
      default:
        break;
    }
    for (parser::ParseNode child : node.children()) stack.push_back(child);
  }
  std::sort(sites.begin(), sites.end(),
            [](const NameSite& a, const NameSite& b) { return a.start < b.start; });
  return sites;
}

// The query with each diagnosed name replaced where it stands as a name, in
// one pass over the original text; nothing is rewritten twice.
std::string apply_renames(std::string_view query, const Renames& renames) {
  auto outcome = parser::CypherParser::parse(parser::Rule::cypher, query);
  auto* tree = std::get_if<parser::ParseTree>(&outcome);
  // The text parsed a moment ago; without a tree there is nothing to rename.
  if (tree == nullptr) return std::string(query);
  std::string fixed;
  fixed.reserve(query.size() + 16);
  std::size_t copied = 0;
  for (const NameSite& site : name_sites(*tree)) {
    const auto& of_kind = renames[static_cast<std::size_t>(site.kind)];
    auto rename = of_kind.find(query.substr(site.start, site.end - site.start));
    if (rename == of_kind.end()) continue;
    fixed.append(query.substr(copied, site.start - copied));
    fixed.append(rename->second);
    copied = site.end;
  }
  fixed.append(query.substr(copied));
  return fixed;
}

std::optional<std::string> corrected_query(std::string_view query,
                                           const std::vector<ValidationDiagnostic>& diagnostics) {
  Renames renames;
  bool any_error = false;
  for (const ValidationDiagnostic& d : diagnostics) {
    if (d.severity != diagnostics::Severity::Error) continue;
    any_error = true;
    std::optional<NameKind> kind = kind_of(d.code);
    // One error that cannot be fixed withholds the whole correction.
    if (!d.suggestion || !kind) return std::nullopt;
    renames[static_cast<std::size_t>(*kind)].try_emplace(bare(d.suggestion->original, *kind),
                                                         bare(d.suggestion->replacement, *kind));
  }
  if (!any_error) return std::nullopt;
  return apply_renames(query, renames);
}

}  // namespace

ValidationResult Tarvolin::validate(std::string_view query) const {
  semantic::Scope scope;
  return validate(query, scope);
}

ValidationResult Tarvolin::validate(std::string_view query, semantic::ScopeInterface& scope) const {
  ValidationResult result;
  parser::DetailedParseResult parsed = parser::parse_with_detail(query);
  if (auto* failure = std::get_if<parser::ParseErrorDetail>(&parsed)) {
    ValidationDiagnostic diagnostic;
    diagnostic.message = failure->message;
    if (failure->position) {
      diagnostic.position = diagnostics::Position{failure->position->first, failure->position->second};
    }
    diagnostic.severity = diagnostics::Severity::Error;
    diagnostic.code = DiagnosticCode::ParseError;
    result.errors.push_back(failure->message);
    result.syntax_errors.push_back(std::move(failure->message));
    result.diagnostics.push_back(std::move(diagnostic));
    result.is_valid = false;
    return result;
  }

  const auto& tree = std::get<parser::ast::CypherQuery>(parsed);
  semantic::SemanticValidator checker(schema_, scope);
  // A standalone procedure call gets no checks.
  if (const auto* regular = tree.get_if<parser::ast::CypherQuery::Query>()) {
    checker.validate_regular_query(*regular);
  }
  diagnostics::DiagnosticLog log = checker.take_log();
  result.is_valid = log.errors.empty();
  if (!result.is_valid) {
    result.fixed_query = corrected_query(query, log.diagnostics);
    result.errors = log.errors;
  }
  result.semantic_errors = std::move(log.errors);
  result.warnings = std::move(log.warnings);
  result.diagnostics = std::move(log.diagnostics);
  return result;
}

}  // namespace tarvolin::validator
