// The checks that compare what a query names with the schema (labels, types,
// properties, endpoints), the SKIP/LIMIT literal checks and the advisory
// warnings of a MATCH.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "validator/semantic/closest_match.h"
#include "validator/semantic/semantic_validator.h"

namespace tarvolin::validator::semantic {

using diagnostics::DiagnosticCode;

namespace {

// Label and type lists longer than this are worked through once per pattern
// or list rather than once per key, type or read.
constexpr std::size_t kLongList = 8;

}  // namespace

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
  auto report = [&](const std::string& key, std::string_view label, const schema::PropertySet& props) {
    std::vector<std::string_view> candidates = props.names();
    std::string message = "Unknown property '";
    message.append(key).append("' for node label :").append(label).append(property_hint(key, candidates));
    push_error(DiagnosticCode::UnknownNodeProperty, std::move(message), property_suggestion(key, candidates));
  };
  if (node.labels.size() <= kLongList) {
    for (const ast::MapEntry& entry : *map) {
      for (const std::string& label : node.labels) {
        const schema::PropertySet* props = schema_.find_node(label);
        if (props != nullptr && !props->contains(entry.key)) report(entry.key, label, *props);
      }
    }
    return;
  }
  // Each distinct schema label once, with the places it stands at, so that a
  // key costs the schema labels of the node rather than its every label.
  struct Known {
    const schema::PropertySet* props;
    std::vector<std::uint32_t> at;
  };
  std::vector<Known> known;
  std::unordered_map<std::string_view, std::size_t> seen;
  constexpr std::size_t kNotKnown = SIZE_MAX;
  for (std::size_t i = 0; i < node.labels.size(); ++i) {
    auto [it, fresh] = seen.try_emplace(node.labels[i], kNotKnown);
    if (fresh) {
      const schema::PropertySet* props = schema_.find_node(node.labels[i]);
      if (props == nullptr) continue;
      it->second = known.size();
      known.push_back({props, {}});
    }
    if (it->second != kNotKnown) known[it->second].at.push_back(static_cast<std::uint32_t>(i));
  }
  // (place, known label) of each label that lacks the key.
  std::vector<std::pair<std::uint32_t, std::size_t>> lacking;
  for (const ast::MapEntry& entry : *map) {
    lacking.clear();
    for (std::size_t j = 0; j < known.size(); ++j) {
      if (known[j].props->contains(entry.key)) continue;
      for (std::uint32_t at : known[j].at) lacking.emplace_back(at, j);
    }
    // In written order, as a walk over the labels meets them.
    std::sort(lacking.begin(), lacking.end());
    for (const auto& [at, j] : lacking) report(entry.key, node.labels[at], *known[j].props);
  }
}

// What the endpoint checks ask of one node's labels is worked out once per
// relationship, not once for each of its types.
class SemanticValidator::EndpointLabels {
 public:
  explicit EndpointLabels(std::span<const std::string> names) : labels(names) {}

  bool has(std::string_view label) {
    if (labels.size() <= kLongList) return std::find(labels.begin(), labels.end(), label) != labels.end();
    if (!set_) set_ = std::make_unique<std::unordered_set<std::string_view>>(labels.begin(), labels.end());
    return set_->contains(label);
  }
  // Whether any of the labels is a schema label.
  bool any_known(const schema::Schema& schema) {
    if (!any_known_) {
      any_known_ = std::any_of(labels.begin(), labels.end(),
                               [&](const std::string& label) { return schema.has_node_label(label); });
    }
    return *any_known_;
  }

  std::span<const std::string> labels;

 private:
  // Long lists are looked up through a set, made on first use.
  std::unique_ptr<std::unordered_set<std::string_view>> set_;
  std::optional<bool> any_known_;
};

void SemanticValidator::validate_rel_pattern_with_endpoints(const ast::RelationshipPattern& rel,
                                                            std::span<const std::string> before,
                                                            std::span<const std::string> after) {
  const ast::MapOrParam::Map* map = nullptr;
  if (rel.properties) map = rel.properties->get_if<ast::MapOrParam::Map>();
  EndpointLabels before_labels(before);
  EndpointLabels after_labels(after);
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
        check_endpoint_label(before_labels, rt->source, "source", type);
        check_endpoint_label(after_labels, rt->target, "target", type);
        break;
      case ast::Direction::Incoming:
        check_endpoint_label(after_labels, rt->source, "source", type);
        check_endpoint_label(before_labels, rt->target, "target", type);
        break;
      case ast::Direction::Undirected:
        break;
    }
  }
}

void SemanticValidator::check_endpoint_label(EndpointLabels& node, std::string_view expected,
                                             std::string_view role, std::string_view type) {
  if (node.labels.empty() || node.has(expected)) return;
  // Labels the schema lacks have drawn their own error already.
  if (!node.any_known(schema_)) return;
  std::string message = "Relationship :";
  message.append(type)
      .append(" expects ")
      .append(role)
      .append(" label :")
      .append(expected)
      .append(", but node has label(s): ")
      .append(diagnostics::format_label_list(node.labels));
  push_error(DiagnosticCode::WrongEndpointLabel, std::move(message));
}

namespace {

// What property checks keep about one list longer than kLongList: each
// distinct name the schema knows, once, in the order of its first position,
// so that a read costs the schema names of the list rather than its length.
// Once a list holds more schema names than kRemembered, the answer for each
// key is remembered too.
class PropertyNotes final : public ListNotes {
 public:
  struct Known {
    std::string_view name;
    const schema::PropertySet* properties;
    bool rel;
    std::uint32_t first;
    // Further positions of the name: repeats of a first binding.
    std::vector<std::uint32_t> repeats;
  };

