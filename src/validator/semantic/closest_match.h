// "Did you mean" support: the fuzzy name matcher and the suggestions and
// hints built from its match.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "diagnostics/diagnostics.h"

namespace tarvolin::validator::semantic {

// The candidate closest to `name` by edit distance over the bytes of the
// Unicode lower-cased texts, if that distance is at most 3; of several at the
// same distance the earliest in the list wins. Returns the candidate's own
// text (a view into `candidates`), not lower-cased.
std::optional<std::string_view> closest_match(std::string_view name,
                                              std::span<const std::string_view> candidates);
std::optional<std::string_view> closest_match(std::string_view name,
                                              std::span<const std::string> candidates);

// For a label or relationship type the schema lacks: ":name" -> ":match",
// "Replace :name with :match"; nothing without a match.
std::optional<diagnostics::Suggestion> label_suggestion(
    std::string_view name, std::span<const std::string_view> candidates);
std::optional<diagnostics::Suggestion> label_suggestion(std::string_view name,
                                                        std::span<const std::string> candidates);

// For a property key the schema lacks: "key" -> "match",
// "Replace property 'key' with 'match'"; nothing without a match.
std::optional<diagnostics::Suggestion> property_suggestion(
    std::string_view key, std::span<const std::string_view> candidates);
std::optional<diagnostics::Suggestion> property_suggestion(
    std::string_view key, std::span<const std::string> candidates);

// The message hints that go with those suggestions: ", did you mean :match?"
// and ", did you mean .match?", or the empty text without a match.
std::string label_hint(std::string_view name, std::span<const std::string_view> candidates);
std::string label_hint(std::string_view name, std::span<const std::string> candidates);
std::string property_hint(std::string_view key, std::span<const std::string_view> candidates);
std::string property_hint(std::string_view key, std::span<const std::string> candidates);

}  // namespace tarvolin::validator::semantic
