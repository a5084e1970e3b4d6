/*
 * Renders a CypherError as its kind's prefix followed by the message, such as "Parse error: " and
 * then the text.
 */
#include "error/error.h"

namespace tarvolin::error {

std::string CypherError::display() const {
  std::string_view prefix;
  switch (kind_) {
    case Parse: prefix = "Parse error: "; break;
    case Semantic: prefix = "Semantic error: "; break;
    case Generator: prefix = "Generator error: "; break;
  }
  std::string out;
  out.reserve(prefix.size() + message_.size());
  out.append(prefix).append(message_);
  return out;
}

}  // namespace tarvolin::error
