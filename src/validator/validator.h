// The validator: parses a query, checks it against its schema and derives a
// corrected query from the name suggestions. Validation never fails; every
// problem of the query ends up in the result.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "schema/schema.h"

namespace tarvolin::validator {

namespace semantic {
class ScopeInterface;
}

struct ValidationResult {
  std::vector<std::string> errors;           // every error, in the order found
  std::vector<std::string> syntax_errors;    // the parse failure, or empty
  std::vector<std::string> semantic_errors;  // the schema and scope errors, or empty
  std::vector<std::string> warnings;
  std::vector<diagnostics::ValidationDiagnostic> diagnostics;  // errors and warnings in order
  // Present when there is at least one error and every error carries a
  // suggestion: the query with the suggested names put in.
  std::optional<std::string> fixed_query;
  bool is_valid = true;  // no errors; warnings do not count
};

class Tarvolin {
 public:
  explicit Tarvolin(schema::Schema schema) : schema_(std::move(schema)) {}

  const schema::Schema& schema() const { return schema_; }

  // Reads only the validator and the text, so any number of threads may
  // validate with one validator at once.
  ValidationResult validate(std::string_view query) const;
  // The same, with the checks walking over `scope` (empty, owned by the
  // caller) instead of a scope of their own.
  ValidationResult validate(std::string_view query, semantic::ScopeInterface& scope) const;

 private:
  schema::Schema schema_;
};

}  // namespace tarvolin::validator
