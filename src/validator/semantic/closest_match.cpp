#include "validator/semantic/closest_match.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarvolin::validator::semantic {

namespace {

constexpr std::size_t kMaxDistance = 3;

// Full Unicode lower-casing (root locale, so final sigma is applied and no
// language-specific rules are), with a fast path for ASCII text.
void lower_into(std::string_view text, std::string& out) {
  out.clear();
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    out.resize(text.size());
    std::transform(text.begin(), text.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return;
  }
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) out.assign(text);  // keep the text as it is rather than lose it
}

// Edit distance between `a` and `b` over bytes, or nothing once it is sure to
// exceed the limit (a whole row above it bounds the result from below).
// A cell more than the limit off the diagonal is always above the limit, so
// only the band around it is computed and every value is capped just above
// the limit: results up to the limit are exact, and two long names that
// nearly match cost time linear in their length, not its square.
std::optional<std::size_t> bounded_distance(std::string_view a, std::string_view b,
                                            std::vector<std::size_t>& prev,
                                            std::vector<std::size_t>& cur) {
  constexpr std::size_t kCap = kMaxDistance + 1;
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  if ((n > m ? n - m : m - n) > kMaxDistance) return std::nullopt;
  prev.resize(m + 1);
  cur.resize(m + 1);
  for (std::size_t j = 0; j <= m; ++j) prev[j] = std::min(j, kCap);
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t lo = i > kMaxDistance ? i - kMaxDistance : 1;
    const std::size_t hi = std::min(m, i + kMaxDistance);
    // The cell left of the band: the row's first cell, or one outside it.
    cur[lo - 1] = lo == 1 ? std::min(i, kCap) : kCap;
    std::size_t row_min = cur[lo - 1];
    for (std::size_t j = lo; j <= hi; ++j) {
      std::size_t v;
      if (a[i - 1] == b[j - 1]) {
        v = prev[j - 1];
      } else {
        v = std::min(kCap, 1 + std::min({prev[j], prev[j - 1], cur[j - 1]}));
      }
      cur[j] = v;
      row_min = std::min(row_min, v);
    }
    // The next row reads this cell as the one above its band's last cell.
    if (hi < m) cur[hi + 1] = kCap;
    if (row_min > kMaxDistance) return std::nullopt;
    std::swap(prev, cur);
  }
  return prev[m];
}

template <class Name>
std::optional<std::string_view> closest(std::string_view name, std::span<const Name> candidates) {
  if (candidates.empty()) return std::nullopt;
  std::string a;
  std::string b;
  lower_into(name, a);
  std::vector<std::size_t> prev;
  std::vector<std::size_t> cur;
  std::optional<std::string_view> chosen;
  std::size_t chosen_distance = 0;
  for (const Name& candidate : candidates) {
    std::string_view text(candidate);
    lower_into(text, b);
    std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (gap > kMaxDistance) continue;
    std::optional<std::size_t> d = bounded_distance(a, b, prev, cur);
    if (!d || *d > kMaxDistance) continue;
    if (!chosen || *d < chosen_distance) {
      chosen = text;
      chosen_distance = *d;
      if (chosen_distance == 0) break;  // nothing later can be strictly closer
    }
  }
  return chosen;
}

diagnostics::Suggestion make_label_suggestion(std::string_view name, std::string_view match) {
  diagnostics::Suggestion s;
  s.original.append(":").append(name);
  s.replacement.append(":").append(match);
  s.description.append("Replace :").append(name).append(" with :").append(match);
  return s;
}

diagnostics::Suggestion make_property_suggestion(std::string_view key, std::string_view match) {
  diagnostics::Suggestion s;
  s.original.assign(key);
  s.replacement.assign(match);
  s.description.append("Replace property '").append(key).append("' with '").append(match).append(
      "'");
  return s;
}

}  // namespace

std::optional<std::string_view> closest_match(std::string_view name,
                                              std::span<const std::string_view> candidates) {
  return closest(name, candidates);
}

std::optional<std::string_view> closest_match(std::string_view name,
                                              std::span<const std::string> candidates) {
  return closest(name, candidates);
}

std::optional<diagnostics::Suggestion> label_suggestion(
    std::string_view name, std::span<const std::string_view> candidates) {
  auto match = closest(name, candidates);
  if (!match) return std::nullopt;
  return make_label_suggestion(name, *match);
}

std::optional<diagnostics::Suggestion> label_suggestion(std::string_view name,
                                                        std::span<const std::string> candidates) {
  auto match = closest(name, candidates);
  if (!match) return std::nullopt;
  return make_label_suggestion(name, *match);
}

std::optional<diagnostics::Suggestion> property_suggestion(
    std::string_view key, std::span<const std::string_view> candidates) {
  auto match = closest(key, candidates);
  if (!match) return std::nullopt;
  return make_property_suggestion(key, *match);
}

std::optional<diagnostics::Suggestion> property_suggestion(
    std::string_view key, std::span<const std::string> candidates) {
  auto match = closest(key, candidates);
  if (!match) return std::nullopt;
  return make_property_suggestion(key, *match);
}

std::string label_hint(std::string_view name, std::span<const std::string_view> candidates) {
  return diagnostics::did_you_mean(":", closest(name, candidates));
}

std::string label_hint(std::string_view name, std::span<const std::string> candidates) {
  return diagnostics::did_you_mean(":", closest(name, candidates));
}

std::string property_hint(std::string_view key, std::span<const std::string_view> candidates) {
  return diagnostics::did_you_mean(".", closest(key, candidates));
}

std::string property_hint(std::string_view key, std::span<const std::string> candidates) {
  return diagnostics::did_you_mean(".", closest(key, candidates));
}

}  // namespace tarvolin::validator::semantic
