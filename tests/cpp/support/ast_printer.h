// A compact one-line print of syntax trees for test expectations.
//
// Expressions print as their variant names with the operands in parentheses,
// except the leaves: a variable prints its name, an integer its digits, a
// float with a fraction or exponent (1500.0, inf), a string in single quotes,
// a parameter with "$", booleans and null as true, false and null, lists in
// brackets and maps in braces in iteration order. An absent optional part
// prints as "_". Patterns print in Cypher form with every relationship
// bracketed ((a)-[r:T*1..2]->(b)); queries print their clauses in Cypher form
// with the expressions inside them printed as above.
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "parser/ast.h"

namespace tarvolin::test {

namespace ast = tarvolin::parser::ast;

// Every printable type; declared first so the helpers below see them all.
inline void print_to(std::string& out, const ast::Expr& expr);
inline void print_to(std::string& out, const ast::CaseAlternative& alternative);
inline void print_to(std::string& out, const ast::MapOrParam& properties);
inline void print_to(std::string& out, const ast::NodePattern& node);
inline void print_to(std::string& out, const ast::RelationshipPattern& rel);
inline void print_to(std::string& out, const ast::PatternElement& element);
inline void print_to(std::string& out, const ast::PatternPart& part);
inline void print_to(std::string& out, const ast::Pattern& pattern);
inline void print_to(std::string& out, const ast::ExistsSubquery& subquery);
inline void print_to(std::string& out, const ast::PropertyExpr& target);
inline void print_to(std::string& out, const ast::YieldItem& item);
inline void print_to(std::string& out, const ast::ReturnItem& item);
inline void print_to(std::string& out, const ast::SortItem& item);
inline void print_to(std::string& out, const ast::ReturnItems& items);
inline void print_to(std::string& out, const ast::SetItem& item);
inline void print_to(std::string& out, const ast::RemoveItem& item);
inline void print_to(std::string& out, const ast::ReturnClause& clause);
inline void print_to(std::string& out, const ast::WithClause& clause);
inline void print_to(std::string& out, const ast::ReadingClause& clause);
inline void print_to(std::string& out, const ast::UpdatingClause& clause);
inline void print_to(std::string& out, const ast::SingleQuery& query);
inline void print_to(std::string& out, const ast::RegularQuery& query);
inline void print_to(std::string& out, const ast::CypherQuery& query);

namespace printer_detail {

// Indexes the table by the enum's underlying value, so the names must stay in the declaration
// order of ast::ExprKind and the kind must be one of its enumerators. A new kind needs its name
// inserted at the matching position. Only head() in the expression printer calls this, so leaves
// print without these names.
inline const char* kind_name(ast::ExprKind kind) {
  static const char* const kNames[] = {
      "Integer", "Float", "String", "Boolean", "Null", "List", "Map", "Variable", "Property",
      "Subscript", "Slice", "Parameter", "Or", "Xor", "And", "Not", "Eq", "Neq", "Lt", "Lte",
      "Gt", "Gte", "RegexMatch", "IsNull", "IsNotNull", "In", "StartsWith", "EndsWith",
      "Contains", "Add", "Subtract", "Multiply", "Divide", "Modulo", "Power", "Negate",
      "FunctionCall", "CountStar", "Case", "ListComprehension", "All", "Any", "None", "Single",
      "Reduce", "ShortestPath", "PatternComprehension", "Exists", "CountSubquery",
      "CollectSubquery"};
  return kNames[static_cast<std::size_t>(kind)];
}

inline void print_float(std::string& out, double value) {
  // Infinity and NaN return early because their text has neither '.' nor 'e', so the suffix step
  // below would turn them into "inf.0" or "nan.0". NaN prints without a sign.
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  // Whole numbers below 1e15 print in full with ".0"; others in their
  // shortest round-trip form.
  char buffer[64];
  // The fixed form keeps large whole values out of exponent notation: 1e14 in shortest form is
  // "1e+14", but fixed gives "100000000000000" and then ".0". From 1e15 up, and for fractions, the
  // shortest round-trip form is used, e.g. 2e20 gives "2e+20" and 0.1 gives "0.1".
  bool whole = std::fabs(value) < 1e15 && value == std::trunc(value);
  auto [end, ec] = whole ? std::to_chars(buffer, buffer + sizeof buffer, value,
                                         std::chars_format::fixed)
                         : std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  // Adds ".0" only when the text has no point or exponent, e.g. the whole value 1500 comes out of
  // the fixed form as "1500" and becomes "1500.0", while "2e+20" stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  out += text;
}

// Unwraps both the optional and its Box. An absent part prints "_", which keeps the positions of
// later operands fixed, e.g. a slice with only an upper bound prints as Slice(xs, _, 3).
inline void print_optional(std::string& out, const std::optional<ast::Box<ast::Expr>>& expr) {
  if (expr) {
    print_to(out, **expr);
  } else {
    out += '_';
  }
}

// Dispatches to the print_to overload for T. An empty vector prints nothing, so an empty list
// literal is "[]". FOREACH passes " " as the separator for its body clauses.
template <class T>
void print_list(std::string& out, const std::vector<T>& items, const char* separator = ", ") {
  bool first = true;
  for (const T& item : items) {
    if (!first) out += separator;
    first = false;
    print_to(out, item);
  }
}

// Keys are written as stored, unquoted, and entries follow the container's iteration order; an
// empty map prints "{}". Used for map literals and for node and relationship property maps.
inline void print_map(std::string& out, const ast::ExprMap& map) {
  out += '{';
  bool first = true;
  for (const ast::MapEntry& entry : map) {
    if (!first) out += ", ";
    first = false;
    out += entry.key;
    out += ": ";
    print_to(out, entry.value);
  }
  out += '}';
}

// Any alternative other than Map is read as Param through as<>, and prints as "$" plus its name,
// e.g. "$props".
inline void print_map_or_param(std::string& out, const ast::MapOrParam& properties) {
  if (const auto* map = properties.get_if<ast::MapOrParam::Map>()) {
    print_map(out, *map);
  } else {
    out += '$';
    out += properties.as<ast::MapOrParam::Param>().name;
  }
}

// Absent properties add nothing; present ones get a leading space to part them from the labels,
// e.g. "(n:Person {name: 'x'})".
inline void print_properties(std::string& out, const std::optional<ast::MapOrParam>& properties) {
  if (!properties) return;
  out += ' ';
  print_map_or_param(out, *properties);
}

// Variable, labels and properties are each optional, so an anonymous node prints "()".
inline void print_node(std::string& out, const ast::NodePattern& node) {
  out += '(';
  if (node.variable) out += *node.variable;
  for (const std::string& label : node.labels) {
    out += ':';
    out += label;
  }
  print_properties(out, node.properties);
  out += ')';
}

inline void print_relationship(std::string& out, const ast::RelationshipPattern& rel) {
  // Incoming opens with "<-", and only Outgoing closes with "->"; any other direction gets plain
  // dashes on both sides, e.g. "-[r]-". The brackets are written even when empty, as in "-[]->".
  out += rel.direction == ast::Direction::Incoming ? "<-[" : "-[";
  if (rel.variable) out += *rel.variable;
  // The first type follows ':' and later ones '|', e.g. ":KNOWS|LIKES".
  for (std::size_t i = 0; i < rel.types.size(); ++i) {
    out += i == 0 ? ":" : "|";
    out += rel.types[i];
  }
  // Each bound of the range is written only when present, with ".." between them regardless: both
  // present gives "*1..2", only a maximum "*..3", neither "*..".
  if (rel.range) {
    out += '*';
    if (rel.range->min) out += std::to_string(*rel.range->min);
    out += "..";
    if (rel.range->max) out += std::to_string(*rel.range->max);
  }
  print_properties(out, rel.properties);
  out += rel.direction == ast::Direction::Outgoing ? "]->" : "]-";
}

// Shared by in-query and standalone calls, which both need procedure, args and yield_items
// members. Arguments print as compact expressions, and the YIELD part is left out when there are
// no yield items.
template <class Kind>
void print_call(std::string& out, const Kind& call) {
  out += call.procedure;
  out += '(';
  print_list(out, call.args);
  out += ')';
  if (!call.yield_items.empty()) {
    out += " YIELD ";
    print_list(out, call.yield_items);
  }
}

inline void print_return_item(std::string& out, const ast::ReturnItem& item) {
  print_to(out, item.expr);
  if (item.alias) {
    out += " AS ";
    out += *item.alias;
  }
}

// An empty item list prints "*". WITH uses this directly, whereas RETURN goes through ReturnItems,
// whose non-list alternative prints "<All>" instead.
inline void print_items(std::string& out, const std::vector<ast::ReturnItem>& items) {
  if (items.empty()) {
    out += '*';
    return;
  }
  bool first = true;
  for (const ast::ReturnItem& item : items) {
    if (!first) out += ", ";
    first = false;
    print_return_item(out, item);
  }
}

// Shared by RETURN and WITH; prints in the fixed order ORDER BY, SKIP, LIMIT, each only when
// present.
template <class Clause>
void print_projection_tail(std::string& out, const Clause& clause) {
  if (clause.order_by) {
    out += " ORDER BY ";
    print_list(out, *clause.order_by);
  }
  if (clause.skip) {
    out += " SKIP ";
    print_to(out, *clause.skip);
  }
  if (clause.limit) {
    out += " LIMIT ";
    print_to(out, *clause.limit);
  }
}

// Writes the variable and its key chain joined by dots, e.g. "n.address.city".
inline void print_property_expr(std::string& out, const ast::PropertyExpr& target) {
  out += target.variable;
  for (const std::string& key : target.keys) {
    out += '.';
    out += key;
  }
}

// Gives e.g. "n:Person:Admin"; with no labels only the variable appears.
inline void print_labels(std::string& out, const std::string& variable,
                         const std::vector<std::string>& labels) {
  out += variable;
  for (const std::string& label : labels) {
    out += ':';
    out += label;
  }
}

inline void print_set_items(std::string& out, const std::vector<ast::SetItem>& items) {
  bool first = true;
  for (const ast::SetItem& item : items) {
    if (!first) out += ", ";
    first = false;
    // Property assignments print "n.x = e", whole-variable ones "n = e" and merges "n += e". The
    // final branch takes whatever alternative remains and prints it as label additions, "n:Label".
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, ast::SetItem::Property>) {
            print_property_expr(out, v.target);
            out += " = ";
            print_to(out, v.value);
          } else if constexpr (std::is_same_v<T, ast::SetItem::Variable>) {
            out += v.variable;
            out += " = ";
            print_to(out, v.value);
          } else if constexpr (std::is_same_v<T, ast::SetItem::MergeProperties>) {
            out += v.variable;
            out += " += ";
            print_to(out, v.value);
          } else {
            print_labels(out, v.variable, v.labels);
          }
        },
        item.v);
  }
}

}  // namespace printer_detail

