/*
 * Out-of-line bodies of the builders' fail overloads: each throws error::CypherError::parse, the
 * two-part forms after joining prefix and detail.
 */
#include "parser/builder/common.h"

#include <string>
#include <utility>

#include "error/error.h"

namespace tarvolin::parser::builder {

void fail(const char* message) { throw error::CypherError::parse(message); }

void fail(std::string_view prefix, std::string_view detail) {
  std::string message;
  // One reservation sized for both parts, so neither append regrows.
  message.reserve(prefix.size() + detail.size());
  message.append(prefix).append(detail);
  throw error::CypherError::parse(std::move(message));
}

void fail(std::string_view prefix, Rule rule) { fail(prefix, name(rule)); }

}  // namespace tarvolin::parser::builder
