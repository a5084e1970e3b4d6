#include "bindings/py_parser.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bindings/stack.h"
#include "error/error.h"
#include "parser/ast.h"
#include "parser/parser.h"

namespace tarvolin::bindings {

namespace {

// The native value of QueryInfo. Made once by parse_query, never changed.
struct QueryInfo {
  std::vector<std::string> errors;
  std::vector<std::string> labels_used;
  std::vector<std::string> rel_types_used;
  std::vector<std::string> properties_used;
  bool is_valid = false;
};

using PyQueryInfo = Instance<QueryInfo>;

}  // namespace

// ---------------------------------------------------------------------------
// Collecting names from the syntax tree

namespace py_parser {
namespace {

using namespace parser::ast;

// A set of names. The views point into the syntax tree, which outlives the
// set; duplicates are dropped once, when the set is read out sorted.
class NameSet {
 public:
  void add(std::string_view name) { names_.push_back(name); }

  // The distinct names, ascending by bytes.
  std::vector<std::string> sorted() {
    std::sort(names_.begin(), names_.end());
    names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
    return {names_.begin(), names_.end()};
  }

 private:
  std::vector<std::string_view> names_;
};

void collect_expr(const Expr& expr, NameSet& properties);
void collect_single_query(const SingleQuery& query, NameSet& labels, NameSet& rel_types, NameSet& properties);

void collect_regular_query(const RegularQuery& query, NameSet& labels, NameSet& rel_types, NameSet& properties) {
  collect_single_query(query.first, labels, rel_types, properties);
  for (const UnionPart& part : query.unions) collect_single_query(part.query, labels, rel_types, properties);
}

// A COUNT, COLLECT or EXISTS subquery reports its property keys only.
void collect_subquery(const RegularQuery& query, NameSet& properties) {
  NameSet labels;
  NameSet rel_types;
  collect_regular_query(query, labels, rel_types, properties);
}

void collect_optional(const std::optional<Box<Expr>>& expr, NameSet& properties) {
  if (expr) collect_expr(**expr, properties);
}

// One step of the expression walk: collects what belongs to this node and
// walks its other children, and returns the one child left to walk (or
// null). That child is the left operand or the base, where the long flat
// chains of the text (a OR b OR ..., a.b.c..., NOT NOT ...) put their depth,
// so the caller can go down it in a loop instead of recursing.
struct ExprStep {
  NameSet& properties;

  const Expr* operator()(const Expr::Integer&) const { return nullptr; }
  const Expr* operator()(const Expr::Float&) const { return nullptr; }
  const Expr* operator()(const Expr::String&) const { return nullptr; }
  const Expr* operator()(const Expr::Boolean&) const { return nullptr; }
  const Expr* operator()(const Expr::Null&) const { return nullptr; }
  const Expr* operator()(const Expr::Variable&) const { return nullptr; }
  const Expr* operator()(const Expr::Parameter&) const { return nullptr; }
  const Expr* operator()(const Expr::CountStar&) const { return nullptr; }
  // Neither the init, list nor body of a reduce is looked at, nor the
  // pattern of a shortest path.
  const Expr* operator()(const Expr::Reduce&) const { return nullptr; }
  const Expr* operator()(const Expr::ShortestPath&) const { return nullptr; }