inline void print_to(std::string& out, const ast::MapOrParam& properties) {
  printer_detail::print_map_or_param(out, properties);
}

inline void print_to(std::string& out, const ast::NodePattern& node) {
  printer_detail::print_node(out, node);
}

inline void print_to(std::string& out, const ast::RelationshipPattern& rel) {
  printer_detail::print_relationship(out, rel);
}

inline void print_to(std::string& out, const ast::PropertyExpr& target) {
  printer_detail::print_property_expr(out, target);
}

// With a field the item prints "field AS variable", otherwise the bare variable.
inline void print_to(std::string& out, const ast::YieldItem& item) {
  if (item.field) {
    out += *item.field;
    out += " AS ";
  }
  out += item.variable;
}

inline void print_to(std::string& out, const ast::ReturnItem& item) {
  printer_detail::print_return_item(out, item);
}

inline void print_to(std::string& out, const ast::SortItem& item) {
  print_to(out, item.expr);
  // Only descending order is marked, so an explicit ascending sort item and a default one print
  // the same.
  if (item.descending) out += " DESC";
}

inline void print_to(std::string& out, const ast::ReturnItems& items) {
  if (const auto* list = items.get_if<ast::ReturnItems::Items>()) {
    printer_detail::print_items(out, list->items);
  } else {
    out += "<All>";
  }
}

