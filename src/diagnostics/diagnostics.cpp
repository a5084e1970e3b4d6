/*
 * Records validation results in a DiagnosticLog and builds two kinds of message text. Each pushed
 * message goes into the errors or warnings list and into the full diagnostic record, so the two
 * lists stay index-aligned. The helpers build the did-you-mean hint and the colon-prefixed label
 * lists that those messages embed.
 */
#include "diagnostics/diagnostics.h"

#include <utility>

namespace tarvolin::diagnostics {

void DiagnosticLog::push_error(DiagnosticCode code, std::string message,
                               std::optional<Suggestion> suggestion) {
  // Copied rather than moved, because the same text is moved into the diagnostic pushed just
  // after.
  errors.push_back(message);
  diagnostics.push_back(ValidationDiagnostic{std::move(message), std::move(suggestion),
                                             std::nullopt, Severity::Error, code});
}

void DiagnosticLog::push_warning(DiagnosticCode code, std::string message) {
  warnings.push_back(message);
  diagnostics.push_back(ValidationDiagnostic{std::move(message), std::nullopt, std::nullopt,
                                             Severity::Warning, code});
}

std::string did_you_mean(std::string_view prefix, std::optional<std::string_view> match) {
  std::string hint;
  if (match) {
    hint.reserve(16 + prefix.size() + match->size());
    // Example: prefix ":" and match "Person" give ", did you mean :Person?". The reserve of 16
    // covers the 15 fixed characters plus the question mark.
    hint.append(", did you mean ").append(prefix).append(*match).push_back('?');
  }
  return hint;
}

namespace {

// One body serves both overloads. Labels A and B give ":A, :B", and no labels give an empty
// string.
template <class Name>
std::string join_labels(std::span<const Name> labels) {
  std::string out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i != 0) out.append(", ");
    out.push_back(':');
    out.append(labels[i]);
  }
  return out;
}

}  // namespace

std::string format_label_list(std::span<const std::string_view> labels) {
  return join_labels(labels);
}

std::string format_label_list(std::span<const std::string> labels) { return join_labels(labels); }

}  // namespace tarvolin::diagnostics