  // Brings the notes up to `names`, which starts with the names they were
  // made from up to `stable`.
  void sync(const schema::Schema& schema, std::span<const std::string_view> names) {
    if (stable < scanned_) forget_from(stable);
    for (std::size_t i = scanned_; i < names.size(); ++i) {
      const auto at = static_cast<std::uint32_t>(i);
      auto [it, fresh] = seen_.try_emplace(names[i], Seen{at, kUnknown});
      if (!fresh) {
        if (it->second.known != kUnknown) known_[it->second.known].repeats.push_back(at);
        continue;
      }
      order_.push_back(names[i]);
      // A name that is both a label and a type counts as a label.
      const schema::PropertySet* properties = schema.find_node(names[i]);
      bool rel = false;
      if (properties == nullptr) {
        if (const schema::RelType* rt = schema.find_rel(names[i])) {
          properties = &rt->properties;
          rel = true;
        }
      }
      if (properties == nullptr) continue;
      it->second.known = static_cast<std::uint32_t>(known_.size());
      known_.push_back({names[i], properties, rel, at, {}});
      answers_.clear();
    }
    if (names.size() > scanned_) scanned_ = names.size();
    stable = scanned_;
  }

  const std::vector<Known>& known() const { return known_; }

  // The indices into known() of the names whose properties lack `key`,
  // ascending. `key` must outlive the notes; the result lasts until the
  // next call.
  std::span<const std::uint32_t> lacking(std::string_view key) {
    std::vector<std::uint32_t>* out = &scratch_;
    if (known_.size() > kRemembered) {
      auto [it, fresh] = answers_.try_emplace(key);
      if (!fresh) return it->second;
      out = &it->second;
    }
    out->clear();
    for (std::size_t j = 0; j < known_.size(); ++j) {
      if (!known_[j].properties->contains(key)) out->push_back(static_cast<std::uint32_t>(j));
    }
    return *out;
  }

 private:
  static constexpr std::size_t kRemembered = 8;
  static constexpr std::uint32_t kUnknown = UINT32_MAX;
  struct Seen {
    std::uint32_t first;
    std::uint32_t known;  // index into known_, or kUnknown
  };

  // Drops what the notes hold from position `from` on. Repeats lie in a
  // first binding, which a list never loses, so only whole names go.
  void forget_from(std::size_t from) {
    while (!order_.empty()) {
      auto it = seen_.find(order_.back());
      if (it->second.first < from) break;
      if (it->second.known != kUnknown) {
        known_.pop_back();
        answers_.clear();
      }
      seen_.erase(it);
      order_.pop_back();
    }
    scanned_ = from;
  }

  std::vector<Known> known_;
  // Every distinct name scanned, in the order of first position.
  std::vector<std::string_view> order_;
  std::unordered_map<std::string_view, Seen> seen_;
  std::size_t scanned_ = 0;
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> answers_;
  std::vector<std::uint32_t> scratch_;
};

}  // namespace

void SemanticValidator::report_property(std::string_view variable, std::string_view key,
                                        std::string_view name,
                                        const schema::PropertySet& properties, bool rel) {
  std::vector<std::string_view> candidates = properties.names();
  std::string message = "Unknown property '";
  message.append(key)
      .append("' on variable '")
      .append(variable)
      .append(rel ? "' with relationship type :" : "' with label :")
      .append(name)
      .append(property_hint(key, candidates));
  push_error(rel ? DiagnosticCode::UnknownRelPropertyOnVar : DiagnosticCode::UnknownNodePropertyOnVar,
             std::move(message), property_suggestion(key, candidates));
}

void SemanticValidator::validate_property_access(std::string_view variable,
                                                 std::span<const std::string> keys) {
  const std::optional<ScopeInterface::Labels> labels = scope_.find(variable);
  if (!labels || labels->names.empty()) return;
  if (labels->notes != nullptr && labels->names.size() > kLongList) {
    check_noted_properties(variable, *labels, keys);
    return;
  }
  for (std::string_view name : labels->names) {
    const schema::PropertySet* properties = schema_.find_node(name);
    bool rel = false;
    if (properties == nullptr) {
      const schema::RelType* rt = schema_.find_rel(name);
      if (rt == nullptr) continue;
      properties = &rt->properties;
      rel = true;
    }
    for (const std::string& key : keys) {
      if (!properties->contains(key)) report_property(variable, key, name, *properties, rel);
    }
  }
}

void SemanticValidator::check_noted_properties(std::string_view variable,
                                               const ScopeInterface::Labels& labels,
                                               std::span<const std::string> keys) {
  std::unique_ptr<ListNotes>& slot = *labels.notes;
  if (!slot) slot = std::make_unique<PropertyNotes>();
  auto& notes = static_cast<PropertyNotes&>(*slot);
  notes.sync(schema_, labels.names);
  const std::vector<PropertyNotes::Known>& known = notes.known();
  // Every finding as (position, key, known name): reported by position and,
  // within one position, by key, as a walk over the list would meet them.
  struct Finding {
    std::uint32_t at;
    std::uint32_t key;
    std::uint32_t known;
  };
  std::vector<Finding> findings;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (std::uint32_t j : notes.lacking(keys[k])) {
      // Names past this holder's length belong to longer holders of the list.
      if (known[j].first >= labels.names.size()) break;
      const auto key = static_cast<std::uint32_t>(k);
      findings.push_back({known[j].first, key, j});
      for (std::uint32_t at : known[j].repeats) findings.push_back({at, key, j});
    }
  }
  std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return a.at != b.at ? a.at < b.at : a.key < b.key;
  });
  for (const Finding& f : findings) {
    const PropertyNotes::Known& name = known[f.known];
    report_property(variable, keys[f.key], name.name, *name.properties, name.rel);
  }
}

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