inline void print_to(std::string& out, const ast::SetItem& item) {
  // Copies the item into a one-element vector to reuse the list printer, which then writes it
  // without separators.
  printer_detail::print_set_items(out, std::vector<ast::SetItem>{item});
}

inline void print_to(std::string& out, const ast::RemoveItem& item) {
  // Anything that is not a label removal is read as a property removal through as<>.
  if (const auto* labels = item.get_if<ast::RemoveItem::Labels>()) {
    printer_detail::print_labels(out, labels->variable, labels->labels);
  } else {
    printer_detail::print_property_expr(out, item.as<ast::RemoveItem::Property>().target);
  }
}

inline void print_to(std::string& out, const ast::ExistsSubquery& subquery) {
  // Either a bare pattern or a full query; the caller writes the surrounding "Exists{...}".
  if (const auto* pattern = subquery.get_if<ast::ExistsSubquery::Pattern>()) {
    print_to(out, *pattern);
  } else {
    print_to(out, subquery.as<ast::ExistsSubquery::Query>());
  }
}

// The start node is followed by alternating relationship and node, giving e.g.
// "(a)-[r:T]->(b)<-[]-(c)".
inline void print_to(std::string& out, const ast::PatternElement& element) {
  printer_detail::print_node(out, element.start);
  for (const ast::PatternStep& step : element.chain) {
    printer_detail::print_relationship(out, step.relationship);
    printer_detail::print_node(out, step.node);
  }
}

