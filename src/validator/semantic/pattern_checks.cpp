// The checks that compare what a query names with the schema (labels, types,
// properties, endpoints), the SKIP/LIMIT literal checks and the advisory
// warnings of a MATCH.
#include <unordered_set>

#include "validator/semantic/closest_match.h"
#include "validator/semantic/semantic_validator.h"

namespace tarvolin::validator::semantic {

using diagnostics::DiagnosticCode;

void SemanticValidator::validate_element(const ast::PatternElement& element) {
  validate_node_pattern(element.start);
  const ast::NodePattern* before = &element.start;
  for (const ast::PatternStep& step : element.chain) {
    validate_rel_pattern_with_endpoints(step.relationship, before->labels, step.node.labels);
    validate_node_pattern(step.node);
    before = &step.node;
  }
}

void SemanticValidator::validate_node_pattern(const ast::NodePattern& node) {
  for (const std::string& label : node.labels) {
    if (schema_.has_node_label(label)) continue;
    std::string message = "Unknown node label: :";
    message.append(label).append(label_hint(label, known_labels()));
    push_error(DiagnosticCode::UnknownNodeLabel, std::move(message),
               label_suggestion(label, known_labels()));
  }
  if (node.labels.empty() || !node.properties) return;
  const auto* map = node.properties->get_if<ast::MapOrParam::Map>();
  if (map == nullptr) return;
  for (const ast::MapEntry& entry : *map) {
    for (const std::string& label : node.labels) {
      const schema::PropertySet* props = schema_.find_node(label);
      if (props == nullptr || props->contains(entry.key)) continue;
      std::vector<std::string_view> candidates = props->names();
      std::string message = "Unknown property '";
      message.append(entry.key)
          .append("' for node label :")
          .append(label)
          .append(property_hint(entry.key, candidates));
      push_error(DiagnosticCode::UnknownNodeProperty, std::move(message),
                 property_suggestion(entry.key, candidates));
    }
  }
}

void SemanticValidator::validate_rel_pattern_with_endpoints(const ast::RelationshipPattern& rel,
                                                            std::span<const std::string> before,
                                                            std::span<const std::string> after) {
  const ast::MapOrParam::Map* map = nullptr;
  if (rel.properties) map = rel.properties->get_if<ast::MapOrParam::Map>();
  for (const std::string& type : rel.types) {
    const schema::RelType* rt = schema_.find_rel(type);
    if (rt == nullptr) {
      std::string message = "Unknown relationship type: :";
      message.append(type).append(label_hint(type, known_rel_types()));
      push_error(DiagnosticCode::UnknownRelType, std::move(message),
                 label_suggestion(type, known_rel_types()));
      continue;
    }
    if (map != nullptr) {
      for (const ast::MapEntry& entry : *map) {
        if (rt->properties.contains(entry.key)) continue;
        std::vector<std::string_view> candidates = rt->properties.names();
        std::string message = "Unknown property '";
        message.append(entry.key)
            .append("' for relationship type :")
            .append(type)
            .append(property_hint(entry.key, candidates));
        push_error(DiagnosticCode::UnknownRelProperty, std::move(message),
                   property_suggestion(entry.key, candidates));
      }
    }
    switch (rel.direction) {
      case ast::Direction::Outgoing:
        check_endpoint_label(before, rt->source, "source", type);
        check_endpoint_label(after, rt->target, "target", type);
        break;
      case ast::Direction::Incoming:
        check_endpoint_label(after, rt->source, "source", type);
        check_endpoint_label(before, rt->target, "target", type);
        break;
      case ast::Direction::Undirected:
        break;
    }
  }
}

void SemanticValidator::check_endpoint_label(std::span<const std::string> labels,
                                             std::string_view expected, std::string_view role,
                                             std::string_view type) {
  if (labels.empty()) return;
  bool any_known = false;
  for (const std::string& label : labels) {
    if (label == expected) return;
    if (!any_known && schema_.has_node_label(label)) any_known = true;
  }
  // Labels the schema lacks have drawn their own error already.
  if (!any_known) return;
  std::string message = "Relationship :";
  message.append(type)
      .append(" expects ")
      .append(role)
      .append(" label :")
      .append(expected)
      .append(", but node has label(s): ")
      .append(diagnostics::format_label_list(labels));
  push_error(DiagnosticCode::WrongEndpointLabel, std::move(message));
}

template <class Key>
void SemanticValidator::validate_property_access(std::string_view variable,
                                                 std::span<const Key> keys) {
  const std::optional<ScopeInterface::Labels> labels = scope_.find(variable);
  if (!labels || labels->names.empty()) return;
  for (std::string_view name : labels->names) {
    if (const schema::PropertySet* props = schema_.find_node(name)) {
      for (const Key& key : keys) {
        if (props->contains(key)) continue;
        std::vector<std::string_view> candidates = props->names();
        std::string message = "Unknown property '";
        message.append(key)
            .append("' on variable '")
            .append(variable)
            .append("' with label :")
            .append(name)
            .append(property_hint(key, candidates));
        push_error(DiagnosticCode::UnknownNodePropertyOnVar, std::move(message),
                   property_suggestion(key, candidates));
      }
    } else if (const schema::RelType* rt = schema_.find_rel(name)) {
      for (const Key& key : keys) {
        if (rt->properties.contains(key)) continue;
        std::vector<std::string_view> candidates = rt->properties.names();
        std::string message = "Unknown property '";
        message.append(key)
            .append("' on variable '")
            .append(variable)
            .append("' with relationship type :")
            .append(name)
            .append(property_hint(key, candidates));
        push_error(DiagnosticCode::UnknownRelPropertyOnVar, std::move(message),
                   property_suggestion(key, candidates));
      }
    }
  }
}

template void SemanticValidator::validate_property_access<std::string>(
    std::string_view, std::span<const std::string>);
template void SemanticValidator::validate_property_access<std::string_view>(
    std::string_view, std::span<const std::string_view>);

void SemanticValidator::validate_pagination_expr(const ast::Expr& expr, std::string_view clause) {
  std::string_view got;
  DiagnosticCode code;
  switch (expr.kind()) {
    case ast::ExprKind::String:
      got = " expression must be an integer, got a string literal";
      code = DiagnosticCode::PaginationTypeString;
      break;
    case ast::ExprKind::Boolean:
      got = " expression must be an integer, got a boolean literal";
      code = DiagnosticCode::PaginationTypeBool;
      break;
    case ast::ExprKind::Null:
      got = " expression must be an integer, got NULL";
      code = DiagnosticCode::PaginationTypeNull;
      break;
    case ast::ExprKind::Float:
      got = " expression must be an integer, got a float literal";
      code = DiagnosticCode::PaginationTypeFloat;
      break;
    default:
      validate_expr(expr);
      return;
  }
  std::string message(clause);
  message.append(got);
  push_error(code, std::move(message));
}

void SemanticValidator::check_match_complexity(const ast::ReadingClause::Match& match) {
  if (!match.where_expr) {
    for (const ast::PatternPart& part : match.pattern.parts) {
      bool unlabeled = part.element.start.labels.empty();
      for (std::size_t i = 0; !unlabeled && i < part.element.chain.size(); ++i) {
        unlabeled = part.element.chain[i].node.labels.empty();
      }
      if (unlabeled) {
        push_warning(DiagnosticCode::UnlabeledFullScan,
                     "MATCH contains an unlabeled node with no WHERE clause; this will scan all "
                     "nodes in the graph");
        break;
      }
    }
  }
  for (const ast::PatternPart& part : match.pattern.parts) {
    for (const ast::PatternStep& step : part.element.chain) {
      const auto& range = step.relationship.range;
      if (range && !range->max) {
        push_warning(DiagnosticCode::UnboundedVarLength,
                     "Variable-length relationship without an upper bound ([*] or [*n..]) may "
                     "cause unbounded traversal");
      }
    }
  }
}

void SemanticValidator::check_cartesian_product(std::span<const ast::PatternPart> parts) {
  if (parts.size() < 2) return;
  std::unordered_set<std::string_view> earlier;
  std::vector<std::string_view> vars;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const ast::PatternPart& part = parts[i];
    vars.clear();
    if (part.variable) vars.push_back(*part.variable);
    if (part.element.start.variable) vars.push_back(*part.element.start.variable);
    for (const ast::PatternStep& step : part.element.chain) {
      if (step.relationship.variable) vars.push_back(*step.relationship.variable);
      if (step.node.variable) vars.push_back(*step.node.variable);
    }
    if (i > 0) {
      bool connected = false;
      for (std::string_view v : vars) {
        if (earlier.contains(v)) {
          connected = true;
          break;
        }
      }
      if (!connected) {
        push_warning(DiagnosticCode::CartesianProduct,
                     "MATCH pattern contains disconnected parts that will produce a Cartesian "
                     "product; add a relationship or shared variable to connect them");
        return;
      }
    }
    earlier.insert(vars.begin(), vars.end());
  }
}

}  // namespace tarvolin::validator::semantic
