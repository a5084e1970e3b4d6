// The query walk: which clause is checked when and in which scope, and how
// patterns, UNWIND, YIELD, WITH, FOREACH and nested queries bind variables.
#include "validator/semantic/semantic_validator.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "validator/semantic/closest_match.h"

namespace tarvolin::validator::semantic {

using diagnostics::DiagnosticCode;

// Walks a parsed query clause by clause, keeping variable bindings in a ScopeInterface and sending
// errors and warnings to a diagnostics log. Each query part first collects every variable it binds
// into the scope, then validates its clauses against that scope, then projects through WITH or
// RETURN. UNION branches, CALL subqueries and FOREACH bodies are checked inside nested parts, and
// the scope is put back when they end. A subquery's RETURN holds its projected bindings so they
// can be bound into the enclosing scope after that restore. Schema label and type lists are
// fetched at most once each and cached for hints.
SemanticValidator::SemanticValidator(const schema::Schema& schema)
    : schema_(schema), scope_(own_scope_) {}

// Binds the walk to the given scope in place of the validator's own.
SemanticValidator::SemanticValidator(const schema::Schema& schema, ScopeInterface& scope)
    : schema_(schema), scope_(scope) {}

void SemanticValidator::push_error(DiagnosticCode code, std::string message,
                                   std::optional<diagnostics::Suggestion> suggestion) {
  log_.push_error(code, std::move(message), std::move(suggestion));
}

void SemanticValidator::push_warning(DiagnosticCode code, std::string message) {
  log_.push_warning(code, std::move(message));
}

// The schema is asked only on the first call; later calls return the cached span. An empty label
// list is also cached, not fetched again.
std::span<const std::string_view> SemanticValidator::known_labels() {
  if (!known_labels_) known_labels_ = schema_.node_labels();
  return *known_labels_;
}

std::span<const std::string_view> SemanticValidator::known_rel_types() {
  if (!known_rel_types_) known_rel_types_ = schema_.rel_types();
  return *known_rel_types_;
}

// ---------------------------------------------------------------- query levels

void SemanticValidator::validate_regular_query(const ast::RegularQuery& query) {
  run_regular_query(query, nullptr);
}

void SemanticValidator::run_regular_query(const ast::RegularQuery& query, Projection* projection) {
  // Without UNION no mark is opened, so the query's bindings stay in the scope it was entered
  // with.
  if (query.unions.empty()) {
    validate_single_query(query.first, projection);
    return;
  }
  // Every branch starts from the scope the query was entered with; at the
  // top level that scope is empty. The last branch's bindings stay.
  const ScopeInterface::Mark entry = scope_.enter();
  validate_single_query(query.first, projection);
  for (const ast::UnionPart& branch : query.unions) {
    // Restoring before each branch, not after, means the last branch's changes are never undone.
    // Only the first branch gets the projection, so a CALL subquery with UNION hands on the first
    // branch's RETURN.
    scope_.restore(entry);
    validate_single_query(branch.query, nullptr);
  }
  scope_.leave(entry);
}

void SemanticValidator::validate_single_query(const ast::SingleQuery& query,
                                              Projection* projection) {
  if (const auto* multi = query.get_if<ast::SingleQuery::MultiPart>()) {
    validate_multi_part(*multi, projection);
  } else {
    validate_single_part(query.as<ast::SingleQuery::SinglePart>(), projection);
  }
}

void SemanticValidator::validate_single_part(const ast::SinglePartQuery& query,
                                             Projection* projection) {
  validate_tail(query.reading, query.updating, query.return_clause, projection);
}

void SemanticValidator::validate_tail(const std::vector<ast::ReadingClause>& reading,
                                      const std::vector<ast::UpdatingClause>& updating,
                                      const std::optional<ast::ReturnClause>& return_clause,
                                      Projection* projection) {
  // All bindings of a part are collected before any check, so a variable
  // bound anywhere in the part counts as bound in every clause of it.
  for (const ast::ReadingClause& clause : reading) collect_reading_bindings(clause);
  // Updating clauses are collected after reading ones. A CREATE or MERGE that reuses a MATCH
  // variable therefore appends its labels after the MATCH's labels in that variable's list.
  for (const ast::UpdatingClause& clause : updating) collect_updating_bindings(clause);
  for (const ast::ReadingClause& clause : reading) validate_reading_clause(clause);
  for (const ast::UpdatingClause& clause : updating) validate_updating_clause(clause);
  if (return_clause) validate_return_clause(*return_clause, projection);
}

void SemanticValidator::validate_multi_part(const ast::MultiPartQuery& query,
                                            Projection* projection) {
  for (const ast::QueryStep& step : query.parts) {
    for (const ast::ReadingClause& clause : step.reading) collect_reading_bindings(clause);
    for (const ast::UpdatingClause& clause : step.updating) collect_updating_bindings(clause);
    for (const ast::ReadingClause& clause : step.reading) validate_reading_clause(clause);
    for (const ast::UpdatingClause& clause : step.updating) validate_updating_clause(clause);
    // The WITH projects before the next step is collected. Each later step starts from the
    // projected names only, and a binding made in a later step is never visible in an earlier one.
    validate_with_clause(step.with);
  }
  validate_tail(query.reading, query.updating, query.return_clause, projection);
}

void SemanticValidator::validate_with_clause(const ast::WithClause& with) {
  // Item expressions are checked before the projection, against the scope the WITH reads from.
  for (const ast::ReturnItem& item : with.items) validate_expr(item.expr);
  check_alias_uniqueness(with.items);
  // WITH * (an empty item list) keeps every binding; otherwise only the
  // projected names survive.
  if (!with.items.empty()) {
    projection_entries(with.items);
    scope_.project(projected_, false);
  }
  // ORDER BY, SKIP, LIMIT and WHERE are checked after the projection. With an item list they see
  // only the projected names.
  if (with.order_by) {
    for (const ast::SortItem& sort : *with.order_by) validate_expr(sort.expr);
  }
  if (with.skip) validate_pagination_expr(*with.skip, "SKIP");
  if (with.limit) validate_pagination_expr(*with.limit, "LIMIT");
  if (with.where_expr) validate_expr(*with.where_expr);
}

void SemanticValidator::validate_return_clause(const ast::ReturnClause& clause,
                                               Projection* projection) {
  const auto* items = clause.items.get_if<ast::ReturnItems::Items>();
  if (items != nullptr) {
    for (const ast::ReturnItem& item : items->items) validate_expr(item.expr);
    check_alias_uniqueness(items->items);
  }
  // The projected names matter only to what reads the scope after the items:
  // ORDER BY, SKIP, LIMIT and an enclosing CALL { }.
  const bool observed = projection != nullptr || clause.order_by || clause.skip || clause.limit;
  // With nothing reading the scope afterwards, the RETURN changes no binding.
  if (!observed) return;
  if (items != nullptr && !items->items.empty()) {
    // Every entry reads the scope as it was before the RETURN.
    projection_entries(items->items);
    if (projection != nullptr) {
      // The group is held on the scope, not bound now, because the subquery's scope is put back
      // when it ends. validate_call_subquery binds the group afterwards.
      scope_.hold(projected_);
      projection->held = true;
    }
    // keep is true, so ORDER BY can still name variables that the RETURN does not project.
    scope_.project(projected_, true);
  } else if (projection != nullptr) {
    // RETURN * projects everything bound at that point. Bound over the scope
    // the subquery was entered with, what changed since gives the same.
    scope_.hold_changes_since(projection->since);
    projection->held = true;
  }
  if (clause.order_by) {
    for (const ast::SortItem& sort : *clause.order_by) validate_expr(sort.expr);
  }
  if (clause.skip) validate_pagination_expr(*clause.skip, "SKIP");
  if (clause.limit) validate_pagination_expr(*clause.limit, "LIMIT");
}

void SemanticValidator::projection_entries(std::span<const ast::ReturnItem> items) {
  // projected_ is a member reused between calls. Each call replaces its contents, and WITH and
  // RETURN hand it to the scope before the next call.
  projected_.clear();
  for (const ast::ReturnItem& item : items) {
    const auto* variable = item.expr.get_if<ast::Expr::Variable>();
    // An unaliased item that is not a bare variable binds nothing. Example: RETURN n AS m, n.x AS
    // y, n.x gives m sourced from n, y with no source (so an empty list), and no entry for n.x.
    if (!item.alias && variable == nullptr) continue;
    std::string_view name = item.alias ? std::string_view(*item.alias) : std::string_view(variable->name);
    std::optional<std::string_view> source;
    if (variable != nullptr) source = variable->name;
    projected_.push_back({name, source});
  }
}

void SemanticValidator::check_alias_uniqueness(std::span<const ast::ReturnItem> items) {
  // Projection lists are short: a fixed buffer searched linearly, and a hash
  // set only for long lists.
  constexpr std::size_t kInline = 32;
  std::array<std::string_view, kInline> seen;
  std::size_t seen_count = 0;
  std::unordered_set<std::string_view> seen_large;
  // The choice follows the item count, not the count of named items. Every repeat is reported, so
  // a name used three times gives two errors.
  const bool large = items.size() > kInline;
  for (const ast::ReturnItem& item : items) {
    std::string_view name;
    if (item.alias) {
      name = *item.alias;
    } else if (const auto* variable = item.expr.get_if<ast::Expr::Variable>()) {
      name = variable->name;
    } else {
      continue;
    }
    bool repeated = false;
    if (large) {
      repeated = !seen_large.insert(name).second;
    } else {
      // seen_count never passes kInline here, since only lists of at most 32 items take this
      // branch.
      repeated = std::find(seen.begin(), seen.begin() + seen_count, name) != seen.begin() + seen_count;
      if (!repeated) seen[seen_count++] = name;
    }
    if (repeated) {
      std::string message = "Duplicate projection name '";
      message.append(name).append("' in RETURN/WITH");
      push_error(DiagnosticCode::DuplicateProjectionName, std::move(message));
    }
  }
}

// ---------------------------------------------------------------- bindings

void SemanticValidator::collect_node_bindings(const ast::NodePattern& node) {
  // merge accumulates across occurrences. Example: (n:A) in a MATCH and (n:B) in a later clause of
  // the same part leave n bound to [A, B]. A variable with no labels is still bound.
  if (node.variable) scope_.merge(*node.variable, std::span<const std::string>(node.labels));
}

void SemanticValidator::collect_rel_bindings(const ast::RelationshipPattern& rel) {
  if (rel.variable) scope_.merge(*rel.variable, std::span<const std::string>(rel.types));
}

void SemanticValidator::collect_element_bindings(const ast::PatternElement& element) {
  collect_node_bindings(element.start);
  for (const ast::PatternStep& step : element.chain) {
    collect_rel_bindings(step.relationship);
    collect_node_bindings(step.node);
  }
}

void SemanticValidator::collect_pattern_bindings(std::span<const ast::PatternPart> parts) {
  for (const ast::PatternPart& part : parts) {
    // A path variable is bound to an empty list, replacing any labels already bound to that name.
    if (part.variable) scope_.bind(*part.variable);
    collect_element_bindings(part.element);
  }
}

void SemanticValidator::collect_reading_bindings(const ast::ReadingClause& clause) {
  if (const auto* match = clause.get_if<ast::ReadingClause::Match>()) {
    collect_pattern_bindings(match->pattern.parts);
  } else if (const auto* unwind = clause.get_if<ast::ReadingClause::Unwind>()) {
    // UNWIND and YIELD variables carry no labels, and binding replaces any earlier list of the
    // same name.
    scope_.bind(unwind->variable);
  } else if (const auto* call = clause.get_if<ast::ReadingClause::InQueryCall>()) {
    for (const ast::YieldItem& item : call->yield_items) scope_.bind(item.variable);
  }
}

void SemanticValidator::collect_updating_bindings(const ast::UpdatingClause& clause) {
  if (const auto* create = clause.get_if<ast::UpdatingClause::Create>()) {
    collect_pattern_bindings(create->pattern.parts);
  } else if (const auto* merge = clause.get_if<ast::UpdatingClause::Merge>()) {
    // MERGE holds a single part, viewed as a one-element span so the pattern path can be reused.
    collect_pattern_bindings(std::span<const ast::PatternPart>(&merge->part, 1));
  }
}

// ---------------------------------------------------------------- clauses

void SemanticValidator::check_aggregate(const ast::Expr& expr, std::string_view context) {
  // The expression is validated whether or not an aggregate is reported, so one expression can
  // yield both kinds of error.
  if (contains_aggregate(expr)) {
    std::string message = "Aggregate function not allowed in ";
    message.append(context).append(
        " context; aggregates are only valid in RETURN, WITH, or ORDER BY");
    push_error(DiagnosticCode::AggregateInForbiddenContext, std::move(message));
  }
  validate_expr(expr);
}

void SemanticValidator::validate_reading_clause(const ast::ReadingClause& clause) {
  if (const auto* match = clause.get_if<ast::ReadingClause::Match>()) {
    for (const ast::PatternPart& part : match->pattern.parts) validate_element(part.element);
    if (match->where_expr) check_aggregate(*match->where_expr, "MATCH WHERE");
    check_cartesian_product(match->pattern.parts);
    check_match_complexity(*match);
  } else if (const auto* unwind = clause.get_if<ast::ReadingClause::Unwind>()) {
    validate_expr(unwind->expr);
  } else if (const auto* sub = clause.get_if<ast::ReadingClause::CallSubquery>()) {
    validate_call_subquery(sub->query);
  }
  // A procedure call gets no checks beyond binding its YIELD names.
}

void SemanticValidator::validate_call_subquery(const ast::RegularQuery& query) {
  // The subquery sees the enclosing bindings, but the scope is put back
  // afterwards: a WITH inside it cannot drop them and its own bindings do
  // not leak out. What its RETURN projects joins the enclosing scope.
  Projection projection;
  {
    // The mark also serves as the point that hold_changes_since compares against for RETURN *.
    NestedScope nested(scope_);
    projection.since = nested.mark();
    run_regular_query(query, &projection);
  }
  // The group is bound only after the nested scope has been restored and closed, so it lands on
  // the enclosing bindings. A subquery without a RETURN leaves held false and adds nothing.
  if (projection.held) scope_.bind_held();
}

void SemanticValidator::validate_updating_clause(const ast::UpdatingClause& clause) {
  if (const auto* create = clause.get_if<ast::UpdatingClause::Create>()) {
    for (const ast::PatternPart& part : create->pattern.parts) validate_element(part.element);
  } else if (const auto* merge = clause.get_if<ast::UpdatingClause::Merge>()) {
    validate_element(merge->part.element);
  } else if (const auto* set = clause.get_if<ast::UpdatingClause::Set>()) {
    for (const ast::SetItem& item : set->items) {
      if (const auto* prop = item.get_if<ast::SetItem::Property>()) {
        validate_property_access(prop->target.variable,
                                 std::span<const std::string>(prop->target.keys));
        check_aggregate(prop->value, "SET");
      } else if (const auto* var = item.get_if<ast::SetItem::Variable>()) {
        check_aggregate(var->value, "SET");
      } else if (const auto* merge_props = item.get_if<ast::SetItem::MergeProperties>()) {
        check_aggregate(merge_props->value, "SET");
      } else {
        // The remaining alternative is a label list. Each label missing from the schema is
        // reported on its own, and the schema's label list is fetched only once a label is
        // unknown.
        for (const std::string& label : item.as<ast::SetItem::Labels>().labels) {
          if (schema_.has_node_label(label)) continue;
          std::string message = "Unknown node label in SET: :";
          message.append(label).append(label_hint(label, known_labels()));
          push_error(DiagnosticCode::UnknownNodeLabelInSet, std::move(message),
                     label_suggestion(label, known_labels()));
        }
      }
    }
  } else if (const auto* remove = clause.get_if<ast::UpdatingClause::Remove>()) {
    for (const ast::RemoveItem& item : remove->items) {
      if (const auto* labels = item.get_if<ast::RemoveItem::Labels>()) {
        for (const std::string& label : labels->labels) {
          if (schema_.has_node_label(label)) continue;
          std::string message = "Unknown node label in REMOVE: :";
          message.append(label).append(label_hint(label, known_labels()));
          push_error(DiagnosticCode::UnknownNodeLabelInRemove, std::move(message),
                     label_suggestion(label, known_labels()));
        }
      } else {
        const ast::PropertyExpr& target = item.as<ast::RemoveItem::Property>().target;
        validate_property_access(target.variable, std::span<const std::string>(target.keys));
      }
    }
  } else if (const auto* del = clause.get_if<ast::UpdatingClause::Delete>()) {
    for (const ast::Expr& expr : del->exprs) check_aggregate(expr, "DELETE");
  } else {
    const auto& foreach = clause.as<ast::UpdatingClause::Foreach>();
    // The list is checked before the variable is bound. It sees the FOREACH variable only if an
    // outer binding of that name exists.
    validate_expr(foreach.list);
    // The body is checked with the variable bound, but its clauses' own
    // bindings are not collected.
    const bool bound_here = bind_temporary(foreach.variable);
    for (const ast::UpdatingClause& inner : foreach.body) validate_updating_clause(inner);
    // The variable is erased only when this FOREACH bound it. An outer binding of the same name is
    // used inside the body and left in place afterwards.
    if (bound_here) scope_.erase(foreach.variable);
  }
}

bool SemanticValidator::bind_temporary(std::string_view name) {
  // Returns whether it created the binding, so the caller removes only what it added.
  if (scope_.contains(name)) return false;
  scope_.bind(name);
  return true;
}

}  // namespace tarvolin::validator::semantic