inline void print_to(std::string& out, const ast::PatternPart& part) {
  // A named path prints its name and " = " before its element, e.g. "p = (a)-[]->(b)".
  if (part.variable) {
    out += *part.variable;
    out += " = ";
  }
  print_to(out, part.element);
}

inline void print_to(std::string& out, const ast::Pattern& pattern) {
  printer_detail::print_list(out, pattern.parts);
}

// A WHEN/THEN pair prints as "(when, then)" inside the Case's bracketed list.
inline void print_to(std::string& out, const ast::CaseAlternative& alternative) {
  out += '(';
  print_to(out, alternative.when);
  out += ", ";
  print_to(out, alternative.then);
  out += ')';
}

// The head() label comes from expr.kind(), not from T, so kind() must agree with the active
// alternative. Exact types are tested before the two structural checks: any other alternative with
// lhs and rhs prints as binary and any with an operand as unary, so a new alternative with such
// members needs its own branch above them. An alternative that reaches the static_assert stops
// compilation. Example: a slice from 1 of a.x plus 2 prints Add(Slice(Property(a, x), 1, _), 2).
inline void print_to(std::string& out, const ast::Expr& expr) {
  using printer_detail::print_optional;
  using E = ast::Expr;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        auto head = [&] {
          out += printer_detail::kind_name(expr.kind());
          out += '(';
        };
        if constexpr (std::is_same_v<T, E::Integer>) {
          out += std::to_string(v.value);
        } else if constexpr (std::is_same_v<T, E::Float>) {
          printer_detail::print_float(out, v.value);
        } else if constexpr (std::is_same_v<T, E::String>) {
          out += '\'';
          out += v.value;
          out += '\'';
        } else if constexpr (std::is_same_v<T, E::Boolean>) {
          out += v.value ? "true" : "false";
        } else if constexpr (std::is_same_v<T, E::Null>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, E::List>) {
          out += '[';
          printer_detail::print_list(out, v.items);
          out += ']';
        } else if constexpr (std::is_same_v<T, E::Map>) {
          printer_detail::print_map(out, v);
        } else if constexpr (std::is_same_v<T, E::Variable>) {
          out += v.name;
        } else if constexpr (std::is_same_v<T, E::Parameter>) {
          out += '$';
          out += v.name;
        } else if constexpr (std::is_same_v<T, E::Property>) {
          head();
          print_to(out, *v.expr);
          out += ", ";
          out += v.key;
          out += ')';
        } else if constexpr (std::is_same_v<T, E::Subscript>) {
          head();
          print_to(out, *v.expr);
          out += ", ";
          print_to(out, *v.index);
          out += ')';
        } else if constexpr (std::is_same_v<T, E::Slice>) {
          head();
          print_to(out, *v.expr);
          out += ", ";
          print_optional(out, v.from);
          out += ", ";
          print_optional(out, v.to);
          out += ')';
        } else if constexpr (requires { v.lhs; v.rhs; }) {
          head();
          print_to(out, *v.lhs);
          out += ", ";
          print_to(out, *v.rhs);
          out += ')';
        } else if constexpr (requires { v.operand; }) {
          head();
          print_to(out, *v.operand);
          out += ')';
        } else if constexpr (std::is_same_v<T, E::FunctionCall>) {
          // The name prints unquoted, then ", distinct" only when set, then the arguments in
          // brackets even when empty: a DISTINCT call of count over n gives FunctionCall(count,
          // distinct, [n]).
          head();
          out += v.name;
          if (v.distinct) out += ", distinct";
          out += ", [";
          printer_detail::print_list(out, v.args);
          out += "])";
        } else if constexpr (std::is_same_v<T, E::CountStar>) {
          // Written without parentheses since it has no operands.
          out += "CountStar";
        } else if constexpr (std::is_same_v<T, E::Case>) {
          // The order is subject, alternatives, default, e.g. a searched CASE with one branch and
          // no ELSE prints Case(_, [(a, 1)], _).
          head();
          print_optional(out, v.subject);
          out += ", [";
          printer_detail::print_list(out, v.alternatives);
          out += "], ";
          print_optional(out, v.default_);
          out += ')';
        } else if constexpr (std::is_same_v<T, E::ListComprehension>) {
          // The order is variable, list, predicate, projection, so [x IN xs WHERE x > 1] gives
          // ListComprehension(x, xs, Gt(x, 1), _).
          head();
          out += v.variable;
          out += ", ";
          print_to(out, *v.list);
          out += ", ";
          print_optional(out, v.predicate);
          out += ", ";
          print_optional(out, v.projection);
          out += ')';
        } else if constexpr (std::is_same_v<T, E::All> || std::is_same_v<T, E::Any> ||
                             std::is_same_v<T, E::None> || std::is_same_v<T, E::Single>) {
          // The four quantifiers share one layout and differ only in the kind name head() writes.
          head();
          out += v.variable;
          out += ", ";
          print_to(out, *v.list);
          out += ", ";
          print_optional(out, v.predicate);
          out += ')';
        } else if constexpr (std::is_same_v<T, E::Reduce>) {
          // The order follows reduce(acc = init, x IN list | expression): accumulator, init,
          // variable, list, expression.
          head();
          out += v.accumulator;
          out += ", ";
          print_to(out, *v.init);
          out += ", ";
          out += v.variable;
          out += ", ";
          print_to(out, *v.list);
          out += ", ";
          print_to(out, *v.expression);
          out += ')';
        } else if constexpr (std::is_same_v<T, E::ShortestPath>) {
          // The label comes from the all flag rather than kind_name, which is how AllShortestPaths
          // appears though the table holds only ShortestPath.
          out += v.all ? "AllShortestPaths(" : "ShortestPath(";
          print_to(out, *v.element);
          out += ')';
        } else if constexpr (std::is_same_v<T, E::PatternComprehension>) {
          // The order is element, WHERE condition or "_", projection.
          head();
          print_to(out, *v.element);
          out += ", ";
          print_optional(out, v.where_expr);
          out += ", ";
          print_to(out, *v.projection);
          out += ')';
        } else if constexpr (std::is_same_v<T, E::Exists>) {
          // Subquery kinds wrap their content in braces instead of head()'s parentheses.
          out += "Exists{";
          print_to(out, *v.subquery);
          out += '}';
        } else if constexpr (std::is_same_v<T, E::CountSubquery>) {
          out += "CountSubquery{";
          print_to(out, *v.query);
          out += '}';
        } else if constexpr (std::is_same_v<T, E::CollectSubquery>) {
          out += "CollectSubquery{";
          print_to(out, *v.query);
          out += '}';
        } else {
          static_assert(sizeof(T) == 0, "every expression kind prints");
        }
      },
      expr.v);
}