  const Expr* operator()(const Expr::List& list) const {
    for (const Expr& item : list.items) collect_expr(item, properties);
    return nullptr;
  }
  // The keys of a map literal are not property keys of anything.
  const Expr* operator()(const Expr::Map& map) const {
    for (const MapEntry& entry : map) collect_expr(entry.value, properties);
    return nullptr;
  }
  const Expr* operator()(const Expr::Property& property) const {
    properties.add(property.key);
    return property.expr.get();
  }
  const Expr* operator()(const Expr::Subscript& subscript) const {
    collect_expr(*subscript.index, properties);
    return subscript.expr.get();
  }
  const Expr* operator()(const Expr::Slice& slice) const {
    collect_optional(slice.from, properties);
    collect_optional(slice.to, properties);
    return slice.expr.get();
  }
  template <ExprKind K>
  const Expr* operator()(const Expr::Unary<K>& unary) const {
    return unary.operand.get();
  }
  template <ExprKind K>
  const Expr* operator()(const Expr::Binary<K>& binary) const {
    collect_expr(*binary.rhs, properties);
    return binary.lhs.get();
  }
  const Expr* operator()(const Expr::FunctionCall& call) const {
    for (const Expr& arg : call.args) collect_expr(arg, properties);
    return nullptr;
  }
  const Expr* operator()(const Expr::Case& case_) const {
    collect_optional(case_.subject, properties);
    for (const CaseAlternative& alternative : case_.alternatives) {
      collect_expr(alternative.when, properties);
      collect_expr(alternative.then, properties);
    }
    collect_optional(case_.default_, properties);
    return nullptr;
  }
  const Expr* operator()(const Expr::ListComprehension& comprehension) const {
    collect_expr(*comprehension.list, properties);
    collect_optional(comprehension.predicate, properties);
    collect_optional(comprehension.projection, properties);
    return nullptr;
  }
  template <ExprKind K>
  const Expr* operator()(const Expr::Quantifier<K>& quantifier) const {
    collect_expr(*quantifier.list, properties);
    collect_optional(quantifier.predicate, properties);
    return nullptr;
  }
  // The pattern element is not looked at.
  const Expr* operator()(const Expr::PatternComprehension& comprehension) const {
    collect_optional(comprehension.where_expr, properties);
    return comprehension.projection.get();
  }
  const Expr* operator()(const Expr::Exists& exists) const {
    if (const auto* query = exists.subquery->get_if<ExistsSubquery::Query>()) collect_subquery(*query, properties);
    return nullptr;
  }
  const Expr* operator()(const Expr::CountSubquery& count) const {
    collect_subquery(*count.query, properties);
    return nullptr;
  }
  const Expr* operator()(const Expr::CollectSubquery& collect) const {
    collect_subquery(*collect.query, properties);
    return nullptr;
  }
};

void collect_expr(const Expr& expr, NameSet& properties) {
  const ExprStep step{properties};
  for (const Expr* next = &expr; next != nullptr;) next = std::visit(step, next->v);
}

void collect_node(const NodePattern& node, NameSet& labels, NameSet& properties) {
  for (const std::string& label : node.labels) labels.add(label);
  if (!node.properties) return;
  if (const auto* map = node.properties->get_if<MapOrParam::Map>()) {
    for (const MapEntry& entry : *map) {
      properties.add(entry.key);
      collect_expr(entry.value, properties);
    }
  }
}

// A relationship gives its types only: its properties, variable and range
// are not read.
void collect_element(const PatternElement& element, NameSet& labels, NameSet& rel_types, NameSet& properties) {
  collect_node(element.start, labels, properties);
  for (const PatternStep& step : element.chain) {
    for (const std::string& type : step.relationship.types) rel_types.add(type);
    collect_node(step.node, labels, properties);
  }
}

void collect_pattern(const Pattern& pattern, NameSet& labels, NameSet& rel_types, NameSet& properties) {
  for (const PatternPart& part : pattern.parts) collect_element(part.element, labels, rel_types, properties);
}

// Only CREATE and MERGE patterns count. MERGE's ON MATCH and ON CREATE
// items, SET, REMOVE, DELETE and FOREACH (body included) are not looked at.
void collect_updating(const UpdatingClause& clause, NameSet& labels, NameSet& rel_types, NameSet& properties) {
  if (const auto* create = clause.get_if<UpdatingClause::Create>()) {
    collect_pattern(create->pattern, labels, rel_types, properties);
  } else if (const auto* merge = clause.get_if<UpdatingClause::Merge>()) {
    // The one part is read in place: a one-part pattern of its copy would
    // give the same names.
    collect_element(merge->part.element, labels, rel_types, properties);
  }
}

// UNWIND and procedure calls are not looked at.
void collect_reading(const ReadingClause& clause, NameSet& labels, NameSet& rel_types, NameSet& properties) {
  if (const auto* match = clause.get_if<ReadingClause::Match>()) {
    collect_pattern(match->pattern, labels, rel_types, properties);
    if (match->where_expr) collect_expr(*match->where_expr, properties);
  } else if (const auto* call = clause.get_if<ReadingClause::CallSubquery>()) {
    collect_regular_query(call->query, labels, rel_types, properties);
  }
}

void collect_clauses(const std::vector<ReadingClause>& reading, const std::vector<UpdatingClause>& updating,
                     NameSet& labels, NameSet& rel_types, NameSet& properties) {
  for (const ReadingClause& clause : reading) collect_reading(clause, labels, rel_types, properties);
  for (const UpdatingClause& clause : updating) collect_updating(clause, labels, rel_types, properties);
}

// Only the items of RETURN are read, not its ORDER BY, SKIP or LIMIT.
void collect_return(const std::optional<ReturnClause>& clause, NameSet& properties) {
  if (!clause) return;
  if (const auto* items = clause->items.get_if<ReturnItems::Items>()) {
    for (const ReturnItem& item : items->items) collect_expr(item.expr, properties);
  }
}

// The WITH clauses are passed over whole: items, WHERE, ORDER BY, SKIP, LIMIT.
void collect_single_query(const SingleQuery& query, NameSet& labels, NameSet& rel_types, NameSet& properties) {
  if (const auto* multi = query.get_if<SingleQuery::MultiPart>()) {
    for (const QueryStep& step : multi->parts) collect_clauses(step.reading, step.updating, labels, rel_types, properties);
    collect_clauses(multi->reading, multi->updating, labels, rel_types, properties);
    collect_return(multi->return_clause, properties);
  } else {
    const auto& single = query.as<SingleQuery::SinglePart>();
    collect_clauses(single.reading, single.updating, labels, rel_types, properties);
    collect_return(single.return_clause, properties);
  }
}

}  // namespace
}  // namespace py_parser

// ---------------------------------------------------------------------------
// parse_query and the QueryInfo class

namespace {

QueryInfo analyse(std::string_view query) {
  QueryInfo info;
  parser::ParseResult parsed = parser::parse(query);
  if (auto* failed = std::get_if<error::CypherError>(&parsed)) {
    info.errors.push_back(failed->display());
    return info;
  }
  // A standalone procedure call gives nothing.
  if (const auto* regular = std::get<parser::ast::CypherQuery>(parsed).get_if<parser::ast::CypherQuery::Query>()) {
    py_parser::NameSet labels;
    py_parser::NameSet rel_types;
    py_parser::NameSet properties;
    py_parser::collect_regular_query(*regular, labels, rel_types, properties);
    info.labels_used = labels.sorted();
    info.rel_types_used = rel_types.sorted();
    info.properties_used = properties.sorted();
  }
  info.is_valid = true;
  return info;
}

const QueryInfo& self_info(PyObject* self) { return instance_of<QueryInfo>(self)->value; }

PyObject* get_is_valid(PyObject* self, void*) {
  return shared_member<QueryInfo>(self, [](const QueryInfo& info) { return new_bool(info.is_valid); });
}

// Every read gives a new list.
template <std::vector<std::string> QueryInfo::*Field>
PyObject* get_list(PyObject* self, void*) {
  return shared_member<QueryInfo>(self, [](const QueryInfo& info) { return new_str_list(info.*Field); });
}

int query_info_bool(PyObject* self) { return self_info(self).is_valid ? 1 : 0; }

PyObject* query_info_repr(PyObject* self) {
  return shared_member<QueryInfo>(self, [](const QueryInfo& info) {
    std::string out = "QueryInfo(is_valid=";
    out += info.is_valid ? "true" : "false";
    out += ", labels=";
    append_quoted_list(out, info.labels_used);
    out += ", rel_types=";
    append_quoted_list(out, info.rel_types_used);
    out += ", properties=";
    append_quoted_list(out, info.properties_used);
    out += ", errors=";
    append_quoted_list(out, info.errors);
    out += ')';
    return new_str(out);
  });
}

PyGetSetDef query_info_getset[] = {
    {"is_valid", get_is_valid, nullptr, "True if the query is syntactically valid.", nullptr},
    {"errors", get_list<&QueryInfo::errors>, nullptr, "Syntax error messages (empty if valid).", nullptr},
    {"labels_used", get_list<&QueryInfo::labels_used>, nullptr, "Node labels referenced in the query.", nullptr},
    {"rel_types_used", get_list<&QueryInfo::rel_types_used>, nullptr,
     "Relationship types referenced in the query.", nullptr},
    {"properties_used", get_list<&QueryInfo::properties_used>, nullptr,
     "Property keys accessed in the query (e.g. ``[\"name\", \"age\"]``).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot query_info_slots[] = {
    {Py_nb_bool, reinterpret_cast<void*>(query_info_bool)},
    {Py_tp_repr, reinterpret_cast<void*>(query_info_repr)},
    {Py_tp_getset, query_info_getset},
    {0, nullptr},
};

OnceCell query_info_cell;

PyObject* parse_query(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] {
    static constexpr const char* names[] = {"query"};
    static constexpr Signature signature{"parse_query", names, 1, 1};
    const std::string_view query = str_arg(signature, args, nargs, kwnames);
    return wrap(query_info_class(), run_where_it_fits([&] { return analyse(query); }));
  });
}

PyMethodDef parse_query_method = {
    "parse_query",
    as_cfunction(parse_query),
    kFast,
    "parse_query(query)\n--\n\n"
    "Parse a Cypher query and return structural information without requiring a schema.\n\n"
    "Example::\n\n"
    "    info = parse_query(\"MATCH (p:Person)-[:ACTED_IN]->(m:Movie) RETURN p.name\")\n"
    "    info.is_valid          # True\n"
    "    info.labels_used       # [\"Movie\", \"Person\"]\n"
    "    info.rel_types_used    # [\"ACTED_IN\"]\n"
    "    info.properties_used   # [\"name\"]\n",
};

}  // namespace

PyTypeObject* query_info_class() {
  static const ClassDef def{"builtins.QueryInfo", "Information extracted from a parsed query without a schema.",
                            sizeof(PyQueryInfo), dealloc<QueryInfo>, query_info_slots, false};
  return class_object(query_info_cell, def);
}

PyMethodDef* parse_query_def() { return &parse_query_method; }

}  // namespace tarvolin::bindings
