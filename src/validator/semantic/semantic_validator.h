// Checks one parsed query against a schema. The walk never stops early: every
// problem becomes a diagnostic and the walk goes on, so the lists come out in
// the order the walk meets the problems.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "parser/ast.h"
#include "schema/schema.h"
#include "validator/semantic/scope.h"

namespace tarvolin::validator::semantic {

namespace ast = parser::ast;

class SemanticValidator {
 public:
  // The schema is kept by reference and must outlive the validator; so must
  // the syntax tree handed to validate_regular_query.
  explicit SemanticValidator(const schema::Schema& schema);
  // Walks over `scope`, which starts empty and outlives the validator,
  // instead of a scope of its own.
  SemanticValidator(const schema::Schema& schema, ScopeInterface& scope);
  SemanticValidator(const SemanticValidator&) = delete;
  SemanticValidator& operator=(const SemanticValidator&) = delete;

  // Walks a whole query (also used for nested queries).
  void validate_regular_query(const ast::RegularQuery& query);

  void push_error(diagnostics::DiagnosticCode code, std::string message,
                  std::optional<diagnostics::Suggestion> suggestion = std::nullopt);
  void push_warning(diagnostics::DiagnosticCode code, std::string message);

  const std::vector<std::string>& errors() const { return log_.errors; }
  const std::vector<std::string>& warnings() const { return log_.warnings; }
  const std::vector<diagnostics::ValidationDiagnostic>& diagnostics() const {
    return log_.diagnostics;
  }
  // Hands over the three lists; the validator is done afterwards.
  diagnostics::DiagnosticLog take_log() { return std::move(log_); }

  // Whether the expression holds an aggregation, not looking into the kinds
  // that open a scope or pattern of their own.
  static bool contains_aggregate(const ast::Expr& expr);

 private:
  // What the RETURN of a CALL { } subquery projects: `since` marks the scope
  // the subquery was entered with, and `held` tells whether the RETURN held
  // its projection back in the scope for the enclosing part.
  struct Projection {
    ScopeInterface::Mark since;
    bool held = false;
  };

  // Query levels. A non-null `projection` receives the names projected by
  // the RETURN of the query (its first UNION branch).
  void run_regular_query(const ast::RegularQuery& query, Projection* projection);
  void validate_single_query(const ast::SingleQuery& query, Projection* projection);
  void validate_single_part(const ast::SinglePartQuery& query, Projection* projection);
  void validate_multi_part(const ast::MultiPartQuery& query, Projection* projection);
  void validate_tail(const std::vector<ast::ReadingClause>& reading,
                     const std::vector<ast::UpdatingClause>& updating,
                     const std::optional<ast::ReturnClause>& return_clause,
                     Projection* projection);
  void validate_reading_clause(const ast::ReadingClause& clause);
  void validate_updating_clause(const ast::UpdatingClause& clause);
  void validate_return_clause(const ast::ReturnClause& clause, Projection* projection);
  void validate_call_subquery(const ast::RegularQuery& query);
  void validate_with_clause(const ast::WithClause& with);

  // Bindings.
  void collect_reading_bindings(const ast::ReadingClause& clause);
  void collect_updating_bindings(const ast::UpdatingClause& clause);
  void collect_pattern_bindings(std::span<const ast::PatternPart> parts);
  void collect_element_bindings(const ast::PatternElement& element);
  void collect_node_bindings(const ast::NodePattern& node);
  void collect_rel_bindings(const ast::RelationshipPattern& rel);
  // The projected name of each item that has one, and its source variable,
  // into projected_.
  void projection_entries(std::span<const ast::ReturnItem> items);
  void check_alias_uniqueness(std::span<const ast::ReturnItem> items);
  void check_aggregate(const ast::Expr& expr, std::string_view context);

  // Pattern, property and pagination checks.
  void validate_element(const ast::PatternElement& element);
  void validate_node_pattern(const ast::NodePattern& node);
  void validate_rel_pattern_with_endpoints(const ast::RelationshipPattern& rel,
                                           std::span<const std::string> before,
                                           std::span<const std::string> after);
  // One endpoint's labels as the checks of a relationship's types read them.
  class EndpointLabels;
  void check_endpoint_label(EndpointLabels& node, std::string_view expected, std::string_view role,
                            std::string_view type);
  // `keys` are texts of the syntax tree.
  void validate_property_access(std::string_view variable, std::span<const std::string> keys);
  void check_noted_properties(std::string_view variable, const ScopeInterface::Labels& labels,
                              std::span<const std::string> keys);
  void report_property(std::string_view variable, std::string_view key, std::string_view name,
                       const schema::PropertySet& properties, bool rel);
  void validate_pagination_expr(const ast::Expr& expr, std::string_view clause);
  void check_match_complexity(const ast::ReadingClause::Match& match);
  void check_cartesian_product(std::span<const ast::PatternPart> parts);

  // Expressions.
  void validate_expr(const ast::Expr& expr);
  // The kinds that are not walked along an operator chain's left spine.
  void validate_leaf(const ast::Expr& expr);
  void validate_function_call(const ast::Expr::FunctionCall& call);
  template <class Quantifier>
  void validate_quantifier(const Quantifier& q);
  void validate_pattern_comprehension(const ast::Expr::PatternComprehension& pc);
  void validate_exists(const ast::ExistsSubquery& subquery);
  void validate_nested_query(const ast::RegularQuery& query);
  // Binds `name` to an empty list unless it is bound; true when it did.
  bool bind_temporary(std::string_view name);

  // Candidates for label and type hints, made on first use.
  std::span<const std::string_view> known_labels();
  std::span<const std::string_view> known_rel_types();

  const schema::Schema& schema_;
  diagnostics::DiagnosticLog log_;
  Scope own_scope_;
  ScopeInterface& scope_;
  std::optional<std::vector<std::string_view>> known_labels_;
  std::optional<std::vector<std::string_view>> known_rel_types_;
  // Work list of validate_expr, shared by its nested calls.
  std::vector<const ast::Expr*> spine_;
  // The items of the WITH or RETURN being projected.
  std::vector<ScopeInterface::Projected> projected_;
};

}  // namespace tarvolin::validator::semantic