inline void print_to(std::string& out, const ast::ReturnClause& clause) {
  // Items print through the ReturnItems overload, then the shared ORDER BY/SKIP/LIMIT tail.
  out += clause.distinct ? "RETURN DISTINCT " : "RETURN ";
  print_to(out, clause.items);
  printer_detail::print_projection_tail(out, clause);
}

inline void print_to(std::string& out, const ast::WithClause& clause) {
  out += clause.distinct ? "WITH DISTINCT " : "WITH ";
  printer_detail::print_items(out, clause.items);
  printer_detail::print_projection_tail(out, clause);
  // WHERE is written after the tail, so it follows any ORDER BY, SKIP and LIMIT.
  if (clause.where_expr) {
    out += " WHERE ";
    print_to(out, *clause.where_expr);
  }
}

inline void print_to(std::string& out, const ast::ReadingClause& clause) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // A MATCH prints its pattern and then an optional WHERE; the final branch takes the
        // remaining alternative as a subquery printed inside "CALL { ... }".
        if constexpr (std::is_same_v<T, ast::ReadingClause::Match>) {
          out += v.optional ? "OPTIONAL MATCH " : "MATCH ";
          print_to(out, v.pattern);
          if (v.where_expr) {
            out += " WHERE ";
            print_to(out, *v.where_expr);
          }
        } else if constexpr (std::is_same_v<T, ast::ReadingClause::Unwind>) {
          out += "UNWIND ";
          print_to(out, v.expr);
          out += " AS ";
          out += v.variable;
        } else if constexpr (std::is_same_v<T, ast::ReadingClause::InQueryCall>) {
          out += "CALL ";
          printer_detail::print_call(out, v);
        } else {
          out += "CALL { ";
          print_to(out, v.query);
          out += " }";
        }
      },
      clause.v);
}

inline void print_to(std::string& out, const ast::UpdatingClause& clause) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ast::UpdatingClause::Create>) {
          out += "CREATE ";
          print_to(out, v.pattern);
        } else if constexpr (std::is_same_v<T, ast::UpdatingClause::Merge>) {
          out += "MERGE ";
          print_to(out, v.part);
          // ON MATCH and ON CREATE groups sit in separate vectors, so every ON MATCH group prints
          // before every ON CREATE group, one "ON MATCH SET" or "ON CREATE SET" per group; MERGE
          // (n) ON CREATE SET n.a = 1 ON MATCH SET n.b = 2 prints with ON MATCH first.
          for (const auto& items : v.on_match) {
            out += " ON MATCH SET ";
            printer_detail::print_set_items(out, items);
          }
          for (const auto& items : v.on_create) {
            out += " ON CREATE SET ";
            printer_detail::print_set_items(out, items);
          }
        } else if constexpr (std::is_same_v<T, ast::UpdatingClause::Set>) {
          out += "SET ";
          printer_detail::print_set_items(out, v.items);
        } else if constexpr (std::is_same_v<T, ast::UpdatingClause::Remove>) {
          out += "REMOVE ";
          printer_detail::print_list(out, v.items);
        } else if constexpr (std::is_same_v<T, ast::UpdatingClause::Delete>) {
          out += v.detach ? "DETACH DELETE " : "DELETE ";
          printer_detail::print_list(out, v.exprs);
        } else {
          // Body clauses are separated by single spaces, e.g. "FOREACH (x IN xs | SET x.a = 1)".
          out += "FOREACH (";
          out += v.variable;
          out += " IN ";
          print_to(out, v.list);
          out += " | ";
          printer_detail::print_list(out, v.body, " ");
          out += ')';
        }
      },
      clause.v);
}

namespace printer_detail {

// Writes a space before every clause except the first. The flag is shared by reference across a
// whole SingleQuery, so the steps and the tail join with single spaces and no leading space.
inline void append_clause(std::string& out, bool& first) {
  if (!first) out += ' ';
  first = false;
}

// Prints reading clauses, then updating ones, then RETURN. The two kinds are kept in separate
// vectors, so they come out grouped by kind. The query type needs reading, updating and
// return_clause members.
template <class Query>
void print_tail(std::string& out, const Query& query, bool& first) {
  for (const ast::ReadingClause& clause : query.reading) {
    append_clause(out, first);
    print_to(out, clause);
  }
  for (const ast::UpdatingClause& clause : query.updating) {
    append_clause(out, first);
    print_to(out, clause);
  }
  if (query.return_clause) {
    append_clause(out, first);
    print_to(out, *query.return_clause);
  }
}

}  // namespace printer_detail

inline void print_to(std::string& out, const ast::SingleQuery& query) {
  bool first = true;
  // A single-part query is only the tail.
  if (const auto* single = query.get_if<ast::SingleQuery::SinglePart>()) {
    printer_detail::print_tail(out, *single, first);
    return;
  }
  const auto& multi = query.as<ast::SingleQuery::MultiPart>();
  // Each step prints its reading clauses, its updating clauses and then its closing WITH. The
  // final part without a WITH goes through print_tail with the same flag.
  for (const ast::QueryStep& step : multi.parts) {
    for (const ast::ReadingClause& clause : step.reading) {
      printer_detail::append_clause(out, first);
      print_to(out, clause);
    }
    for (const ast::UpdatingClause& clause : step.updating) {
      printer_detail::append_clause(out, first);
      print_to(out, clause);
    }
    printer_detail::append_clause(out, first);
    print_to(out, step.with);
  }
  printer_detail::print_tail(out, multi, first);
}

inline void print_to(std::string& out, const ast::RegularQuery& query) {
  // Each union part follows with " UNION " or " UNION ALL ".
  print_to(out, query.first);
  for (const ast::UnionPart& part : query.unions) {
    out += part.all ? " UNION ALL " : " UNION ";
    print_to(out, part.query);
  }
}

inline void print_to(std::string& out, const ast::CypherQuery& query) {
  if (const auto* regular = query.get_if<ast::CypherQuery::Query>()) {
    print_to(out, *regular);
  } else {
    // A standalone procedure call gets a "STANDALONE CALL " prefix, which tells it apart from an
    // in-query CALL.
    out += "STANDALONE CALL ";
    printer_detail::print_call(out, query.as<ast::CypherQuery::StandaloneCall>());
  }
}

// The one entry: print(anything above) gives its one-line form.
template <class T>
std::string print(const T& value) {
  // print_to only appends, so the result starts from an empty string. Calling print_to directly on
  // one shared string concatenates several prints.
  std::string out;
  print_to(out, value);
  return out;
}

}  // namespace tarvolin::test
